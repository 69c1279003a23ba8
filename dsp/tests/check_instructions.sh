#!/usr/bin/env bash
# Checks the machine code of the two builds of a component library:
#  - the x86-64-v3 archive is VEX-encoded, and each function named with --fused
#    contains a fused multiply-add (vfmadd...); fused multiply-adds appear nowhere
#    else (the builds contract nothing on their own, so both give the same numbers);
#  - the baseline archives contain no AVX, AVX2 or FMA instruction at all.
# Usage: check_instructions.sh [--v3 LIB]... [--base LIB]... [--fused FUNCTION-PREFIX]...
# (the --fused names apply to every --v3 library given).
set -euo pipefail

v3=()
base=()
fused=()
while [ $# -gt 0 ]; do
  case "$1" in
    --v3) v3+=("$2"); shift 2 ;;
    --base) base+=("$2"); shift 2 ;;
    --fused) fused+=("$2"); shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done

status=0
disassemble() { objdump -d --no-show-raw-insn -C "$1"; }

# Prints "function<TAB>mnemonic operands" for every instruction.
instructions() {
  disassemble "$1" | awk '
    /^[0-9a-f]+ <.*>:$/ { fn = $0; sub(/^[0-9a-f]+ </, "", fn); sub(/>:$/, "", fn); next }
    /^ *[0-9a-f]+:\t/ { line = $0; sub(/^ *[0-9a-f]+:\t/, "", line); print fn "\t" line }'
}

for lib in "${base[@]}"; do
  bad=$(instructions "$lib" | grep -E $'\t''v[a-z0-9]+ .*%[xyz]mm|%[yz]mm' || true)
  if [ -n "$bad" ]; then
    echo "FAIL: baseline library $lib contains AVX/AVX2/FMA instructions:"
    echo "$bad" | head -5
    status=1
  else
    echo "ok: $lib has no AVX/AVX2/FMA instruction"
  fi
done

for lib in "${v3[@]}"; do
  all=$(instructions "$lib")
  if ! grep -qE $'\t''v[a-z0-9]+ .*%[xy]mm' <<< "$all"; then
    echo "FAIL: $lib is not VEX-encoded"
    status=1
  fi
  for fn in "${fused[@]}"; do
    if grep -F -- "$fn" <<< "$all" | grep -E $'\t''vf(n)?m(add|sub)' > /dev/null; then
      echo "ok: $fn uses a fused multiply-add in $lib"
    else
      echo "FAIL: no fused multiply-add in $fn ($lib)"
      status=1
    fi
  done
  stray=$(grep -E $'\t''vf(n)?m(add|sub)' <<< "$all" || true)
  for fn in "${fused[@]}"; do
    stray=$(grep -vF -- "$fn" <<< "$stray" || true)
  done
  if [ -n "$stray" ]; then
    echo "FAIL: fused multiply-adds outside the functions that ask for them in $lib:"
    echo "$stray" | head -5
    status=1
  fi
done
exit $status
