#!/usr/bin/env bash
# Sets up and builds everything (the client program and its generated asset package), prints the
# client's version and cold-start lines, then starts the client on its main menu with the given
# arguments. Without DISPLAY it starts its own X server (Xvfb); audio goes to OpenAL's null
# driver. Until the game server can be reached from here, the menu is closed with Escape after a
# few seconds and the client's exit code is reported (and returned).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
if [ "$(id -u)" -eq 0 ]; then bash scripts/install-deps.sh; else sudo bash scripts/install-deps.sh; fi
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j"$(nproc)"

client="$root/build/release/kestova_client"
package="$root/build/release/package"
[ -x "$client" ] || { echo "run: $client was not built" >&2; exit 1; }
[ -d "$package/assets" ] || { echo "run: the asset package was not generated in $package" >&2; exit 1; }
cd "$package" # the client reads assets/ and config/ below its working folder
export ALSOFT_DRIVERS=null

xvfb_pid=""
stop_xvfb() { if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi; }
trap stop_xvfb EXIT
if [ -z "${DISPLAY:-}" ]; then
  displayfile=$(mktemp)
  exec 3>"$displayfile"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 1 200); do [ -s "$displayfile" ] && break; sleep 0.05; done
  [ -s "$displayfile" ] || { echo "run: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(cat "$displayfile")"
  rm -f "$displayfile"
  echo "run: started Xvfb on $DISPLAY"
fi

"$client" --version
"$client" --measure-cold-start 2>/dev/null

"$client" "$@" &
client_pid=$!
if window=$(timeout 30 xdotool search --sync --pid "$client_pid" 2>/dev/null | head -1) && [ -n "$window" ]; then
  echo "run: main menu open (window $window); closing it with Escape in 3 seconds"
  sleep 3
  xdotool key --window "$window" Escape 2>/dev/null || true
else
  echo "run: the client's window did not appear" >&2
  kill "$client_pid" 2>/dev/null || true
fi
rc=0
wait "$client_pid" || rc=$?
echo "run: kestova_client exited with code $rc"
exit "$rc"
