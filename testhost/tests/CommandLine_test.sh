#!/usr/bin/env bash
# vornhost's command line on the probe bundle:
#   --nan-fill   a run that throws (probe-misbehave, fault Throw) fails with
#                exit status 1; without the flag its lost blocks pass as silence;
#   --worker-refuse N   the state probe asks again for its refused load, which
#                is reported N blocks later than with a worker that accepts.
#
#   CommandLine_test.sh VORNHOST TEST_BUNDLE WORKDIR
set -uo pipefail
vornhost=$1 bundle=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
fail=0
bad() { echo "FAIL: $*"; fail=1; }
probe=https://vornkit.org/test/probe

"$vornhost" --make-test-wav "$work/in.wav" --seconds 0.1 >/dev/null || { echo "FAIL: no test file"; exit 1; }

throw=8
"$vornhost" --bundle "$bundle" --plugin "$probe-misbehave" --set fault=$throw --in "$work/in.wav" \
  --out "$work/thrown.wav" --nan-fill >"$work/nan-fill.log" 2>&1
rc=$?
[ $rc -eq 1 ] || bad "a run that throws, with --nan-fill: exit $rc, wanted 1: $(cat "$work/nan-fill.log")"
grep -q "non-finite output" "$work/nan-fill.log" || bad "--nan-fill does not name the lost block: $(cat "$work/nan-fill.log")"
"$vornhost" --bundle "$bundle" --plugin "$probe-misbehave" --set fault=$throw --in "$work/in.wav" \
  --out "$work/thrown.wav" >"$work/no-fill.log" 2>&1
rc=$?
[ $rc -eq 0 ] || bad "a run that throws, without --nan-fill: exit $rc, wanted 0 (the lost blocks look like silence)"

echo 12345 >"$work/take.bin"
load_block() {
  "$vornhost" --bundle "$bundle" --plugin "$probe-state" --patch-set "#file=$work/take.bin" --worker sync \
    --worker-refuse "$1" --in "$work/in.wav" --out "$work/state.wav" --block 64 --notify "$work/refuse-$1.notify" \
    >"$work/refuse-$1.log" 2>&1 || { echo "vornhost failed: $(cat "$work/refuse-$1.log")" >&2; return 1; }
  grep -F "#fileSize" "$work/refuse-$1.notify" | head -1 | sed -n 's/.*"block": \([0-9]*\).*/\1/p'
}
accepted=$(load_block 0)
refused=$(load_block 2)
if [ -z "$accepted" ] || [ -z "$refused" ]; then
  bad "no load reported (accepting: '$accepted', refusing twice: '$refused')"
elif [ "$refused" -ne $((accepted + 2)) ]; then
  bad "the load refused twice is reported in block $refused, wanted $((accepted + 2))"
fi
"$vornhost" --worker-refuse -1 --list >/dev/null 2>&1 && bad "--worker-refuse -1 is accepted"

[ $fail -eq 0 ] && echo "vornhost command line: all checks passed"
exit $fail
