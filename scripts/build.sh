#!/usr/bin/env bash
# Builds the library (both CPU builds), lays out the bundle at
# build/lv2/vornkit.lv2, then runs the main job if there is one. Only what the
# bundle and the main job need is built (the test host and the clip maker);
# the tests and benchmarks are scripts/test.sh's.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/setup.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$jobs" --target bundle vornhost vorn_amp_clip

echo
echo "Bundle: $PWD/build/lv2/vornkit.lv2 (LV2_PATH=$PWD/build/lv2)"
if [ -x scripts/main-job.sh ]; then
  ./scripts/main-job.sh
fi
