#!/usr/bin/env bash
# The shipped libraries carry no seam: no symbol of a seams namespace or of the
# test twins' controls (vorn::test::), and no seam variable's name
# (VORN_SEAM_*, VORN_TEST_*). The control libraries, built with the twins, must
# show both, or the check could not see a seam at all.
# Usage: check_no_seams.sh SHIPPED_BUNDLE_DIR [--shipped LIBRARY]... CONTROL_LIBRARY...
# (--shipped adds a shipped library or archive outside the bundle.)
set -euo pipefail
bundle=$1
shift
symbols='seams::|vorn::test::'
texts='VORN_SEAM_|VORN_TEST_'

shipped=("$bundle"/*.so)
[ -e "${shipped[0]}" ] || { echo "no library in $bundle"; exit 1; }
while [ $# -ge 2 ] && [ "$1" = --shipped ]; do
  shipped+=("$2")
  shift 2
done
status=0
for lib in "${shipped[@]}"; do
  found_symbols=$(nm -C "$lib" | grep -E "$symbols" || true)
  found_texts=$(strings -a "$lib" | grep -E "$texts" || true)
  if [ -n "$found_symbols$found_texts" ]; then
    echo "SEAM in shipped $lib:"
    printf '%s\n' "$found_symbols" "$found_texts" | sed '/^$/d' | head -20
    status=1
  else
    echo "no seam in $lib"
  fi
done
for lib in "$@"; do
  control_symbols=$(nm -C "$lib" | grep -E "$symbols" || true)
  control_texts=$(strings -a "$lib" | grep -E "$texts" || true)
  if [ -z "$control_symbols" ] || [ -z "$control_texts" ]; then
    echo "the check sees no seam in the control library $lib"
    status=1
  else
    echo "seams seen in the control library $lib"
  fi
done
exit $status
