#!/usr/bin/env bash
# The stereo convolution reverb beside other Linux convolvers, as a host runs
# them: each plug-in alone in jalv on a JACK dummy server (48 kHz, period 64),
# fed a tone, with a 2 s and a 10 s stereo impulse (decaying noise, written
# here as 24-bit WAV files). For each it prints the whole jalv process's CPU time per sample
# (from /proc, over the run) and its resident memory at the end. Every
# process is pinned to one core, so the figures of one run compare.
#
# Peers run when installed (this script never installs anything):
#   zero-latency IR convolver  http://gareus.org/oss/lv2/zeroconvolv#CfgStereo (buffered off)
#   impulse reverb             http://lsp-plug.in/plugins/lv2/impulse_reverb_stereo (file 0)
#
#   convolution-peers.sh BUILD_DIR [SECONDS_PER_RUN (30)] [CORE (7)] [ROUNDS (1)]
#
# VORN_BUNDLE names another build's bundle folder (to compare two builds,
# VORN_BUNDLE_BEFORE adds a row for a second one).
#
# ROUNDS > 1 repeats the whole table, interleaved, so that load that comes
# and goes hits every plug-in alike. Needs jalv, jackd (jackd2), python3 and the
# built bundle and vorn_jack_tone. Run it as a user that may use real-time
# priorities (the reverb's engine threads ask for them).
set -uo pipefail

build=$(cd "${1:?usage: convolution-peers.sh BUILD_DIR [SECONDS] [CORE] [ROUNDS]}" && pwd)
seconds=${2:-30} core=${3:-7} rounds=${4:-1}
rate=48000 period=64
tone=$build/bin/vorn_jack_tone
bundle=${VORN_BUNDLE:-$build/lv2/vornkit.lv2}
for tool in jalv jackd python3 taskset lv2info; do
  command -v $tool >/dev/null || { echo "needs $tool" >&2; exit 2; }
done
[ -x "$tone" ] || { echo "needs $tone (build the tree first)" >&2; exit 2; }
[ -d "$bundle" ] || { echo "no Vornkit bundle under $build" >&2; exit 2; }

work=$(mktemp -d /tmp/convolution-peers.XXXXXX)
export JACK_DEFAULT_SERVER="convpeers-$$" JACK_NO_AUDIO_RESERVATION=1 JACK_NO_START_SERVER=1
system_lv2=/usr/lib/lv2:/usr/local/lib/lv2
export LV2_PATH="$(dirname "$bundle"):$system_lv2"
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null && sleep 0.3
    kill -9 "${pids[i]}" 2>/dev/null
  done
  rm -f /dev/shm/jack_sem.*_"$JACK_DEFAULT_SERVER"_*
  rm -rf "$work"
}
trap cleanup EXIT

# Stereo impulses: independent noise per channel, decaying by 60 dB over the length.
for len in 2 10; do
  python3 - "$work/ir$len.wav" $len $rate <<'EOF' || { echo "could not write the impulse" >&2; exit 2; }
import random, struct, sys, wave
path, seconds, rate = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
frames = int(seconds * rate)
random.seed(1)
data = bytearray()
for i in range(frames):
    level = 0.5 * 10 ** (-3.0 * i / frames)  # -60 dB at the end
    for channel in range(2):
        v = int(max(-1.0, min(1.0, random.gauss(0.0, 0.3) * level)) * 8388607)
        data += struct.pack('<i', v)[:3]
with wave.open(path, 'wb') as f:
    f.setnchannels(2)
    f.setsampwidth(3)
    f.setframerate(rate)
    f.writeframes(bytes(data))
EOF
done

