#!/usr/bin/env bash
# jalv smoke test: every plug-in of a bundle instantiated and run in jalv on a
# JACK dummy server (all at once, one jalv each), output controls read with
# jalv's "monitors" command. Settings, state folders, tones and expected
# values are the case tables' (RunCase.sh).
#
#   JalvSmoke.sh BUNDLE_DIR PLUGIN_LIST JACK_TONE WORK_DIR [CRASH_TRACE_LIB]
#
# JACK_TONE is build/bin/vorn_jack_tone, which here only waits for the server
# (JackServer.sh).
# JACK names client sockets after the client alone, so every client name
# carries this script's process id: tests on other servers may run at once.
# Exit 77 (skipped) when jalv or jackd is missing or the JACK server cannot
# start; the dummy server has xruns, so nothing here compares audio. Every
# step waits for what it needs (each jalv running its plug-in, each jalv gone
# after its console input ended) under a watchdog, never for a set time.
# jackd itself sometimes stops answering its clients' requests on a busy
# machine; a jalv then cannot leave the server. When a jalv does not leave
# and the server no longer answers jack_lsp either, the whole check runs once
# more on a new server (the first try's folder kept beside the work folder
# as WORK_DIR.first); a jalv that hangs while the server answers fails.
set -uo pipefail

bundle=$1 list=$2 jack_tone=$3 work=$4 crash_trace=${5:-}
self=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")
skip() { echo "SKIPPED: $*"; exit 77; }
command -v jalv >/dev/null || skip "jalv is not installed"
command -v jackd >/dev/null || skip "jackd is not installed"
command -v stdbuf >/dev/null || skip "stdbuf (coreutils) is not installed"
[ -x "$jack_tone" ] || skip "vorn_jack_tone is not built (it needs libjack-jackd2-dev; scripts/setup.sh installs it)"
[ -s "$list" ] || skip "no plug-ins in $(basename "$bundle") yet"

source "$(dirname "${BASH_SOURCE[0]}")/JackServer.sh"
jack_isolate "${BASH_SOURCE[0]}" "$@"

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
export LV2_PATH=$(dirname "$bundle")
id=$$${VORN_JALV_SMOKE_RETRY:+r}
export JACK_DEFAULT_SERVER="vornkit-$id"
export JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1

trap stop_jack EXIT
jack_take_turn 60 "$jack_tone" || skip "the other tests' JACK servers did not leave a turn within 60 s"
start_jack jackd "$jack_tone" "$PWD" --name "s$id-wait" || skip "the JACK dummy server did not start: $jack_failure"

watchdog=60
# One jalv per plug-in, each reading its console from a fifo that a holder
# process keeps open; ending the holder ends jalv's input, and jalv closes.
# Line-buffered output, so "Block length:" is in the log once it is printed.
names=() uris=() holders=() pids=()
i=0
while IFS=$'\t' read -r uri ttl ports ain aout cin atoms state label; do
  [ -n "$uri" ] || continue
  name="s$id-p$i"; i=$((i + 1))
  mkfifo "$name.in"
  sleep infinity >"$name.in" &
  holders+=($!)
  jack_pids+=($!)
  crash_trace_env "$crash_trace" "$PWD" "$name"
  "${crash_env[@]}" stdbuf -oL -eL jalv -n "$name" "$uri" <"$name.in" >"$name.log" 2>&1 &
  pids+=($!)
  jack_pids+=($!)
  names+=("$name") uris+=("$uri")
done < <(cat "$list")

# Running: jalv printed its block length, or it is gone (reported below).
all_running() {
  local k
  for k in "${!names[@]}"; do
    grep -q "Block length:" "${names[k]}.log" || ! kill -0 "${pids[k]}" 2>/dev/null || return 1
  done
}
fail=0
wait_for $watchdog all_running || { echo "FAIL: not every jalv ran its plug-in within $watchdog s"; fail=1; }

for k in "${!names[@]}"; do
  # (A fifo whose jalv has just gone would hold the writer for ever.)
  timeout 5 sh -c 'echo monitors >"$1"' sh "${names[k]}.in"
done
# One jalv closed at a time: each leaves the server before the next is
# asked, as many clients closing at once on a loaded machine could hang in
# JACK's client close.
# After one that does not leave, the others get a second each (the test
# has failed by then, and must end in time to say which).
patience=$watchdog
for k in "${!names[@]}"; do
  kill "${holders[k]}" 2>/dev/null            # end of input: jalv closes cleanly
  gone() { ! kill -0 "${pids[k]}" 2>/dev/null; }
  wait_for $patience gone || patience=1
done
if [ $patience -eq 1 ] && [ -z "${VORN_JALV_SMOKE_RETRY:-}" ] && ! timeout 10 jack_lsp >/dev/null 2>&1; then
  echo "NOTE: a jalv did not leave the server and jackd no longer answers (jack_lsp had no answer within 10 s): the check runs once more on a new server"
  stop_jack
  trap - EXIT
  cd / && rm -rf "$work.first" && mv "$work" "$work.first"
  VORN_JALV_SMOKE_RETRY=1 exec bash "$self" "$@"
fi
for k in "${!names[@]}"; do
  name=${names[k]} uri=${uris[k]}
  if kill -0 "${pids[k]}" 2>/dev/null; then
    echo "FAIL: $uri: jalv did not exit when its console input ended: $(tail -3 "$name.log")"
    fail=1
    continue
  fi
  wait "${pids[k]}"; rc=$?
  if [ $rc -ne 0 ]; then
    echo "FAIL: $uri: jalv exited with $rc: $(tail -3 "$name.log")$(crash_files "$name" "$PWD" "$(command -v jalv)")"
    fail=1
    continue
  fi
  grep -q "Block length:" "$name.log" || { echo "FAIL: $uri: jalv did not run it: $(tail -3 "$name.log")"; fail=1; }
done
[ $fail -eq 0 ] && echo "OK: jalv ran every plug-in of $(basename "$bundle")"
exit $fail
