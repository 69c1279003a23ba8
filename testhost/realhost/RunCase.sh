#!/usr/bin/env bash
# Runs one row of a real-host case table (a *.realhost file beside a plug-in's
# code) in lv2file or in jalv; testhost/README.md, "Real-host case tables",
# describes the rows.
#
#   RunCase.sh --vornhost PATH --jack-tone PATH [--crash-trace LIB] --bundle DIR PLUGINS_TSV
#              [--bundle DIR PLUGINS_TSV ...] --shared DIR --work DIR CASE_FILE ROW
#
# lv2file rows: the plug-in processes a test file in lv2file with the row's
# control values and, when the row has state, a preset written at test time
# (-P); the output must equal vornhost's for the same settings within the
# row's tolerance; a row may load a state folder written by hand
# (statedir=) instead. jalv rows: the plug-in runs in jalv on a JACK dummy
# server of its own, from a state folder (-l) when the row has state, fed by a tone
# from vorn_jack_tone when asked; the row's console commands are typed and the
# expected values must show in jalv's "controls" or "monitors" output before a
# 30 s watchdog. A jalv row runs in a mount namespace of its own, with a
# /dev/shm of its own for JACK (JackServer.sh). A host a signal kills leaves
# a backtrace (--crash-trace, the preloaded vorn_crash_trace) and, where the
# system writes one, a core file in the work folder; the failure names them.
#
# Exit 0 when the row passes and 1 when it fails. A row that cannot run here
# (a host or tool missing, the JACK server not starting, a shared file absent)
# exits 77 with "SKIPPED: <reason>", which CTest reports as skipped.
# VORN_LV2FILE, VORN_JALV and VORN_JACKD name other programs to run in place
# of lv2file, jalv and jackd, and VORN_CASE_WATCHDOG shortens the wait for
# expected values (the runner's own tests use them).
set -uo pipefail
watchdog=${VORN_CASE_WATCHDOG:-30}
all_args=("$@")
source "$(dirname "${BASH_SOURCE[0]}")/JackServer.sh"

vornhost="" jack_tone="" crash_trace="" shared="" work=""
bundles=() lists=()
while [ $# -gt 2 ]; do
  case $1 in
    --vornhost) vornhost=$2; shift 2 ;;
    --jack-tone) jack_tone=$2; shift 2 ;;
    --crash-trace) crash_trace=$2; shift 2 ;;
    --bundle) bundles+=("$2"); lists+=("$3"); shift 3 ;;
    --shared) shared=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "RunCase.sh: unknown option $1"; exit 2 ;;
  esac
done
[ $# -eq 2 ] && [ -n "$vornhost" ] && [ -n "$work" ] && [ ${#bundles[@]} -gt 0 ] || {
  echo "usage: RunCase.sh --vornhost PATH --jack-tone PATH --bundle DIR PLUGINS_TSV ... --shared DIR --work DIR CASE_FILE ROW"
  exit 2
}
case_file=$1 row=$2
[ -n "${VORN_SHARED_DIR:-}" ] && shared=$VORN_SHARED_DIR

