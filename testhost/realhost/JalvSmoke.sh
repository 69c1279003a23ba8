#!/usr/bin/env bash
# jalv smoke test: every plug-in of a bundle instantiated and run in jalv on a
# JACK dummy server (all at once, one jalv each), output controls read with
# jalv's "monitors" command. Settings, state folders, tones and expected
# values are the case tables' (RunCase.sh).
#
#   JalvSmoke.sh BUNDLE_DIR PLUGIN_LIST JACK_TONE WORK_DIR [CRASH_TRACE_LIB]
#
# JACK_TONE is build/bin/vorn_jack_tone, which here only waits for the server
# (JackServer.sh). The test runs in a mount namespace of its own with a
# /dev/shm of its own where the system allows one (JackServer.sh); client
# names carry this script's process id all the same. Each jalv must start
# running its plug-in (it prints its block length), answer "monitors" and
# close cleanly when its console input ends, each step under a watchdog; a
# jalv a signal kills leaves a backtrace (CRASH_TRACE_LIB) and, where the
# system writes one, a core file in its folder, named in the failure.
# Exit 77 (skipped) when jalv or jackd is missing or the JACK server cannot
# start; the dummy server has xruns, so nothing here compares audio.
set -uo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/JackServer.sh"
jack_isolate "${BASH_SOURCE[0]}" "$@"

bundle=$1 list=$2 jack_tone=$3 work=$4 crash_trace=${5:-}
watchdog=60
skip() { echo "SKIPPED: $*"; exit 77; }
command -v jalv >/dev/null || skip "jalv is not installed"
command -v jackd >/dev/null || skip "jackd is not installed"
[ -x "$jack_tone" ] || skip "vorn_jack_tone is not built (it needs libjack-jackd2-dev; scripts/setup.sh installs it)"
[ -s "$list" ] || skip "no plug-ins in $(basename "$bundle") yet"

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
export LV2_PATH=$(dirname "$bundle")
export JACK_DEFAULT_SERVER="vornkit-$$"
export JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1

trap stop_jack EXIT
jack_take_turn 60 "$jack_tone" || skip "the other tests' JACK servers did not leave a turn within 60 s"
start_jack jackd "$jack_tone" "$PWD" --name "s$$-wait" || skip "the JACK dummy server did not start: $jack_failure"

# Waits up to the watchdog for the command after it to succeed.
wait_for() {
  local deadline=$((SECONDS + watchdog))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}
running() { kill -0 "$1" 2>/dev/null; }
# jalv runs the plug-in (or has stopped).
started() { grep -q "Block length:" "$1.log" || ! running "$2"; }

names=()
i=0
while IFS=$'\t' read -r uri ttl ports ain aout cin atoms state label; do
  [ -n "$uri" ] || continue
  name="s$$-p$i"; i=$((i + 1))
  mkfifo "$name.in"
  sleep 100000 >"$name.in" &          # holds jalv's console input open
  holder=$!
  jack_pids+=("$holder")
  crash_trace_env "$crash_trace" "$PWD" "$name"
  "${crash_env[@]}" jalv -n "$name" "$uri" <"$name.in" >"$name.log" 2>&1 &
  jack_pids+=($!)
  names+=("$name|$uri|$holder|$!")
done < <(cat "$list")

fail=0
for entry in "${names[@]}"; do
  IFS='|' read -r name uri holder jalv_pid <<<"$entry"
  wait_for started "$name" "$jalv_pid"
  # (bounded: a jalv that has gone leaves no reader, and opening would block)
  running "$jalv_pid" && timeout 10 sh -c "echo monitors >$name.in"
done
for entry in "${names[@]}"; do
  IFS='|' read -r name uri holder jalv_pid <<<"$entry"
  kill "$holder" 2>/dev/null            # end of input: jalv closes cleanly
done
stopped() { ! running "$1"; }
for entry in "${names[@]}"; do
  IFS='|' read -r name uri holder jalv_pid <<<"$entry"
  if ! wait_for stopped "$jalv_pid"; then
    echo "FAIL: $uri: jalv did not exit within ${watchdog} s of its console input ending: $(tail -3 "$name.log")"
    fail=1
    continue
  fi
  wait "$jalv_pid"; rc=$?
  if [ $rc -ne 0 ]; then
    echo "FAIL: $uri: jalv exited with $rc: $(tail -3 "$name.log")$(crash_files "$name" "$PWD" "$(command -v jalv)")"
    fail=1
    continue
  fi
  grep -q "Block length:" "$name.log" || { echo "FAIL: $uri: jalv did not run it: $(tail -3 "$name.log")"; fail=1; }
done
[ $fail -eq 0 ] && echo "OK: jalv ran every plug-in of $(basename "$bundle")"
exit $fail
