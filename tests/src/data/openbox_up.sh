#!/usr/bin/env bash
# Starts openbox on the X server of DISPLAY and waits until it manages new windows (it names the
# root's work area then, after its supporting-window check); prints its process id, which the
# caller stops. The wait is bounded by the clock, 30 s a try: an openbox that exits or has not
# taken the screen by then (a loaded machine has been seen to lose one) is stopped and started
# again, three times at most. Exits 1, printing nothing, when none did.
for _ in 1 2 3; do
  openbox --sm-disable </dev/null >/dev/null 2>&1 &
  wm=$!
  end=$((SECONDS + 30))
  while kill -0 "$wm" 2>/dev/null && [ "$SECONDS" -lt "$end" ]; do
    if xprop -root _NET_WORKAREA 2>/dev/null | grep -q =; then
      echo "$wm"
      exit 0
    fi
    sleep 0.05
  done
  kill "$wm" 2>/dev/null
  wait "$wm" 2>/dev/null
done
exit 1
