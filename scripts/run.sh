#!/usr/bin/env bash
# Sets up and builds what it runs (the client program and its generated asset package; RUN_JOBS
# parallel jobs, all cores by default), prints the client's version and cold-start lines, starts the
# scripted game server (tests/server/) on a free loopback port with the account "knight" /
# "knight1" and its living world (the village's chunks, 200 players, NPCs and monsters of the
# package, a share of them walking; the player walks, fights, talks, trades and shops), then starts
# the client in a working folder of its own (the package's assets/ and docs/) whose configuration
# points at that server. Without DISPLAY it starts its own X server (Xvfb); audio goes to OpenAL's null
# driver. The client's window is 1920 by 1080, or the X screen's size where that is smaller, or
# RUN_SIZE (WxH, for instance RUN_SIZE=1280x720, which also sizes the X server started here).
# Unattended, the client runs a profiling run: it logs in as knight by itself, enters the
# world, records 600 frames, prints the "[profile]" summary and saves a screenshot of its last
# frame, whose draws it also records; a bare program then draws that frame again as the frame's
# floor and prints the "[replay]" and "[floor]" lines; the exit code is reported (and returned).
# With RUN_INTERACTIVE=1 the client opens on its main menu with the given arguments (log in as
# knight / knight1; that account's first login goes through the intro and character creation) and
# stays until it is closed. RUN_SERVER_ARGS adds switches of the scripted server (its scenes, e.g.
# "--party-scene --social-scene"; see its --help).
# RUN_BUILD_DIR names the build folder (build/release by default; an existing one is reused).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(realpath -m "${RUN_BUILD_DIR:-build/release}")
default_w=1920 default_h=1080
size=${RUN_SIZE:-}
if [ -n "$size" ] && ! [[ "$size" =~ ^[1-9][0-9]*x[1-9][0-9]*$ ]]; then
  echo "run: RUN_SIZE=$size is not a size (WxH, for instance 1280x720)" >&2
  exit 1
fi
# sudo only when a package is missing: a machine with everything installed needs no root.
if [ "$(id -u)" -eq 0 ]; then bash scripts/install-deps.sh
elif ! bash scripts/install-deps.sh 2>/dev/null; then sudo bash scripts/install-deps.sh; fi
. scripts/python_first.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The replay floor's program comes with the benchmarks: a build without them (the sanitizer
# build's, for one) plays and profiles without the floor.
targets="kestova_client kestova_asset_package"
grep -q '^KESTOVA_BENCH:BOOL=OFF' "$build/CMakeCache.txt" || targets="$targets kestova_frame_replay"
cmake --build "$build" -j"${RUN_JOBS:-$(nproc)}" --target $targets

client="$build/kestova_client"
replay="$build/bench/kestova_frame_replay"
package="$build/package"
[ -x "$client" ] || { echo "run: $client was not built" >&2; exit 1; }
[ -d "$package/assets" ] || { echo "run: the asset package was not generated in $package" >&2; exit 1; }
export ALSOFT_DRIVERS=null

# The client's own working folder: the package's assets and guide, and a configuration naming the server.
work=$(mktemp -d /tmp/kestova-run-XXXXXX)
server_pid="" xvfb_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
ln -s "$package/assets" "$work/assets"
ln -s "$package/docs" "$work/docs"
mkdir -p "$work/config"

if [ -z "${DISPLAY:-}" ]; then
  displayfile="$work/display"
  exec 3>"$displayfile"
  Xvfb -displayfd 3 -screen 0 "${size:-${default_w}x${default_h}}x24" -nolisten tcp -noreset >/dev/null 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 1 200); do [ -s "$displayfile" ] && break; sleep 0.05; done
  [ -s "$displayfile" ] || { echo "run: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(cat "$displayfile")"
  echo "run: started Xvfb on $DISPLAY"
fi
if [ -z "$size" ]; then
  # The X screen's size where it is smaller than the default, so that the whole window is seen.
  screen=$(xdpyinfo 2>/dev/null | awk '/dimensions:/ { print $2 }' || true)
  size="${default_w}x${default_h}"
  if [[ "$screen" =~ ^([0-9]+)x([0-9]+)$ ]]; then
    size="$(( BASH_REMATCH[1] < default_w ? BASH_REMATCH[1] : default_w ))x$(( BASH_REMATCH[2] < default_h ? BASH_REMATCH[2] : default_h ))"
  else
    echo "run: the X screen's size is unknown (xdpyinfo); the window is ${size}" >&2
  fi
fi

python3 "$root/tests/server/scripted_server.py" --port 0 --port-file "$work/server.port" --package "$package/assets" \
  --log "$work/server.jsonl" --timeout 3600 --map-dir "$package/assets/maps/village" --world living \
  --account "knight:knight1$([ "${RUN_INTERACTIVE:-0}" = 1 ] && echo :first)" ${RUN_SERVER_ARGS:-} >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 1 200); do [ -s "$work/server.port" ] && break; sleep 0.05; done
[ -s "$work/server.port" ] || { echo "run: the scripted server did not start" >&2; cat "$work/server.out" >&2; exit 1; }
port=$(cat "$work/server.port")
python3 - "$package/config/client.default.json" "$work/config/client.json" "$port" "${size%x*}" "${size#*x}" <<'PY'
import json, sys
config = json.load(open(sys.argv[1]))
config.update(server_host='127.0.0.1', server_port=int(sys.argv[3]), fullscreen=False, maximized=False,
              screen_w=int(sys.argv[4]), screen_h=int(sys.argv[5]))
json.dump(config, open(sys.argv[2], 'w'), indent=2)
PY
echo "run: scripted server on 127.0.0.1:$port (account knight / knight1), log $work/server.jsonl"
echo "run: the client's window is $size"
cd "$work" # the client reads assets/ and config/ below its working folder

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
  rc=0
  mkdir -p "$build/run"
  rm -f "$build/run/frame.kfrm"
  # The password from the environment: a --profile-pass switch would show in the process list.
  KESTOVA_PROFILE_PASS=knight1 KESTOVA_SCREENSHOT_FRAME=$((frames - 1)) KESTOVA_FRAME_RECORD="$build/run/frame.kfrm" \
    timeout 600 "$client" --profile "$frames" --profile-user knight "$@" >"$work/client.out" 2>&1 || rc=$?
  grep -E '^\[(profile|motion)\]' "$work/client.out" || tail -20 "$work/client.out"
  cp "$work/client.out" "$build/run/client.out"
  # The replay floor: the screenshot frame's draws, as OpenGL received them, drawn again by a bare
  # program on the same display (bench/frame_replay.cpp); the ratio is the client's p50 to its p50.
  if [ ! -x "$replay" ]; then
    echo "run: no replay floor: $build is built without the benchmarks"
  elif [ "$rc" = 0 ] && [ -s "$build/run/frame.kfrm" ]; then
    if timeout 600 "$replay" "$build/run/frame.kfrm" --frames "$frames" --save "$build/run/replay_frame.png" \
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
    mkdir -p "$build/run"
    cp "$shot" "$build/run/last_profile_frame.png"
    cp "$work"/logs/client_profile_*.csv "$build/run/" 2>/dev/null || true
    echo "run: screenshot of the last frame: $build/run/last_profile_frame.png"
  fi
fi
echo "run: kestova_client exited with code $rc"
exit "$rc"
