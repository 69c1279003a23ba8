# A JACK dummy server of the caller's own, with vorn_jack_tone on it; sourced
# by RunCase.sh and JalvSmoke.sh, which set JACK_DEFAULT_SERVER to a name of
# their own and JACK_NO_START_SERVER=1 first.
#
# JACK keeps its server registry, its metadata database, its sockets and its
# semaphores in /dev/shm, shared by every server on the machine: a server
# that exits removes the metadata database the others' clients still use,
# and servers that die leave registry entries that fill it up. Each test
# therefore runs in a mount namespace of its own with a fresh /dev/shm
# (jack_isolate). Where the system allows no namespace, the tests' servers
# take turns through a lock, and each clears the registry entries of servers
# that are gone before it starts.

# jack_isolate SCRIPT [ARGUMENTS ...]: runs SCRIPT again with its arguments
# in a mount namespace of its own whose /dev/shm and /tmp are fresh tmpfs (as
# root, or in a user namespace of its own), and does not return then: files a
# plug-in makes in /tmp (jalv gives it no other folder) are the test's own
# too. Returns, with VORN_JACK_SHM=shared, when neither can be made.
jack_isolate() {
  [ -n "${VORN_JACK_SHM:-}" ] && return 0
  local flags mounts='mount -t tmpfs -o mode=1777 vorn-jack /dev/shm && mount -t tmpfs -o mode=1777 vorn-tmp /tmp'
  for flags in -m -Urm; do
    if unshare "$flags" sh -c "$mounts" >/dev/null 2>&1; then
      VORN_JACK_SHM=private exec unshare "$flags" bash -c "$mounts"' && exec bash "$@"' bash "$@"
    fi
  done
  export VORN_JACK_SHM=shared
}

# Where /dev/shm is the machine's: waits for the machine-wide turn of the
# tests' servers (up to $1 seconds) and clears the registry entries of
# servers that are gone. JACK_TONE is vorn_jack_tone. Returns 1 when the turn
# does not come.
jack_take_turn() {
  local seconds=$1 tone=$2
  [ "${VORN_JACK_SHM:-}" = shared ] || return 0
  exec 8>>"${TMPDIR:-/tmp}/vornkit-jack-$(id -u).lock"
  flock -w "$seconds" 8 || return 1
  "$tone" --clear-registry >/dev/null 2>&1
  return 0
}

# Waits up to $1 seconds for the command after it to succeed (a watchdog).
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# Crash traces: hosts started with crash_trace_env leave, when a signal kills
# them, a backtrace in DIR/<NAME>.backtrace (the preloaded vorn_crash_trace
# writes it) and, where the system's core pattern allows it, a core file in
# their working folder. crash_files NAME DIR lists what a crash left.
ulimit -c unlimited 2>/dev/null
crash_trace_env() {
  local lib=$1 dir=$2 name=$3
  crash_env=()
  [ -n "$lib" ] && [ -f "$lib" ] && crash_env=(env "LD_PRELOAD=$lib${LD_PRELOAD:+:$LD_PRELOAD}"
                                                "VORN_CRASH_TRACE=$dir/$name.backtrace")
}
# A core file is read with gdb, when there is one, into DIR/<NAME>.gdb.
crash_files() {
  local name=$1 dir=$2 program=${3:-} files="" core
  [ -s "$dir/$name.backtrace" ] && files+=" $dir/$name.backtrace"
  for core in "$dir"/core "$dir"/core.*; do
    [ -f "$core" ] || continue
    files+=" $core"
    if [ -n "$program" ] && command -v gdb >/dev/null; then
      timeout 120 gdb -batch -nx -ex 'thread apply all bt' "$program" "$core" >"$dir/$name.gdb" 2>&1 &&
        files+=" $dir/$name.gdb"
    fi
  done
  if [ -n "$files" ]; then echo "; crash traces:$files"; else echo "; no backtrace or core file was left"; fi
}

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

# Stops every process in jack_pids: the clients first, all asked at once and
# killed together when they have not left after 5 s (a server stopped under
# its clients makes them hang for seconds), then the server. The server's
# semaphores in /dev/shm, named after it, go too.
stop_jack() {
  local pid left i
  if [ ${#jack_pids[@]} -gt 1 ]; then
    kill "${jack_pids[@]:1}" 2>/dev/null
    for ((i = 0; i < 50; i++)); do
      left=0
      for pid in "${jack_pids[@]:1}"; do
        kill -0 "$pid" 2>/dev/null && left=1 && break
      done
      [ $left -eq 1 ] || break
      sleep 0.1
    done
    kill -9 "${jack_pids[@]:1}" 2>/dev/null
    for pid in "${jack_pids[@]:1}"; do
      wait "$pid" 2>/dev/null
    done
  fi
  [ ${#jack_pids[@]} -gt 0 ] && stop_process "${jack_pids[0]}"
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
    "$jackd" --no-realtime -t 5000 -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 256 >"$dir/jackd.log" 2>&1 &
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
