#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite twice: a normal build, then one with
# AddressSanitizer and UndefinedBehaviorSanitizer. Starts its own X server (Xvfb) for the tests
# that need a display and selects OpenAL's null audio driver. Exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

if [ "$(id -u)" -eq 0 ]; then
  bash scripts/install-deps.sh || exit 1
else
  sudo bash scripts/install-deps.sh || exit 1
fi

# A display for the tests that need one; Xvfb picks a free display number itself. -noreset: an X
# server resets whenever its last client leaves, and a test connecting during the reset is refused.
xvfb_pid=""
stop_xvfb() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; wait 2>/dev/null; }
trap stop_xvfb EXIT
displayfile=$(mktemp)
exec 3>"$displayfile"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 200); do [ -s "$displayfile" ] && break; sleep 0.05; done
if [ -s "$displayfile" ]; then
  export DISPLAY=":$(cat "$displayfile")"
else
  echo "test: Xvfb did not start; display tests will skip" >&2
fi
rm -f "$displayfile"
export ALSOFT_DRIVERS=null

failed=0
summary=()
suite_ctest_args=()
run_start=$(date +%s)
stage_start=$run_start
stage_times=()
# stage_done NAME: prints and records how long the stage since the last one took.
stage_done() {
  local now; now=$(date +%s)
  local took=$((now - stage_start))
  echo "=== $1: $((took / 60)) min $((took % 60)) s"
  stage_times+=("$1: $((took / 60)) min $((took % 60)) s")
  stage_start=$now
}

# generator DIR: Ninja for a new build folder where it is installed (it starts the next compile
# the moment one ends and relinks less); a folder keeps the generator it was made with.
generator() {
  if [ ! -f "$1/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then echo "-GNinja"; fi
}

# The builds of the later stages start early, at the lowest priority: a stage's tests leave
# processor time unused (the end-to-end scenes wait on the client they drive, network tests on
# their peers), and the next stage's build takes it without slowing them. The sanitizer build
# begins once the release build is done, the ThreadSanitizer build once the sanitizer build is.
declare -A build_pid
# start_build NAME BUILD_DIR TARGETS CMAKE_ARGS...: configures and builds in the background
# (TARGETS empty: all), the build's output in BUILD_DIR.build.log.
start_build() {
  local name=$1 dir=$2 targets=$3
  shift 3
  local gen; gen=$(generator "$dir")
  (
    cmake -S "$root" -B "$dir" $gen "$@" >"$dir.configure.log" 2>&1 || exit 2
    nice -n 19 cmake --build "$dir" -j"$jobs" ${targets:+--target $targets} >"$dir.build.log" 2>&1 || exit 3
  ) &
  build_pid[$name]=$!
}
# finish_build NAME BUILD_DIR: waits for that build; fails, saying why, when it did.
finish_build() {
  local name=$1 dir=$2 rc=0
  echo "=== $name: build ($dir, begun beside the stage before)"
  wait "${build_pid[$name]}" || rc=$?
  case $rc in
    0) return 0 ;;
    2) cat "$dir.configure.log"; summary+=("$name: configure failed") ;;
    *) grep -E -B2 -A12 '^FAILED:|error:' "$dir.build.log" | head -200; summary+=("$name: build failed") ;;
  esac
  failed=1
  return 1
}

# build_suite NAME BUILD_DIR CMAKE_ARGS...: configures and builds in the foreground.
build_suite() {
  local name=$1 dir=$2
  shift 2
  echo "=== $name: configure and build ($dir)"
  if ! cmake -S "$root" -B "$dir" $(generator "$dir") "$@" >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"; summary+=("$name: configure failed"); failed=1; return 1
  fi
  if ! cmake --build "$dir" -j"$jobs"; then
    summary+=("$name: build failed"); failed=1; return 1
  fi
}