ours=$(sed -n 's/.*<\([^>]*vorn-convolution-reverb-stereo\)>.*/\1/p' "$bundle"/*.ttl | head -1)
[ -n "$ours" ] || ours="$(sed -n 's/^#define VORN_URI_BASE "\(.*\)"/\1/p' "$build"/framework/*.h 2>/dev/null | head -1)/plugins/vorn-convolution-reverb-stereo"
base=${ours%/plugins/vorn-convolution-reverb-stereo}
zero=http://gareus.org/oss/lv2/zeroconvolv#CfgStereo
impulse=http://lsp-plug.in/plugins/lv2/impulse_reverb_stereo
have() { lv2info "$1" >/dev/null 2>&1; }

# A preset folder that jalv -l restores: the impulse property and port values.
# make_state DIR URI PROPERTY FILE [SYMBOL=VALUE ...]
make_state() {
  local dir=$1 uri=$2 property=$3 file=$4 ports="" p
  shift 4
  for p in "$@"; do ports+="  lv2:port [ lv2:symbol \"${p%%=*}\" ; pset:value ${p#*=} ] ;"$'\n'; done
  mkdir -p "$dir"
  cat >"$dir/manifest.ttl" <<EOF
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
<state.ttl> a pset:Preset ; lv2:appliesTo <$uri> .
EOF
  cat >"$dir/state.ttl" <<EOF
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
<> a pset:Preset ;
  lv2:appliesTo <$uri> ;
$ports  state:state [ <$property> <file://$file> ] .
EOF
}

jackd_pid=""
start_server() {
  taskset -c "$core" jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r $rate -p $period >"$work/jackd.log" 2>&1 &
  jackd_pid=$!
  pids+=("$jackd_pid")
  local i
  for ((i = 0; i < 100; i++)); do
    grep -q "Using" "$work/jackd.log" 2>/dev/null && sleep 0.5 && return 0
    sleep 0.1
  done
  sleep 1
}

cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null; }
rss_mb() { awk '/^VmRSS:/ { printf "%.0f", $2 / 1024 }' "/proc/$1/status" 2>/dev/null; }

# run NAME URI STATE_DIR LV2_PATH: prints "ns/sample MB", or "- -" when it did not run.
run() {
  local name=$1 uri=$2 state=$3 path=$4 client="cp$$-$1" hz
  hz=$(getconf CLK_TCK)
  mkfifo "$work/$name.in"
  sleep $((seconds + 60)) >"$work/$name.in" &
  local holder=$!
  pids+=("$holder")
  taskset -c "$core" "$tone" --name "cp$$-tone-$name" --frequency 220 --amplitude 0.3 --client "$client" \
    --timeout 30 >"$work/$name.tone.log" 2>&1 &
  local tone_pid=$!
  pids+=("$tone_pid")
  LV2_PATH=$path taskset -c "$core" jalv -n "$client" -l "$state" "$uri" <"$work/$name.in" >"$work/$name.log" 2>&1 &
  local jalv=$!
  pids+=("$jalv")
  # Settled: the impulse is loaded and the engine runs (a few seconds for 10 s).
  sleep 8
  if ! kill -0 $jalv 2>/dev/null; then
    echo "- -"
    echo "$name: jalv stopped: $(tail -2 "$work/$name.log" | tr '\n' ' ')" >&2
    return
  fi
  local t0 t1
  t0=$(cpu_ticks $jalv)
  sleep "$seconds"
  t1=$(cpu_ticks $jalv)
  local mb
  mb=$(rss_mb $jalv)
  kill "$holder" 2>/dev/null
  kill "$jalv" "$tone_pid" 2>/dev/null
  wait "$jalv" 2>/dev/null
  wait "$tone_pid" 2>/dev/null
  awk -v t=$((t1 - t0)) -v hz="$hz" -v s="$seconds" -v r=$rate -v mb="$mb" \
    'BEGIN { printf "%.0f %s\n", t / hz / (s * r) * 1e9, mb }'
  rm -f "$work/$name.in"
}

start_server
echo "# jalv, JACK dummy ${rate} Hz period ${period}, pinned to core $core, ${seconds} s per run; $(uptime | sed 's/.*load/load/')"
printf "%-6s %-5s %-34s %12s %8s\n" round ir plugin "ns/sample" "RSS MB"
for ((round = 1; round <= rounds; round++)); do
  for len in 2 10; do
    file="$work/ir$len.wav"
    make_state "$work/s-ours-$len" "$ours" "$base/plugins/vorn-impulse#impulseFile" "$file" dry=-40 wet=0
    plugins=("vornkit-stereo-reverb|$ours|$work/s-ours-$len|$LV2_PATH")
    [ -n "${VORN_BUNDLE_BEFORE:-}" ] &&
      plugins=("vornkit-before|$ours|$work/s-ours-$len|$(dirname "$VORN_BUNDLE_BEFORE"):$system_lv2" "${plugins[@]}")
    if have "$zero"; then
      make_state "$work/s-zero-$len" "$zero" "http://gareus.org/oss/lv2/zeroconvolv#ir" "$file" buffered=0
      plugins+=("zero-latency-convolver|$zero|$work/s-zero-$len|$LV2_PATH")
    fi
    if have "$impulse"; then
      make_state "$work/s-imp-$len" "$impulse" "http://lsp-plug.in//ports#ifn0" "$file"
      plugins+=("impulse-reverb|$impulse|$work/s-imp-$len|$LV2_PATH")
    fi
    for entry in "${plugins[@]}"; do
      IFS='|' read -r name uri state path <<<"$entry"
      read -r ns mb < <(run "$name-$len-$round" "$uri" "$state" "$path")
      printf "%-6s %-5s %-34s %12s %8s\n" "$round" "${len}s" "$name" "$ns" "$mb"
    done
  done
done
echo "# $(uptime | sed 's/.*load/load/')"
