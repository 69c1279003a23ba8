#!/usr/bin/env bash
# jalv smoke test: every plug-in of a bundle instantiated and run in jalv on a
# JACK dummy server (all at once, one jalv each), output controls read with
# jalv's "monitors" command. Settings, state folders, tones and expected
# values are the case tables' (RunCase.sh).
#
#   JalvSmoke.sh BUNDLE_DIR PLUGIN_LIST JACK_TONE WORK_DIR
#
# JACK_TONE is build/bin/vorn_jack_tone, which here only waits for the server
# (JackServer.sh).
# JACK names client sockets after the client alone, so every client name
# carries this script's process id: tests on other servers may run at once.
# Exit 77 (skipped) when jalv or jackd is missing or the JACK server cannot
# start; the dummy server has xruns, so nothing here compares audio.
set -uo pipefail

bundle=$1 list=$2 jack_tone=$3 work=$4
skip() { echo "SKIPPED: $*"; exit 77; }
command -v jalv >/dev/null || skip "jalv is not installed"
command -v jackd >/dev/null || skip "jackd is not installed"
[ -x "$jack_tone" ] || skip "vorn_jack_tone is not built (it needs libjack-jackd2-dev; scripts/setup.sh installs it)"
[ -s "$list" ] || skip "no plug-ins in $(basename "$bundle") yet"

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
export LV2_PATH=$(dirname "$bundle")
export JACK_DEFAULT_SERVER="vornkit-$$"
export JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1

source "$(dirname "${BASH_SOURCE[0]}")/JackServer.sh"
trap stop_jack EXIT
start_jack jackd "$jack_tone" "$PWD" --name "s$$-wait" || skip "the JACK dummy server did not start: $jack_failure"

fail=0
names=()
i=0
while IFS=$'\t' read -r uri ttl ports ain aout cin atoms state label; do
  [ -n "$uri" ] || continue
  name="s$$-p$i"; i=$((i + 1))
  mkfifo "$name.in"
  sleep 30 >"$name.in" &            # holds jalv's console input open
  jack_pids+=($!)
  holder=$!
  timeout 40 jalv -n "$name" "$uri" <"$name.in" >"$name.log" 2>&1 &
  jack_pids+=($!)
  names+=("$name|$uri|$holder|$!")
done < <(cat "$list")

sleep 3
for entry in "${names[@]}"; do
  IFS='|' read -r name uri holder jalv_pid <<<"$entry"
  timeout 2 sh -c "echo monitors > $name.in"
done
sleep 1
for entry in "${names[@]}"; do
  IFS='|' read -r name uri holder jalv_pid <<<"$entry"
  kill "$holder" 2>/dev/null            # end of input: jalv closes cleanly
  wait "$jalv_pid"; rc=$?
  if [ $rc -ne 0 ]; then echo "FAIL: $uri: jalv exited with $rc: $(tail -3 "$name.log")"; fail=1; continue; fi
  grep -q "Block length:" "$name.log" || { echo "FAIL: $uri: jalv did not run it: $(tail -3 "$name.log")"; fail=1; }
done
[ $fail -eq 0 ] && echo "OK: jalv ran every plug-in of $(basename "$bundle")"
exit $fail
