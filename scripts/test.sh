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
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVORN_WERROR=ON -DVORN_SEAM_BUNDLE=ON
cmake --build build -j"$jobs"
ctest --test-dir build -j"$jobs" --output-on-failure --timeout 900

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=address -DVORN_WERROR=ON \
  -DVORN_BUILD_BENCHMARKS=OFF
cmake --build build-sanitize -j"$jobs" --target sanitize_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize -j"$jobs" -L sanitize --output-on-failure --timeout 900

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=thread -DVORN_WERROR=ON \
  -DVORN_BUILD_BENCHMARKS=OFF
cmake --build build-tsan -j"$jobs" --target tsan_tests
# ThreadSanitizer cannot map its shadow memory on kernels with wide address
# randomisation; setarch -R runs the tests with a fixed layout.
TSAN_OPTIONS="second_deadlock_stack=1" \
  setarch "$(uname -m)" -R ctest --test-dir build-tsan -j"$jobs" -L tsan --output-on-failure --timeout 900
