#!/usr/bin/env bash
# Builds the model loader's fuzz target (clang, libFuzzer, ASan and UBSan) in
# build-fuzz/ and runs it for SECONDS (default 600) on a copy of its committed
# corpus (neural/fuzz/corpus, written by neural_seed_corpus). Prints the runs,
# the coverage at the start and at the end, and any finding. With --merge,
# inputs that reach new code are merged into the committed corpus afterwards.
# Usage: neural/fuzz/run-fuzz.sh [SECONDS] [--merge]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-600}
merge=${2:-}
build=$here/build-fuzz
seeds=$here/neural/fuzz/corpus
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_FUZZ=ON \
  -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j4 --target neural_loader_fuzz >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus"
cp "$seeds/"* "$work/corpus/"
status=0
"$build/neural/fuzz/neural_loader_fuzz" "$work/corpus" -max_total_time="$seconds" -max_len=80000 -rss_limit_mb=3072 \
  -timeout=20 -print_final_stats=1 -artifact_prefix="$work/loader-" >"$work/loader.log" 2>&1 || status=1
echo "== model loader ($seconds s)"
start=$(grep -m1 -E "INITED" "$work/loader.log" | grep -oE "cov: [0-9]+ ft: [0-9]+" || true)
end=$(grep -E "^#[0-9]+" "$work/loader.log" | tail -1 | grep -oE "cov: [0-9]+ ft: [0-9]+" || true)
echo "coverage at start: ${start:-?}; at end: ${end:-?}"
grep -E "^stat::number_of_executed_units|^stat::average_exec_per_sec|^stat::peak_rss_mb" "$work/loader.log" || true
grep -E "SUMMARY|ERROR|deadly signal" "$work/loader.log" | head -5 || true
echo "corpus files: $(ls "$work/corpus" | wc -l)"
if ls "$work/loader-"* >/dev/null 2>&1; then
  echo "findings:"
  ls "$work/loader-"*
  mkdir -p "$build/findings"
  cp "$work/loader-"* "$build/findings/"
  status=1
else
  echo "findings: none"
fi
if [ "$merge" = "--merge" ]; then
  mkdir -p "$work/merged"
  "$build/neural/fuzz/neural_loader_fuzz" -merge=1 "$work/merged" "$seeds" "$work/corpus" >/dev/null 2>&1
  rm -f "$seeds/"*
  cp "$work/merged/"* "$seeds/"
  echo "merged corpus: $(ls "$seeds" | wc -l) files"
fi
exit $status
