#!/usr/bin/env bash
# Builds everything and runs every test, in three builds, each proving its own
# checks (README.md, "Tests and CI"):
#   build/           Release, warnings as errors: every test; the real-time
#                    check, the host tests, the real-host checks, the main job,
#                    and the seam bundle build/lv2-seams with its tests.
#   build-sanitize/  AddressSanitizer and UndefinedBehaviorSanitizer (Debug,
#                    -O1): the tests labelled "sanitize", with their own bundle
#                    and test host.
#   build-tsan/      ThreadSanitizer (Debug, -O1): the tests labelled "tsan",
#                    every test that starts threads, with their own bundle.
# Each sanitizer build builds only what its labelled tests need.
#
# Every pass runs whatever an earlier one gave: a failed build or test in one
# pass leaves the others' results known. At the end one summary names each
# pass's wall time and failing tests; the script exits non-zero if any failed.
set -uo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh || exit 1
jobs=$(nproc)

summary=()
failed=0

# pass NAME BUILD_DIR CONFIGURE_ARGS BUILD_TARGET CTEST_ARGS [ENV ...] [-- PREFIX ...]:
# configures, builds and runs the tests of one build; records its result.
pass() {
  local name=$1 dir=$2 configure=$3 target=$4 ctest_args=$5
  shift 5
  local start result=ok
  start=$(date +%s)
  echo
  echo "=== $name ($dir) ==="
  local failed_log=$dir/Testing/Temporary/LastTestsFailed.log
  rm -f "$failed_log"
  # shellcheck disable=SC2086
  if ! cmake -S . -B "$dir" $configure; then
    result="configure failed"
  elif ! cmake --build "$dir" -j"$jobs" ${target:+--target "$target"}; then
    result="build failed"
  else
    # shellcheck disable=SC2086
    if ! "$@" ctest --test-dir "$dir" -j"$jobs" $ctest_args --output-on-failure --timeout 900; then
      if [ -s "$failed_log" ]; then
        result="failing tests: $(cut -d: -f2- "$failed_log" | paste -sd' ' | sed 's/ /, /g')"
      else
        result="ctest failed"
      fi
    fi
  fi
  local seconds=$(($(date +%s) - start))
  [ "$result" = ok ] || failed=1
  summary+=("$(printf '%-16s %3d min %02d s  %s' "$name" $((seconds / 60)) $((seconds % 60)) "$result")")
}

pass Release build \
  "-DCMAKE_BUILD_TYPE=Release -DVORN_WERROR=ON -DVORN_SEAM_BUNDLE=ON" "" "" env

pass ASan+UBSan build-sanitize \
  "-DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=address -DVORN_WERROR=ON -DVORN_BUILD_BENCHMARKS=OFF" \
  sanitize_tests "-L sanitize" \
  env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1

# ThreadSanitizer cannot map its shadow memory on kernels with wide address
# randomisation; setarch -R runs the tests with a fixed layout.
pass ThreadSanitizer build-tsan \
  "-DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=thread -DVORN_WERROR=ON -DVORN_BUILD_BENCHMARKS=OFF" \
  tsan_tests "-L tsan" \
  env TSAN_OPTIONS=second_deadlock_stack=1 setarch "$(uname -m)" -R

echo
echo "=== Summary ==="
printf '%s\n' "${summary[@]}"
exit "$failed"
