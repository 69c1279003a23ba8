#!/usr/bin/env bash
# jalv smoke test: every plug-in of a bundle instantiated and run in jalv on a
# JACK dummy server (all at once, one jalv each), output controls read with
# jalv's "monitors" command. The state probe is started from a saved state
# (jalv -l) holding a file path, which it must load on jalv's worker.
#
#   JalvSmoke.sh BUNDLE_DIR PLUGIN_LIST VORNHOST WORK_DIR
#
# Exit 77 (skipped) when jalv or jackd is missing or the JACK server cannot
# start; the dummy server has xruns, so nothing here compares audio.
set -uo pipefail

bundle=$1 list=$2 vornhost=$3 work=$4
skip() { echo "SKIPPED: $*"; exit 77; }
command -v jalv >/dev/null || skip "jalv is not installed"
command -v jackd >/dev/null || skip "jackd is not installed"
[ -s "$list" ] || skip "no plug-ins in $(basename "$bundle") yet"

rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
export LV2_PATH=$(dirname "$bundle")
export JACK_DEFAULT_SERVER="vornkit-$$"
export JACK_NO_AUDIO_RESERVATION=1

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  [ -n "${jackd_pid:-}" ] && kill "$jackd_pid" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >jackd.log 2>&1 &
jackd_pid=$!
for _ in $(seq 50); do
  jack_lsp >/dev/null 2>&1 && break
  kill -0 "$jackd_pid" 2>/dev/null || break
  sleep 0.2
done
jack_lsp >/dev/null 2>&1 || skip "the JACK dummy server did not start: $(tail -2 jackd.log)"

probe_state="https://vornkit.org/test/probe-state"
fail=0
names=()
i=0
while IFS=$'\t' read -r uri ttl ports ain aout cin atoms state; do
  [ -n "$uri" ] || continue
  name="p$i"; i=$((i + 1))
  args=()
  if [ "$uri" = "$probe_state" ]; then
    echo "state probe file" >take.txt
    "$vornhost" --make-test-wav t.wav --seconds 0.05 >/dev/null
    "$vornhost" --bundle "$bundle" --plugin "$uri" --patch-set "#file=$PWD/take.txt" \
      --in t.wav --out o.wav --state-save "$name.state" >/dev/null || { echo "FAIL: could not save a state"; fail=1; }
    args=(-l "$name.state")
  fi
  mkfifo "$name.in"
  sleep 30 >"$name.in" &            # holds jalv's console input open
  pids+=($!)
  holder=$!
  timeout 40 jalv -n "$name" "${args[@]}" "$uri" <"$name.in" >"$name.log" 2>&1 &
  pids+=($!)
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
  if [ "$uri" = "$probe_state" ] && ! grep -q "loads = 1.000000" "$name.log"; then
    echo "FAIL: $uri: the state's file was not loaded on jalv's worker: $(grep -E 'loads|Error' "$name.log")"
    fail=1
  fi
done
[ $fail -eq 0 ] && echo "OK: jalv ran every plug-in of $(basename "$bundle")"
exit $fail
