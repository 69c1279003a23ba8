#!/usr/bin/env bash
# Builds the two reader fuzz targets with clang and libFuzzer (with ASan and UBSan)
# (build-fuzz/) and runs each for SECONDS (default 600) on a copy of its
# committed corpus. With --merge, inputs that reach new code are merged into
# the committed corpus afterwards (minimised).
# Usage: audiofile/fuzz/run-fuzz.sh [SECONDS] [--merge]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-600}
merge=${2:-}
build=$here/build-fuzz
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_FUZZ=ON \
  -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j4 --target audiofile_wav_fuzz audiofile_flac_fuzz >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pids=()
for kind in wav flac; do
  mkdir -p "$work/$kind"
  cp "$here/audiofile/fuzz/corpus/$kind/"* "$work/$kind/"
  "$build/audiofile/audiofile_${kind}_fuzz" "$work/$kind" -max_total_time="$seconds" -max_len=16384 \
    -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 -artifact_prefix="$work/$kind-" \
    >"$work/$kind.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
for kind in wav flac; do
  echo "== $kind"
  grep -E "^#[0-9]+.*DONE|^stat::|cov:|SUMMARY|ERROR" "$work/$kind.log" | tail -12
  echo "corpus files: $(ls "$work/$kind" | wc -l)"
  ls "$work/$kind-"* 2>/dev/null && status=1
  if [ "$merge" = "--merge" ]; then
    mkdir -p "$work/$kind-merged"
    "$build/audiofile/audiofile_${kind}_fuzz" -merge=1 "$work/$kind-merged" "$here/audiofile/fuzz/corpus/$kind" \
      "$work/$kind" >/dev/null 2>&1
    rm -f "$here/audiofile/fuzz/corpus/$kind/"*
    cp "$work/$kind-merged/"* "$here/audiofile/fuzz/corpus/$kind/"
    echo "merged corpus: $(ls "$here/audiofile/fuzz/corpus/$kind" | wc -l) files"
  fi
done
exit $status
