#!/usr/bin/env bash
# The case-table runner's own test: a row that cannot run is reported as
# skipped with its reason, and a row whose host misbehaves fails; neither
# passes.
#
#   RunCase_test.sh CASE_FILE WORK_DIR RUNNER...   (RUNNER: the runner's command and options without --work)
#
# Exit 77 (skipped) when a check that should fail cannot run here (no JACK
# server starts, jalv is missing), which the runner reports as skipped.
set -uo pipefail

case_file=$1 work=$2
shift 2
runner=("$@")
rm -rf "$work" && mkdir -p "$work" || exit 1
failures=0 skipped=0

# expect ROW WANTED_EXIT TEXT [VAR=VALUE ...]: runs a row with the given
# environment and checks its exit status and that its output holds TEXT.
expect() {
  local row=$1 wanted=$2 text=$3 out rc
  shift 3
  out=$(env "$@" "${runner[@]}" --work "$work/$row" "$case_file" "$row" 2>&1)
  rc=$?
  if [ $rc -eq 77 ] && [ "$wanted" -ne 77 ] && grep -q "^SKIPPED: $row: " <<<"$out"; then
    echo "skipped: $row: $(tail -1 <<<"$out")"
    skipped=$((skipped + 1))
  elif [ $rc -ne "$wanted" ] || ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL: $row with $*: exit $rc (wanted $wanted), output: $out"
    failures=$((failures + 1))
  else
    echo "ok: $row with ${*:-the usual hosts}: exit $rc: $(tail -1 <<<"$out")"
  fi
}

# Hosts that misbehave: one copies its input (it ignores the plug-in), one crashes.
cat >"$work/copying-lv2file" <<'SCRIPT'
#!/bin/sh
while [ $# -gt 1 ]; do
  case $1 in -i) in=$2; shift ;; -o) out=$2; shift ;; esac
  shift
done
cp "$in" "$out"
SCRIPT
printf '#!/bin/sh\nkill -SEGV $$\n' >"$work/crashing-lv2file"
chmod +x "$work/copying-lv2file" "$work/crashing-lv2file"

expect gain_row 77 "SKIPPED: gain_row: lv2file is not installed" VORN_LV2FILE="$work/no-such-lv2file"
expect gain_row 1 "lv2file and vornhost differ" VORN_LV2FILE="$work/copying-lv2file"
expect gain_row 1 "lv2file crashed (signal 11)" VORN_LV2FILE="$work/crashing-lv2file"
# A crash leaves a backtrace in the row's folder, named in the failure.
expect gain_row 1 "crash traces: $work/gain_row/lv2file.backtrace" VORN_LV2FILE="$work/crashing-lv2file"
expect meter_row 1 "crash traces: $work/meter_row/jalv.backtrace" VORN_JALV="$work/crashing-lv2file"
expect meter_row 77 "SKIPPED: meter_row: jalv is not installed" VORN_JALV="$work/no-such-jalv"
expect meter_row 77 "SKIPPED: meter_row: the JACK dummy server did not start" VORN_JACKD=false
expect unmet_row 1 "(expected 3..4)" VORN_CASE_WATCHDOG=2
# "sync" waits for jalv to show the value and for the plug-in to run with it.
expect sync_row 0 "OK: sync_row (jalv): gain = 0.25"
expect shared_row 77 "SKIPPED: shared_row: the shared file" VORN_SHARED_DIR="$work/no-shared-folder"
expect unknown_setting 1 "unknown setting 'colour'"
expect unknown_plugin 1 "no bundle describes <https://vornkit.org/test/probe-nothing>"
# A hand-written state folder must be one; put= and state= need it or exclude it.
expect no_state_folder 1 "no-such-state.lv2 is not a state folder"
expect put_alone 1 "put= is for rows with statedir="
expect two_states 1 "state= and statedir= do not go together"

[ $failures -eq 0 ] || exit 1
[ $skipped -eq 0 ] || { echo "SKIPPED: $skipped check(s) could not run here"; exit 77; }
echo "OK: the runner skips what cannot run and fails what is wrong"
