# A JACK dummy server of the caller's own, with vorn_jack_tone on it; sourced
# by RunCase.sh and JalvSmoke.sh, which set JACK_DEFAULT_SERVER to a name of
# their own and JACK_NO_START_SERVER=1 first.

# Processes to stop, oldest first: the server, its clients.
jack_pids=()

# Stops one process: asked first, killed when it has not left after 5 s. A
# JACK process stuck on a lock must not keep the row (and ctest) waiting.
stop_process() {
  local pid=$1 i
  kill "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 50; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

# Stops every process in jack_pids, newest first: clients leave before their
# server (a server stopped under its clients makes them hang for seconds).
# The server's semaphores in /dev/shm, named after it, go too.
stop_jack() {
  local i
  for ((i = ${#jack_pids[@]} - 1; i >= 0; i--)); do
    stop_process "${jack_pids[i]}"
  done
  jack_pids=()
  rm -f /dev/shm/jack_sem.*_"$JACK_DEFAULT_SERVER"_*
}

# start_jack JACKD JACK_TONE DIR [TONE OPTIONS ...]: starts jackd (dummy
# driver, 48 kHz, 256 frames) and vorn_jack_tone with the options, logs in
# DIR/jackd.log and DIR/tone.log, and waits until the tone client runs; sets
# jackd_pid and tone_pid. jackd2 runs at most eight servers on a machine at
# once: a server refused for that waits for a free place, up to a minute.
# Returns 1, with the reason in jack_failure, when the server does not start.
start_jack() {
  local jackd=$1 tone=$2 dir=$3 give_up=$((SECONDS + 60)) i
  shift 3
  while :; do
    "$jackd" --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$dir/jackd.log" 2>&1 &
    jackd_pid=$!
    jack_pids+=("$jackd_pid")
    "$tone" "$@" >"$dir/tone.log" 2>&1 &
    tone_pid=$!
    jack_pids+=("$tone_pid")
    for ((i = 0; i < 120; i++)); do
      grep -qx ready "$dir/tone.log" && return 0
      { kill -0 "$jackd_pid" && kill -0 "$tone_pid"; } 2>/dev/null || break
      sleep 0.1
    done
    grep -qx ready "$dir/tone.log" && return 0
    stop_jack
    if grep -q "Too many servers" "$dir/jackd.log" && [ $SECONDS -lt $give_up ]; then
      sleep 1
      continue
    fi
    jack_failure="$(grep -vE '^(jackdmp|Copyright|This is free|under certain)' "$dir/jackd.log" | tail -2 |
      tr '\n' ' ')$(grep -m1 '^no JACK server' "$dir/tone.log")"
    [ -n "$jack_failure" ] || jack_failure="jackd stopped without a message"
    return 1
  done
}
