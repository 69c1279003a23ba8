#!/usr/bin/env bash
# model-run's exit status: 0 when the output is finite, 3 when a sample is not
# (a Linear model with weights of 1e38 overflows on loud input, while its
# output on silence - all the loader can check - is finite).
# Usage: model_run_exit.sh MODEL-RUN
set -euo pipefail
run=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
model() {
  printf '{"version":"0.6.0","architecture":"Linear","config":{"receptive_field":2,"bias":false},"weights":[%s,%s]}' \
    "$1" "$1" > "$dir/$2.nam"
}
model 0.5 quiet
model 1e38 loud
# Four samples of 10.0 (little-endian float32).
for i in 1 2 3 4; do printf '\x00\x00\x20\x41'; done > "$dir/in.f32"

"$run" "$dir/quiet.nam" "$dir/in.f32" "$dir/out.f32"
[ "$(stat -c %s "$dir/out.f32")" = 16 ] || { echo "FAIL: output has the wrong length"; exit 1; }
echo "ok: finite output exits 0"

status=0
"$run" "$dir/loud.nam" "$dir/in.f32" "$dir/out.f32" 2> "$dir/err" || status=$?
if [ "$status" != 3 ]; then
  echo "FAIL: non-finite output exited $status, expected 3"
  exit 1
fi
grep -q "not finite" "$dir/err" || { echo "FAIL: no message"; cat "$dir/err"; exit 1; }
echo "ok: non-finite output exits 3: $(cat "$dir/err")"
