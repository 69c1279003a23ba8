#!/usr/bin/env bash
# Builds the fuzz targets of the file readers, the player's loop settings and
# the JSON reader with clang and libFuzzer (with ASan and UBSan) in build-fuzz/,
# and runs each in turn for SECONDS (default 600) on a copy of its committed
# corpus, one process at a time (pin the script to a core with taskset to
# give every target that one core). Prints, per target, the runs, the coverage
# at the start and at the end, and any finding. With --merge, inputs that reach
# new code are merged into the committed corpus afterwards (minimised).
# The model loader has its own script: neural/fuzz/run-fuzz.sh.
# Usage: audiofile/fuzz/run-fuzz.sh [SECONDS] [--merge] [TARGET...]
#   TARGET: wav flac loop json (default: all four)
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-600}
shift || true
merge=
if [ "${1:-}" = "--merge" ]; then
  merge=--merge
  shift
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(wav flac loop json)

build=$here/build-fuzz
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_FUZZ=ON \
  -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCHMARKS=OFF >/dev/null

program() {
  case $1 in
    wav) echo "$build/audiofile/audiofile_wav_fuzz" ;;
    flac) echo "$build/audiofile/audiofile_flac_fuzz" ;;
    loop) echo "$build/audiofile/audiofile_loop_settings_fuzz" ;;
    json) echo "$build/framework/json/marlune_json_fuzz" ;;
  esac
}
corpus() {
  case $1 in
    wav | flac) echo "$here/audiofile/fuzz/corpus/$1" ;;
    loop) echo "$here/audiofile/fuzz/corpus/loop" ;;
    json) echo "$here/framework/json/fuzz/corpus" ;;
  esac
}
extra() {
  case $1 in
    wav | flac) echo "-max_len=16384" ;;
    loop) echo "-max_len=4096" ;;
    json) echo "-max_len=4096 -dict=$here/framework/json/fuzz/json.dict" ;;
  esac
}

for kind in "${targets[@]}"; do
  cmake --build "$build" -j4 --target "$(basename "$(program "$kind")")" >/dev/null
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for kind in "${targets[@]}"; do
  mkdir -p "$work/$kind"
  cp "$(corpus "$kind")/"* "$work/$kind/"
  # shellcheck disable=SC2046
  "$(program "$kind")" "$work/$kind" -max_total_time="$seconds" $(extra "$kind") -rss_limit_mb=2048 \
    -timeout=10 -print_final_stats=1 -artifact_prefix="$work/$kind-" >"$work/$kind.log" 2>&1 || status=1
  echo "== $kind ($seconds s)"
  start=$(grep -m1 -E "INITED" "$work/$kind.log" | grep -oE "cov: [0-9]+ ft: [0-9]+" || true)
  end=$(grep -E "^#[0-9]+" "$work/$kind.log" | tail -1 | grep -oE "cov: [0-9]+ ft: [0-9]+" || true)
  echo "coverage at start: ${start:-?}; at end: ${end:-?}"
  grep -E "^stat::number_of_executed_units|^stat::average_exec_per_sec|^stat::peak_rss_mb" "$work/$kind.log" || true
  grep -E "SUMMARY|ERROR|deadly signal" "$work/$kind.log" | head -5 || true
  echo "corpus files: $(ls "$work/$kind" | wc -l)"
  if ls "$work/$kind-"* >/dev/null 2>&1; then
    echo "findings:"
    ls "$work/$kind-"*
    mkdir -p "$here/build-fuzz/findings"
    cp "$work/$kind-"* "$here/build-fuzz/findings/"
    status=1
  else
    echo "findings: none"
  fi
  if [ "$merge" = "--merge" ]; then
    mkdir -p "$work/$kind-merged"
    "$(program "$kind")" -merge=1 "$work/$kind-merged" "$(corpus "$kind")" "$work/$kind" >/dev/null 2>&1
    rm -f "$(corpus "$kind")/"*
    cp "$work/$kind-merged/"* "$(corpus "$kind")/"
    echo "merged corpus: $(ls "$(corpus "$kind")" | wc -l) files"
  fi
done
exit $status
