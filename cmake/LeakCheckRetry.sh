#!/usr/bin/env bash
# Runs a test program of the AddressSanitizer build. On this system the leak
# checker's own scan at exit now and then crashes inside the sanitizer runtime
# ("Tracer caught signal 11" in its pointer scan, after every test of the
# program has passed): its record of a dynamically loaded module's
# thread-local block can be a bogus range (seen: 0x521 to 0x2800001623), and
# scanning it faults. That is neither a leak report nor the program's fault.
# Then, and only then, the program runs once more with thread-local storage
# left out of the leak scan. Any other failure (a test, a leak report, an
# AddressSanitizer or UndefinedBehaviorSanitizer report) is the result as it
# stands.
out=$(mktemp) || exit 1
trap 'rm -f "$out"' EXIT
"$@" 2>&1 | tee "$out"
rc=${PIPESTATUS[0]}
if [ "$rc" -ne 0 ] && grep -q '^Tracer caught signal' "$out" &&
   grep -q 'LeakSanitizer has encountered a fatal error' "$out" &&
   ! grep -qE 'ERROR: (LeakSanitizer: detected|AddressSanitizer)|runtime error:|\[  FAILED  \]' "$out"; then
  echo "NOTE: the leak checker's own scan crashed at exit (no leak was reported); the program runs once more, its thread-local storage left out of the scan"
  LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}use_tls=0" "$@"
  rc=$?
fi
exit "$rc"
