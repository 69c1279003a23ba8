#!/usr/bin/env bash
# The test command must pass on a busy machine. These are the checks that
# show it; each ends with its exit status and wall time. The first two run a
# clean clone of this repository's HEAD, in a new temporary folder they name:
#
#   scripts/busy-check.sh run          ./scripts/test.sh while every core also runs a busy loop
#   scripts/busy-check.sh two-cores    ./scripts/test.sh confined to cores 0 and 1 (taskset)
#   scripts/busy-check.sh repeat BUILD_DIR
#                                      the tests that once failed under load, each repeated
#                                      until it fails, up to 20 times, under the busy loops
#                                      (BUILD_DIR: a Release build that has run test.sh)
#
# A run takes about an hour on 8 cores under the busy loops. Nothing is
# installed beyond what ./scripts/test.sh installs.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
repo=$PWD

busy_loops() {
  local _
  for _ in $(seq "$(nproc)"); do
    (while :; do :; done) &
  done
  trap 'kill $(jobs -p) 2>/dev/null' EXIT
}

clean_clone() {
  clone=$(mktemp -d /tmp/vornkit-busy.XXXXXX)
  git clone -q "$repo" "$clone" || exit 1
  echo "clean clone of $(git -C "$clone" log --oneline -1) in $clone"
}

timed() {
  local start rc
  start=$(date +%s)
  "$@"
  rc=$?
  echo "exit $rc after $(( ($(date +%s) - start) / 60 )) min $(( ($(date +%s) - start) % 60 )) s"
  return $rc
}

case "${1:-}" in
  run)
    clean_clone
    busy_loops
    (cd "$clone" && timed ./scripts/test.sh)
    ;;
  two-cores)
    clean_clone
    (cd "$clone" && timed taskset -c 0,1 ./scripts/test.sh)
    ;;
  repeat)
    build=${2:?usage: busy-check.sh repeat BUILD_DIR}
    busy_loops
    timed ctest --test-dir "$build" -j"$(nproc)" --repeat until-fail:20 --timeout 900 --output-on-failure \
      -R '^(vorn_nam_host_tests|vorn_ml_host_tests|vorn_fileengine_realtime_tests|vorn_cab_ir_host_tests|vorn_player_host_tests|vorn_recorder_host_tests|vorn_recorder_seam_host_tests|realhost_baseline_jalv|realhost_case_VornConvolutionCabIr_state_loaded|realhost_case_VornLooperOne_footswitch)$'
    ;;
  *)
    sed -n '2,14p' "$0" >&2
    exit 2
    ;;
esac
