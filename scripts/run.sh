#!/usr/bin/env bash
# Sets up and builds what it runs (the client program and its generated asset package; RUN_JOBS
# parallel jobs, all cores by default), prints the client's version and cold-start lines, starts the
# scripted game server (tests/server/) on a free loopback port with the account "knight" /
# "knight1" and its living world (the village's chunks, 200 players, NPCs and monsters of the
# package, a share of them walking; the player walks, fights, talks, trades and shops), then starts
# the client in a working folder of its own (the package's assets/ and docs/) whose configuration
# points at that server. Without DISPLAY it starts its own X server (Xvfb); audio goes to OpenAL's null
# driver. Unattended, the client runs a profiling run: it logs in as knight by itself, enters the
# world, records 600 frames, prints the "[profile]" summary and saves a screenshot of its last
# frame; the exit code is reported (and returned). With RUN_INTERACTIVE=1 the client opens on its
# main menu with the given arguments (log in as knight / knight1; that account's first login goes
# through the intro and character creation) and stays until it is closed. RUN_SERVER_ARGS adds
# switches of the scripted server (its scenes, e.g. "--party-scene --social-scene"; see its --help).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
if [ "$(id -u)" -eq 0 ]; then bash scripts/install-deps.sh; else sudo bash scripts/install-deps.sh; fi
. scripts/python_first.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j"${RUN_JOBS:-$(nproc)}" --target kestova_client kestova_asset_package kestova_frame_replay

client="$root/build/release/kestova_client"
replay="$root/build/release/bench/kestova_frame_replay"
package="$root/build/release/package"
[ -x "$client" ] || { echo "run: $client was not built" >&2; exit 1; }
[ -d "$package/assets" ] || { echo "run: the asset package was not generated in $package" >&2; exit 1; }
export ALSOFT_DRIVERS=null

# The client's own working folder: the package's assets and guide, and a configuration naming the server.
work=$(mktemp -d /tmp/kestova-run-XXXXXX)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
ln -s "$package/assets" "$work/assets"
ln -s "$package/docs" "$work/docs"
mkdir -p "$work/config"

python3 "$root/tests/server/scripted_server.py" --port 0 --port-file "$work/server.port" --package "$package/assets" \
  --log "$work/server.jsonl" --timeout 3600 --map-dir "$package/assets/maps/village" --world living \
  --account "knight:knight1$([ "${RUN_INTERACTIVE:-0}" = 1 ] && echo :first)" ${RUN_SERVER_ARGS:-} >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 1 200); do [ -s "$work/server.port" ] && break; sleep 0.05; done
[ -s "$work/server.port" ] || { echo "run: the scripted server did not start" >&2; cat "$work/server.out" >&2; cleanup; exit 1; }
port=$(cat "$work/server.port")
python3 - "$package/config/client.default.json" "$work/config/client.json" "$port" <<'PY'
import json, sys
config = json.load(open(sys.argv[1]))
config.update(server_host='127.0.0.1', server_port=int(sys.argv[3]), fullscreen=False, maximized=False,
              screen_w=1920, screen_h=1080)
json.dump(config, open(sys.argv[2], 'w'), indent=2)
PY
echo "run: scripted server on 127.0.0.1:$port (account knight / knight1), log $work/server.jsonl"
cd "$work" # the client reads assets/ and config/ below its working folder

xvfb_pid=""
stop_xvfb() { if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi; }
trap 'stop_xvfb; cleanup' EXIT
if [ -z "${DISPLAY:-}" ]; then
  displayfile=$(mktemp)
  exec 3>"$displayfile"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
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

if [ "${RUN_INTERACTIVE:-0}" = 1 ]; then
  "$client" "$@" &
  client_pid=$!
  if window=$(timeout 30 xdotool search --sync --pid "$client_pid" 2>/dev/null | head -1) && [ -n "$window" ]; then
    echo "run: main menu open (window $window); log in as knight / knight1, close the window to end"
  else
    echo "run: the client's window did not appear" >&2
    kill "$client_pid" 2>/dev/null || true
  fi
  rc=0
  wait "$client_pid" || rc=$?
else
  frames=600
  echo "run: profiling run of $frames frames as knight (summary below)"
  mkdir -p "$root/build/release/run"
  rm -f "$root/build/release/run/frame.kfrm"
  rc=0
  # The password from the environment: a --profile-pass switch would show in the process list.
  KESTOVA_PROFILE_PASS=knight1 KESTOVA_SCREENSHOT_FRAME=$((frames - 1)) KESTOVA_FRAME_RECORD="$root/build/release/run/frame.kfrm" \
    timeout 600 "$client" --profile "$frames" --profile-user knight "$@" >"$work/client.out" 2>&1 || rc=$?
  grep -E '^\[(profile|motion)\]' "$work/client.out" || tail -20 "$work/client.out"
  cp "$work/client.out" "$root/build/release/run/client.out"
  # The replay floor: the screenshot frame's draws, as OpenGL received them, drawn again by a bare
  # program on the same display (bench/frame_replay.cpp); the ratio is the client's p50 to its p50.
  if [ "$rc" = 0 ] && [ -s "$root/build/release/run/frame.kfrm" ]; then
    if timeout 600 "$replay" "$root/build/release/run/frame.kfrm" --frames "$frames" --save "$root/build/release/run/replay_frame.png" \
        >"$work/replay.out" 2>&1; then
      cat "$work/replay.out"
      client_p50=$(sed -n 's/^\[profile\] N=.* p50=\([0-9.]*\)ms.*/\1/p' "$work/client.out")
      replay_p50=$(sed -n 's/^\[replay\] .* p50=\([0-9.]*\)ms.*/\1/p' "$work/replay.out")
      awk -v c="$client_p50" -v r="$replay_p50" \
        'BEGIN { if (r > 0) printf "[floor] client p50=%.2fms / replay p50=%.2fms = %.2fx\n", c, r, c / r }'
    else
      echo "run: the replay floor did not run:" >&2; tail -5 "$work/replay.out" >&2
    fi
  fi
  shot=$(ls "$work"/screenshots/*.png 2>/dev/null | head -1 || true)
  if [ -n "$shot" ]; then
    mkdir -p "$root/build/release/run"
    cp "$shot" "$root/build/release/run/last_profile_frame.png"
    cp "$work"/logs/client_profile_*.csv "$root/build/release/run/" 2>/dev/null || true
    echo "run: screenshot of the last frame: build/release/run/last_profile_frame.png"
  fi
fi
echo "run: kestova_client exited with code $rc"
exit "$rc"