# run_tests NAME BUILD_DIR
run_tests() {
  local name=$1 dir=$2
  echo "=== $name: tests"
  local log="$dir/ctest.log"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 600 "${suite_ctest_args[@]}" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  # Any sanitizer report fails the run, even from a test that exited 0.
  if grep -qE '^(==[0-9]+==ERROR|SUMMARY: (Address|UndefinedBehavior|Leak)Sanitizer)|runtime error:' "$log"; then
    echo "test: $name: sanitizer report found" >&2
    rc=1
  fi
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of' "$log" | tail -1)
  grep -q '^KESTOVA_TEST_PER_PROGRAM:BOOL=ON' "$dir/CMakeCache.txt" && line="$line (each a whole test program)"
  summary+=("$name: ${line:-no summary}")
  [ "$rc" -eq 0 ] || failed=1
}

mkdir -p build
. scripts/python_first.sh
# Debug information is kept to line tables in every stage: stack traces and sanitizer reports
# still name files and lines, and the builds take a third less time.
release_flags="-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
# One sanitizer build, with clang, serves the suite and the fuzz targets: the code is built once
# at -O1 with AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's coverage instrumentation,
# and the fuzz targets link the same libraries as the test programs.
# Its ctest tests are whole test programs (every case of a program in one process).
asan_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only"
           -DKESTOVA_SANITIZE=ON -DKESTOVA_FUZZ=ON -DKESTOVA_BENCH=OFF -DKESTOVA_TEST_PER_PROGRAM=ON
           -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
# ThreadSanitizer over the test programs of the threaded modules, listed in tests/tsan.list, at -O1
# as ThreadSanitizer suggests: the build is that stage's main cost.
tsan_targets=$(cd tests && grep -v '^#' tsan.list | while read -r g; do [ -n "$g" ] && ls $g 2>/dev/null; done |
               xargs -n1 basename | sed 's/\.cpp$//' | sort -u | tr '\n' ' ')
tsan_labels="^($(echo $tsan_targets | tr ' ' '|'))\$"
tsan_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DKESTOVA_TSAN=ON
           -DKESTOVA_BENCH=OFF -DKESTOVA_TEST_PER_PROGRAM=ON)
stage_done "set-up"
# The release suite leaves the end-to-end tests (label e2e_*) to a stage of their own, so their
# time is printed apart; the sanitizer suite runs them with the rest.
suite_ctest_args=(-LE '^e2e_')
release_built=0
build_suite release build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo "$release_flags" && release_built=1
CC=clang CXX=clang++ start_build asan build/asan "" "${asan_args[@]}"
[ "$release_built" -eq 1 ] && run_tests release build/release
suite_ctest_args=()
stage_done "release"

# The client program end to end: xdotool drives the release build against the scripted server,
# from start-up through the screens into the world and out.
if [ "$release_built" -eq 1 ]; then
  echo "=== e2e: the client program against the scripted server (build/release)"
  # Each scene starts an X server of its own (Xvfb), so they run side by side.
  ctest --test-dir build/release --output-on-failure --timeout 600 -j"$jobs" -L '^e2e_' 2>&1 | tee build/release/e2e.log
  rc=${PIPESTATUS[0]}
  if grep -qE '^(==[0-9]+==ERROR|SUMMARY: (Address|UndefinedBehavior|Leak)Sanitizer)|runtime error:' build/release/e2e.log; then rc=1; fi
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of' build/release/e2e.log | tail -1)
  summary+=("e2e: ${line:-no summary}")
  [ "$rc" -eq 0 ] || failed=1
  stage_done "e2e"
fi

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp"
asan_built=0
finish_build asan build/asan && asan_built=1
start_build tsan build/tsan "$tsan_targets" "${tsan_args[@]}"
[ "$asan_built" -eq 1 ] && run_tests asan build/asan
stage_done "asan"

unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 allocator_may_return_null=1"
if finish_build tsan build/tsan; then
  echo "=== tsan: tests"
  ctest --test-dir build/tsan -j"$jobs" --output-on-failure --timeout 600 -L "$tsan_labels" 2>&1 | tee build/tsan/ctest.log
  rc=${PIPESTATUS[0]}
  if grep -q 'WARNING: ThreadSanitizer' build/tsan/ctest.log; then rc=1; echo "test: tsan: report found" >&2; fi
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of' build/tsan/ctest.log | tail -1)
  summary+=("tsan: ${line:-no summary} (each a whole test program)")
  [ "$rc" -eq 0 ] || failed=1
fi

stage_done "tsan"

# The libFuzzer targets of the sanitizer build. Fuzzing has one fixed budget of wall time, shared by
# the targets: each replays its seed corpus and then fuzzes on its own for its share, as many at
# once as there are processors.
fuzz_budget=${KESTOVA_FUZZ_BUDGET:-280}
if ls fuzz/fuzz_*.cpp >/dev/null 2>&1; then
  if ls build/asan/fuzz/fuzz_* >/dev/null 2>&1; then
    # Binary seeds that a script makes (they are not kept in the repository) join the corpora.
    for seeds in fuzz/make_*_seeds.py; do
      [ -f "$seeds" ] || continue
      python3 "$seeds" >/dev/null || echo "test: $seeds failed; those targets start from their text seeds" >&2
    done
    targets=(fuzz/fuzz_*.cpp)
    fuzz_count=${#targets[@]}
    share=$((fuzz_budget * jobs / fuzz_count))
    [ "$share" -ge 8 ] || share=8
    echo "=== fuzz: $fuzz_count targets, $share s each, $jobs at a time (budget $fuzz_budget s)"
    rm -rf build/asan/fuzz/results; mkdir -p build/asan/fuzz/results
    # fuzz_one SOURCE: runs one target in a scratch copy of its corpus; leaves "ok" or "failed".
    fuzz_one() {
      local name corpus work
      name=$(basename "$1" .cpp)
      corpus="fuzz/corpus/${name#fuzz_}"
      work=$(mktemp -d)
      [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null
      if ASAN_OPTIONS=allocator_may_return_null=1 "build/asan/fuzz/$name" -max_total_time="$2" -timeout=10 \
           -rss_limit_mb=2048 "$work" >"build/asan/fuzz/$name.log" 2>&1; then
        echo ok >"build/asan/fuzz/results/$name"
      else
        echo failed >"build/asan/fuzz/results/$name"
      fi
      rm -rf "$work"
    }
    export -f fuzz_one
    printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'fuzz_one "$1" "$2"' _ {} "$share"
    fuzz_fail=0
    for src in "${targets[@]}"; do
      name=$(basename "$src" .cpp)
      if [ "$(cat "build/asan/fuzz/results/$name" 2>/dev/null)" != ok ]; then
        echo "test: fuzz target $name failed:" >&2; tail -40 "build/asan/fuzz/$name.log" >&2
        fuzz_fail=$((fuzz_fail + 1))
      fi
    done
    summary+=("fuzz: $fuzz_count targets run, $fuzz_fail failed")
    [ "$fuzz_fail" -eq 0 ] || failed=1
  else
    summary+=("fuzz: no targets built (see the asan stage)"); failed=1
  fi
  stage_done "fuzz runs"
fi

echo "=== summary"
printf '%s\n' "${summary[@]}"
total_pass=0; total_fail=0
for s in "${summary[@]}"; do
  if [[ $s =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    total_fail=$((total_fail + BASH_REMATCH[1]))
    total_pass=$((total_pass + BASH_REMATCH[2] - BASH_REMATCH[1]))
  fi
done
echo "ctest tests: $total_pass passed, $total_fail failed (cases in the release build, whole programs in the sanitizer builds)"
echo "=== stage times"
printf '%s\n' "${stage_times[@]}"
total=$(( $(date +%s) - run_start ))
echo "total: $((total / 60)) min $((total % 60)) s"
exit $failed