skip() { echo "SKIPPED: $row: $*"; exit 77; }
fail() { echo "FAIL: $row: $*"; exit 1; }
bad_row() { echo "FAIL: $case_file, row $row: $*"; exit 1; }
need() { command -v "$1" >/dev/null 2>&1 || skip "$2 is not installed (scripts/setup.sh installs it)"; }
is_number() { [[ $1 =~ ^[-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$ ]]; }

# ---- the row -----------------------------------------------------------------

# Splits a line into words at blanks; double quotes keep blanks inside a word.
words=()
split_words() {
  local line=$1 word="" have=0 quoted=0 c i
  words=()
  for ((i = 0; i < ${#line}; i++)); do
    c=${line:i:1}
    if [ "$c" = '"' ]; then
      quoted=$((1 - quoted)); have=1
    elif [ $quoted -eq 0 ] && [[ $c == [[:blank:]] ]]; then
      [ $have -eq 1 ] && words+=("$word")
      word="" have=0
    else
      word+=$c; have=1
    fi
  done
  [ $have -eq 1 ] && words+=("$word")
  return $quoted
}

[ -f "$case_file" ] || { echo "FAIL: no case file $case_file"; exit 1; }
found=0
while IFS= read -r line || [ -n "$line" ]; do
  [[ $line =~ ^[[:blank:]]*(#|$) ]] && continue
  split_words "$line" || bad_row "a double quote is not closed"
  if [ "${words[0]}" = "$row" ]; then found=1; break; fi
done <"$case_file"
[ $found -eq 1 ] || { echo "FAIL: $case_file has no row $row"; exit 1; }
[ ${#words[@]} -ge 3 ] || bad_row "a row is NAME HOST PLUGIN [SETTING ...]"
host=${words[1]} plugin=${words[2]}
case $plugin in
  *://*) uri=$plugin ;;
  */*) uri="https://vornkit.org/$plugin" ;;
  *) uri="https://vornkit.org/plugins/$plugin" ;;
esac

# The bundle that describes the plug-in, and its audio input count.
bundle="" audio_in="" ttl=""
for i in "${!bundles[@]}"; do
  read -r ttl audio_in < <(awk -F'\t' -v u="$uri" '$1 == u { print $2, $4 }' "${lists[$i]}" 2>/dev/null)
  if [ -n "$audio_in" ]; then bundle=${bundles[$i]}; break; fi
done
[ -n "$bundle" ] || fail "no bundle describes <$uri> (${lists[*]})"
[ -d "$bundle" ] || fail "the bundle folder $bundle is missing"
here=$(cd "$(dirname "$case_file")" && pwd)
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

expand() {
  local v=$1
  v=${v//\$WORK/$work}
  v=${v//\$HERE/$here}
  v=${v//\$SHARED/$shared}
  v=${v//\$BUNDLE/$bundle}
  v=${v//\$REPO/$repo}
  printf '%s' "$v"
}

controls=() state=() files=() wavs=() commands=() expects=() created=() puts=()
statedir="" input="" seconds=0.5 block=256 tolerance=1e-5 tone="" memcheck=no
for w in "${words[@]:3}"; do
  key=${w%%=*} value=${w#*=}
  [ "$key" != "$w" ] || bad_row "'$w' is not KEY=VALUE"
  case $key in
    set)
      [[ $value =~ ^[a-z0-9_]+=(.*)$ ]] && is_number "${BASH_REMATCH[1]}" ||
        bad_row "set=$value: set=SYMBOL=NUMBER"
      controls+=("$value") ;;
    state)
      [[ $value == ?*=* ]] || bad_row "state=$value: state=PROPERTY=VALUE"
      state+=("$value") ;;
    statedir) statedir=$value ;;
    put)
      [[ $value =~ ^[A-Za-z0-9_.-]+=. ]] || bad_row "put=$value: put=NAME=PATH"
      puts+=("$value") ;;
    file)
      [[ $value =~ ^[A-Za-z0-9_.-]+= ]] || bad_row "file=$value: file=NAME=TEXT"
      files+=("$value") ;;
    wav)
      [[ $value =~ ^[A-Za-z0-9_.-]+=[0-9]+:[0-9.]+$ ]] || bad_row "wav=$value: wav=NAME=CHANNELS:SECONDS"
      wavs+=("$value") ;;
    input) input=$value ;;
    seconds) is_number "$value" || bad_row "seconds=$value is not a number"; seconds=$value ;;
    block) [[ $value =~ ^[1-9][0-9]*$ ]] || bad_row "block=$value is not a block length"; block=$value ;;
    tolerance) is_number "$value" || bad_row "tolerance=$value is not a number"; tolerance=$value ;;
    valgrind) [[ $value =~ ^(yes|no)$ ]] || bad_row "valgrind=$value: yes or no"; memcheck=$value ;;
    tone)
      [[ $value =~ ^[0-9.]+:[0-9.]+$ ]] || bad_row "tone=$value: tone=FREQUENCY:AMPLITUDE"
      tone=$value ;;
    command) commands+=("$value") ;;
    expect)
      [[ $value =~ ^[a-z0-9_]+=(.*)$ ]] || bad_row "expect=$value: expect=SYMBOL=VALUE or SYMBOL=LOW..HIGH"
      range=${BASH_REMATCH[1]}
      if [[ $range == *..* ]]; then
        is_number "${range%%..*}" && is_number "${range#*..}" || bad_row "expect=$value: LOW..HIGH are numbers"
      else
        is_number "$range" || bad_row "expect=$value: the value is a number"
      fi
      expects+=("$value") ;;
    created)
      [[ $value == /* || $value == \$* ]] || bad_row "created=$value: an absolute path pattern"
      created+=("$value") ;;
    *) bad_row "unknown setting '$key'" ;;
  esac
done
[ -z "$statedir" ] || [ ${#state[@]} -eq 0 ] || bad_row "state= and statedir= do not go together"
[ ${#puts[@]} -eq 0 ] || [ -n "$statedir" ] || bad_row "put= is for rows with statedir="
case $host in
  lv2file) [ -z "$tone" ] && [ ${#commands[@]} -eq 0 ] && [ ${#expects[@]} -eq 0 ] && [ ${#created[@]} -eq 0 ] ||
             bad_row "tone=, command=, expect= and created= are for jalv rows" ;;
  jalv) [ -z "$input" ] && [ "$memcheck" = no ] || bad_row "input= and valgrind= are for lv2file rows" ;;
  *) bad_row "unknown host '$host' (lv2file or jalv)" ;;
esac
# A jalv row's JACK server gets a /dev/shm of its own: the script starts again
# in a namespace of its own (where the system allows one).
[ "$host" = jalv ] && jack_isolate "${BASH_SOURCE[0]}" "${all_args[@]}"

# ---- files the row names ----------------------------------------------------------

rm -rf "$work" && mkdir -p "$work" && cd "$work" || fail "cannot make $work"
[ -x "$vornhost" ] || fail "vornhost is not built ($vornhost)"
# Hosts find the bundles through LV2_PATH, whose entries hold bundle folders.
bundle_args=() bundle_path=""
for b in "${bundles[@]}"; do
  bundle_args+=(--bundle "$b")
  bundle_path+="${bundle_path:+:}$(dirname "$b")"
done
channels=$audio_in
[ "$channels" -ge 1 ] || channels=1

# A path the row names must exist; one in the shared folder may be absent here.
require_file() {
  [ -e "$1" ] && return 0
  [ -n "$shared" ] && [[ $1 == "$shared"/* ]] && skip "the shared file $1 is absent (set VORN_SHARED_DIR)"
  fail "$1 does not exist"
}

for f in "${files[@]}"; do
  printf '%s\n' "${f#*=}" >"$work/${f%%=*}"
done
for f in "${wavs[@]}"; do
  spec=${f#*=}
  "$vornhost" --make-test-wav "$work/${f%%=*}" --channels "${spec%%:*}" --seconds "${spec#*:}" >/dev/null ||
    fail "could not make ${f%%=*}"
done

set_args=() for_lv2file=() for_jalv=()
for c in "${controls[@]}"; do
  set_args+=(--set "$c")
  for_lv2file+=(-p "${c%%=*}:${c#*=}")
  for_jalv+=(-c "$c")
done

# State: vornhost sets the row's properties, runs the plug-in briefly and saves
# its state through lilv, as a preset bundle labelled with the row's name.
state_dir="" state_label=$row
if [ ${#state[@]} -gt 0 ]; then
  patch_args=()
  for s in "${state[@]}"; do
    value=$(expand "${s#*=}")
    [[ $value == /* ]] && require_file "$value"
    patch_args+=(--patch-set "${s%%=*}=$value")
  done
  state_dir="$work/presets/$row.lv2"
  "$vornhost" --make-test-wav "$work/state-run.wav" --channels "$channels" --seconds 0.05 >/dev/null
  "$vornhost" "${bundle_args[@]}" --plugin "$uri" "${set_args[@]}" "${patch_args[@]}" --in "$work/state-run.wav" \
    --out "$work/state-run-out.wav" --state-save "$state_dir" --state-label "$row" >"$work/state.log" 2>&1 ||
    fail "vornhost could not save the state: $(tail -3 "$work/state.log")"
fi

# A state folder written by hand: copied as it is, with the row's files put
# beside its state.ttl (where a user puts a model or a song); lv2file finds
# it by the label its state.ttl gives.
if [ -n "$statedir" ]; then
  source_dir=$(expand "$statedir")
  [ -f "$source_dir/manifest.ttl" ] && [ -f "$source_dir/state.ttl" ] ||
    fail "$source_dir is not a state folder (manifest.ttl and state.ttl)"
  state_dir="$work/presets/$(basename "$source_dir")"
  mkdir -p "$work/presets" && cp -R "$source_dir" "$state_dir" || fail "cannot copy $source_dir"
  for p in "${puts[@]}"; do
    value=$(expand "${p#*=}")
    require_file "$value"
    cp "$value" "$state_dir/${p%%=*}" || fail "cannot copy $value into the state folder"
  done
  state_label=$(sed -n 's/.*rdfs:label "\([^"]*\)".*/\1/p' "$state_dir/state.ttl" | head -1)
  [ -n "$state_label" ] || [ "$host" = jalv ] || fail "$source_dir/state.ttl has no rdfs:label for lv2file's -P"
fi

# ---- lv2file ---------------------------------------------------------------------

run_lv2file() {
  local lv2file=${VORN_LV2FILE:-lv2file} in rc preset=()
  need "$lv2file" lv2file
  if [ -n "$input" ]; then
    in=$(expand "$input")
    require_file "$in"
  else
    in="$work/in.wav"
    "$vornhost" --make-test-wav "$in" --channels "$channels" --seconds "$seconds" >/dev/null ||
      fail "could not make the input file"
  fi
  local lv2_path=$bundle_path
  if [ -n "$state_dir" ]; then
    lv2_path+=":$work/presets"
    preset=(-P "$state_label")
  fi
  # valgrind=yes: lv2file under valgrind's memcheck, which fails the row on any
  # invalid read or write or use of uninitialised memory (lv2file 0.95 hands a
  # plug-in whose Turtle lists the worker an uninitialised feature entry);
  # leaks are lv2file's own business.
  local wrapper=()
  if [ "$memcheck" = yes ]; then
    need valgrind valgrind
    wrapper=(valgrind --quiet --error-exitcode=99 --leak-check=no --log-file="$work/valgrind.log")
  else
    crash_trace_env "$crash_trace" "$work" lv2file
    wrapper=("${crash_env[@]}")
  fi
  # Without --ignore-clipping lv2file clamps the output to [-1, 1] even in a
  # float file, which would hide what the plug-in wrote.
  LV2_PATH=$lv2_path "${wrapper[@]}" "$lv2file" --ignore-clipping -b "$block" "${preset[@]}" "${for_lv2file[@]}" \
    -i "$in" -o "$work/lv2file.wav" "$uri" >"$work/lv2file.log" 2>&1
  rc=$?
  [ $rc -ne 99 ] || fail "valgrind found errors in lv2file: $(grep -m3 -E 'Invalid|uninitialised|Conditional' "$work/valgrind.log")"
  [ $rc -lt 128 ] ||
    fail "lv2file crashed (signal $((rc - 128))): $(tail -3 "$work/lv2file.log")$(crash_files lv2file "$work" "$(command -v "$lv2file")")"
  [ $rc -eq 0 ] || fail "lv2file exited with $rc: $(tail -3 "$work/lv2file.log")"

  # The same settings in vornhost, with lv2file's features (no worker, no log,
  # a NULL-URI entry), so that both run the plug-in the same way.
  local restore=()
  [ -n "$state_dir" ] && restore=(--state-restore "$state_dir")
  "$vornhost" "${bundle_args[@]}" --plugin "$uri" "${set_args[@]}" "${restore[@]}" --lv2file-features \
    --block "$block" --in "$in" --out "$work/vornhost.wav" >"$work/vornhost.log" 2>&1 ||
    fail "vornhost failed on the same settings: $(tail -3 "$work/vornhost.log")"
  local result
  result=$(cd "$work" && "$vornhost" --compare lv2file.wav vornhost.wav --tolerance "$tolerance")
  rc=$?
  [ $rc -eq 0 ] || fail "lv2file and vornhost differ: $result"
  echo "OK: $row (lv2file): $result"
  exit 0
}

# ---- jalv ------------------------------------------------------------------------

stop_all() {
  exec 3>&- 2>/dev/null
  [ -n "$row_guard" ] && kill "$row_guard" 2>/dev/null
  stop_jack
}
row_guard=""

# Ends the row itself, processes and all, before ctest's 120 s timeout would
# kill this script alone and leave its JACK processes running.
# A row started again (a tap that came too late, below) keeps the first
# start's time limit.
guard_row() {
  : "${VORN_ROW_END:=$((EPOCHSECONDS + $1))}"
  export VORN_ROW_END
  trap "fail 'the row ran out of time ($1 s)'" TERM
  (sleep $((VORN_ROW_END > EPOCHSECONDS ? VORN_ROW_END - EPOCHSECONDS : 0)) && kill -TERM $$) >/dev/null 2>&1 &
  row_guard=$!
}

# tap_plugin SYMBOL SECONDS [SYMBOL=VALUE ...]: presses the switch SYMBOL and
# releases it, each synced (the values typed before come along with the
# press). The plug-in times a press on the wall clock, so a press is a tap
# only when it is released within SECONDS; a busy machine can delay the
# release past that. Then the press may have meant something else, and the
# whole row starts again (four times at most; then it is skipped, as it
# cannot be run here): what the row checks is never decided by the
# scheduler.
tap_plugin() {
  local symbol=$1 limit=$2 most taken started ended
  shift 2
  most=$(awk -v l="$limit" 'BEGIN { printf "%d", l * 1e6 }')
  started=$EPOCHREALTIME
  printf '%s=1\n' "$symbol" >&3
  sync_plugin "$@" "$symbol=1"
  printf '%s=0\n' "$symbol" >&3
  sync_plugin "$symbol=0"
  ended=$EPOCHREALTIME
  taken=$((${ended/./} - ${started/./}))
  [ "$taken" -le "$most" ] && return 0
  taken=$((taken / 1000)).$(printf '%03d' $((taken % 1000)))
  local attempt=${VORN_CASE_ATTEMPT:-1}
  [ "$attempt" -lt 5 ] ||
    skip "a tap of $symbol took $taken ms (over $limit s) five times: this machine is too busy to give a tap through jalv's console in time"
  echo "the tap of $symbol took $taken ms (over $limit s); the row starts again"
  stop_all
  trap - EXIT TERM
  VORN_CASE_ATTEMPT=$((attempt + 1)) exec bash "${BASH_SOURCE[0]}" "${all_args[@]}"
}

# The last value jalv printed for a symbol after line $2 of its log.
printed_value() {
  tail -n +"$(($2 + 1))" "$work/jalv.log" | sed 's/^\(> \)*//' |
    awk -v s="$1" '$1 == s && $2 == "=" { v = $3 } END { print v }'
}

# Whether a printed value meets an expectation (VALUE, or LOW..HIGH).
meets() {
  local v=$1 range=$2
  [ -n "$v" ] || return 1
  if [[ $range == *..* ]]; then
    awk -v v="$v" -v lo="${range%%..*}" -v hi="${range#*..}" 'BEGIN { exit !(v >= lo && v <= hi) }'
  else
    awk -v v="$v" -v x="$range" 'BEGIN { d = v - x; exit !(d <= 1e-6 && d >= -1e-6) }'
  fi
}

# The tone client has found jalv's client (and fed it), or something stopped.
client_settled() {
  grep -q '^found' "$work/tone.log" || ! jalv_running || ! kill -0 "$tone_pid" 2>/dev/null
}
jalv_running() { kill -0 "$jalv_pid" 2>/dev/null; }
jalv_crash() { crash_files jalv "$work" "$(command -v "${VORN_JALV:-jalv}")"; }

# sync_plugin [SYMBOL=VALUE ...]: waits until jalv has echoed each value
# typed (it has read them; the echoes are read on descriptor 4, which follows
# jalv's log) and then until two more process cycles have begun (the tone
# client's count in $work/cycles): the plug-in has run a whole block after
# the values reached it. Builtins only while waiting: on a loaded machine
# each program started costs milliseconds, and a switch's press and release
# should reach the plug-in quickly one after the other.
sync_plugin() {
  local deadline=$((SECONDS + watchdog)) pending=("$@") line rest i start now
  while [ ${#pending[@]} -gt 0 ]; do
    if read -r -u 4 line; then
      while [[ $line == "> "* ]]; do line=${line#> }; done
      for i in "${!pending[@]}"; do
        rest=${pending[i]}
        [[ $line =~ ^([a-z0-9_]+)\ =\ (.*)$ ]] && [ "${BASH_REMATCH[1]}" = "${rest%%=*}" ] || continue
        meets "${BASH_REMATCH[2]}" "${rest#*=}" && unset "pending[i]"
      done
      pending=("${pending[@]}")
      continue
    fi
    jalv_running || fail "jalv stopped: $(tail -3 "$work/jalv.log")$(jalv_crash)"
    [ $SECONDS -lt $deadline ] || fail "sync: jalv did not echo ${pending[*]} within ${watchdog} s"
    read -r -t 0.005 -u 5
  done
  read -r start <"$work/cycles" && [ -n "$start" ] || fail "sync: the tone client does not count cycles"
  while read -r now <"$work/cycles" && [ "${now:-0}" -lt $((start + 2)) ]; do
    [ $SECONDS -lt $deadline ] || fail "sync: no JACK cycle within ${watchdog} s (cycles $start, then ${now:-?})"
    read -r -t 0.005 -u 5
  done
}

run_jalv() {
  local jalv=${VORN_JALV:-jalv} jackd=${VORN_JACKD:-jackd}
  need "$jalv" jalv
  need "$jackd" "jackd (jackd2)"
  need stdbuf "stdbuf (coreutils)"
  [ -x "$jack_tone" ] || skip "vorn_jack_tone is not built (it needs libjack-jackd2-dev; scripts/setup.sh installs it)"
  trap stop_all EXIT
  guard_row 105
  export LV2_PATH=$bundle_path
  # Names of this row's own: JACK names client sockets after the client alone,
  # so rows on separate servers at once must not share client names.
  local client="vc$$-plugin" amplitude=0 frequency=440
  [ -n "$tone" ] && frequency=${tone%%:*} amplitude=${tone#*:}
  export JACK_DEFAULT_SERVER="vornkit-case-$$" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1

  # The server, and the tone client, which waits for it and then for jalv's
  # client, whose audio inputs it feeds.
  jack_take_turn 60 "$jack_tone" || skip "the other tests' JACK servers did not leave a turn within 60 s"
  start_jack "$jackd" "$jack_tone" "$work" --name "vc$$-tone" --frequency "$frequency" --amplitude "$amplitude" \
    --client "$client" --cycles "$work/cycles" || skip "the JACK dummy server did not start: $jack_failure"

  # Files the row must make are the ones newer than this mark.
  touch "$work/.started"
  local args=(-n "$client" -x "${for_jalv[@]}")
  [ -n "$state_dir" ] && args+=(-l "$state_dir")
  mkfifo "$work/console" || fail "cannot make the console fifo"
  exec 3<>"$work/console"
  # Line-buffered, so that each answer is in the log when it is printed.
  crash_trace_env "$crash_trace" "$work" jalv
  "${crash_env[@]}" stdbuf -oL -eL "$jalv" "${args[@]}" "$uri" <"$work/console" >"$work/jalv.log" 2>&1 3>&- &
  jalv_pid=$!
  jack_pids+=("$jalv_pid")
  wait_for 60 client_settled
  jalv_running || fail "jalv stopped at start: $(tail -3 "$work/jalv.log")$(jalv_crash)"
  grep -q '^found' "$work/tone.log" || fail "jalv did not start the plug-in: $(tail -1 "$work/tone.log"); $(tail -3 "$work/jalv.log")"
  if [ -n "$tone" ]; then
    grep -q '^connected' "$work/tone.log" || fail "the tone is not connected: $(tail -1 "$work/tone.log")"
  fi

  local c typed=() line
  # jalv's echoes from here on, for "sync".
  exec 4<"$work/jalv.log"
  # A fifo nobody writes to: reading it with a timeout is a sleep that starts
  # no program (sync_plugin polls with it).
  mkfifo "$work/idle" && exec 5<>"$work/idle" || fail "cannot make the idle fifo"
  while read -r -u 4 line; do :; done
  # "sync", "tap SYMBOL SECONDS" and "pause SECONDS" are not typed. "sync"
  # waits until the plug-in has run a whole block with every command before
  # it (a footswitch pressed and released must reach it in different blocks,
  # or it sees only the last value); "tap" presses and releases a switch that
  # way (tap_plugin); "pause" waits that long (a loop's length, never for the
  # plug-in).
  for c in "${commands[@]}"; do
    if [ "$c" = sync ]; then
      sync_plugin "${typed[@]}"
      typed=()
    elif [[ $c =~ ^tap\ ([a-z0-9_]+)\ ([0-9]+(\.[0-9]+)?)$ ]]; then
      tap_plugin "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" "${typed[@]}"
      typed=()
    elif [[ $c =~ ^pause\ ([0-9]+(\.[0-9]+)?)$ ]]; then
      sleep "${BASH_REMATCH[1]}"
    else
      printf '%s\n' "$c" >&3
      [[ $c =~ ^[a-z0-9_]+= ]] && typed+=("$c")
    fi
  done

  # Ask for every control and monitor until each expectation shows (a
  # watchdog, not a timing requirement: the dummy server runs in real time).
  local deadline=$((SECONDS + watchdog)) mark ok e seen=""
  while :; do
    mark=$(wc -l <"$work/jalv.log")
    printf 'controls\nmonitors\n' >&3
    sleep 0.25
    jalv_running || fail "jalv stopped: $(tail -3 "$work/jalv.log")$(jalv_crash)"
    ok=1 seen=""
    for e in "${expects[@]}"; do
      local symbol=${e%%=*} v
      v=$(printed_value "$symbol" "$mark")
      seen+=" $symbol = ${v:-(not printed)} (expected ${e#*=});"
      meets "$v" "${e#*=}" || ok=0
    done
    [ $ok -eq 1 ] && break
    [ $SECONDS -lt $deadline ] || fail "after ${watchdog} s:$seen $(grep -iE 'error|warning' "$work/jalv.log" | tail -2)"
  done

  # End of console input: jalv closes the plug-in and exits.
  exec 3>&-
  stopped() { ! jalv_running; }
  wait_for 10 stopped || fail "jalv did not exit when its console input ended"
  wait "$jalv_pid"
  local rc=$?
  [ $rc -eq 0 ] || fail "jalv exited with $rc: $(tail -3 "$work/jalv.log")$(jalv_crash)"
  # Files the plug-in was to make (checked once jalv has closed it); they are
  # the row's own and removed.
  local pattern f made
  for pattern in "${created[@]}"; do
    pattern=$(expand "$pattern") made=()
    while IFS= read -r f; do
      [ "$f" -nt "$work/.started" ] && made+=("$f")
    done < <(compgen -G "$pattern")
    [ ${#made[@]} -gt 0 ] || fail "no file $pattern was made"
    seen+=" made ${made[*]};"
    rm -f "${made[@]}"
  done
  echo "OK: $row (jalv):${seen:- ran and closed cleanly}"
  exit 0
}

case $host in
  lv2file) run_lv2file ;;
  jalv) run_jalv ;;
esac
