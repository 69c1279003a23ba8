#!/usr/bin/env bash
# Our effects and power amp beside the cheapest Debian peer of the same kind, as
# lv2file runs them at default settings: CPU time per sample frame (task-clock
# of the whole lv2file run, a pass-through amp's run subtracted), in one run
# pinned to one core, the rounds interleaved so that load that comes and goes
# hits every plug-in alike. Prints the medians over the rounds and, for each
# pair, ours / peer.
#
#   effects-peers.sh BUILD_DIR [CORE (6)] [ROUNDS (4)]
#   Environment: BLOCK (256), REPS (runs per measurement, 3), VORN_BUNDLE
#   (another build's vornkit.lv2), BEFORE_BUNDLE (an older vornkit.lv2, copied
#   out of its build tree: measured in the same rounds and printed beside ours
#   as "before"), SCRATCH (/tmp/effects-peers: the input files).
#
# Peers run when installed; this script never installs anything and skips a
# missing peer with the package to install by hand, e.g.
#   apt-get install lv2-examples zam-plugins swh-lv2 calf-plugins guitarix-lv2 dpf-plugins-lv2
# (lv2-examples gives the pass-through amp, eg-amp, without which nothing can
# be subtracted). Needs lv2file, lv2info, lv2ls, perf and taskset, and sox
# the first time (for the input files).
set -uo pipefail

build=$(cd "${1:?usage: effects-peers.sh BUILD_DIR [CORE] [ROUNDS]}" && pwd)
core=${2:-6} rounds=${3:-4}
BLOCK=${BLOCK:-256} REPS=${REPS:-3}
bundle=${VORN_BUNDLE:-$build/lv2/vornkit.lv2}
dir=${SCRATCH:-/tmp/effects-peers}
for tool in lv2file lv2info lv2ls perf taskset; do
  command -v $tool >/dev/null || { echo "needs $tool (apt-get install lv2file lilv-utils linux-perf)" >&2; exit 2; }
done
[ -d "$bundle" ] || { echo "no Vornkit bundle at $bundle (build the tree first)" >&2; exit 2; }
LV2_PATH="$(dirname "$bundle"):/usr/lib/lv2:/usr/local/lib/lv2"
export LV2_PATH
before=${BEFORE_BUNDLE:-}
if [ -n "$before" ]; then
  [ -d "$before" ] || { echo "no bundle at BEFORE_BUNDLE=$before" >&2; exit 2; }
  before_path="$(cd "$(dirname "$before")" && pwd):/usr/lib/lv2:/usr/local/lib/lv2"
fi
amp=http://lv2plug.in/plugins/eg-amp
lv2info "$amp" >/dev/null 2>&1 ||
  { echo "the pass-through amp eg-amp is missing (apt-get install lv2-examples); without it nothing can be subtracted" >&2; exit 2; }

base=$(sed -n 's/.*<\(.*\)\/plugins\/vorn-volume>.*/\1/p' "$bundle"/*.ttl | head -1)
[ -n "$base" ] || { echo "cannot find our plug-ins' URIs in $bundle" >&2; exit 2; }

# ours (path under <base>/plugins/) | peer label | peer URI (extended regular
# expression over lv2ls) | Debian package
pairs=(
  "vorn-graphiceq|ZamGEQ31|^urn:zamaudio:ZamGEQ31$|zam-plugins"
  "vorn-flanger|SwhDjFlanger|swh-plugins/djFlanger$|swh-lv2"
  "vorn-flanger-stereo|CalfFlanger|calf\.sourceforge\.net/plugins/Flanger$|calf-plugins"
  "vorn-chorus|SwhMultivoiceChorus|swh-plugins/multivoiceChorus$|swh-lv2"
  "vorn-phaser|SwhLfoPhaser|swh-plugins/lfoPhaser$|swh-lv2"
  "vorn-freeverb|GxReverbStereo|gx_reverb_stereo#_reverb_stereo$|guitarix-lv2"
  "vorn-freeverb|MaFreeverb|distrho\.sf\.net/plugins/MaFreeverb$|dpf-plugins-lv2"
  "vorn-tuner|GxTuner|gxtuner#tuner$|guitarix-lv2"
  "vorn-power-stage-2|GxMetalAmp|gxmetal_amp#metal_amp$|guitarix-lv2"
  "vorn-three-band-eq|ZamEQ2|^urn:zamaudio:ZamEQ2$|zam-plugins"
  "vorn-tremolo|GxSwitchedTremolo|switched_tremolo|guitarix-lv2"
)

# Input: 6.5 s of plucked notes and a strummed chord, repeated to 65 s, mono
# and a stereo copy (deterministic).
mkdir -p "$dir"
mono=$dir/guitar48k-65s.wav stereo=$dir/guitar48k-65s-stereo.wav
if [ ! -f "$stereo" ]; then
  command -v sox >/dev/null || { echo "needs sox to write the input files (apt-get install sox)" >&2; exit 2; }
  if ! sox -R \
    "|sox -R -r 48000 -n -p synth 0.5 pluck E2 fade 0 0.5 0.05" \
    "|sox -R -r 48000 -n -p synth 0.5 pluck G2 fade 0 0.5 0.05" \
    "|sox -R -r 48000 -n -p synth 0.5 pluck A2 fade 0 0.5 0.05" \
    "|sox -R -r 48000 -n -p synth 1.0 pluck B2 fade 0 1.0 0.1" \
    "|sox -R -r 48000 -n -p synth 4 pluck E2 pluck B2 pluck E3 pluck G#3 pluck B3 pluck E4 delay 0 .03 .06 .09 .12 .15 remix - fade 0 4 1" \
    -c 1 -b 32 -e floating-point "$dir/guitar48k.wav" norm -6 ||
    ! sox "$dir/guitar48k.wav" "$mono" repeat 9 || ! sox "$mono" -c 2 "$stereo" remix 1 1; then
    rm -f "$stereo"
    echo "could not write the input files" >&2
    exit 2
  fi
fi
frames=3120000
ln -sf /dev/null "$dir/null.wav"  # lv2file wants a .wav name; /dev/null keeps disk writes out

# Audio inputs of a plug-in (1 or 2), from lv2info.
inputs() {
  lv2info "$1" 2>/dev/null | awk '
    /^\tPort [0-9]+:/ { if (a && i) n++; a = i = 0 }
    /#AudioPort/ { a = 1 }
    /#InputPort/ { i = 1 }
    END { if (a && i) n++; print (n >= 2 ? 2 : 1) }'
}
# Median task-clock milliseconds of REPS runs: measure URI [CHANNELS]
# (the plug-in's own audio inputs unless given).
measure() {
  local uri=$1 channels=${2:-$(inputs "$1")} in=$mono
  [ "$channels" = 2 ] && in=$stereo
  LV2_PATH=${path_override:-$LV2_PATH} perf stat -x, -e task-clock -r "$REPS" taskset -c "$core" lv2file --ignore-clipping -b "$BLOCK" \
    -i "$in" -o "$dir/null.wav" "$uri" 2>&1 >/dev/null | awk -F, '/task-clock/ { print $1 }'
}

# The plug-ins that run: ours always, each peer when lv2ls knows it.
declare -A uri_of
labels=()
add() {
  [ -n "${uri_of[$1]:-}" ] && return
  uri_of[$1]=$2
  labels+=("$1")
}
installed=$(lv2ls 2>/dev/null)
rows=()
for pair in "${pairs[@]}"; do
  IFS='|' read -r ours peer pattern package <<<"$pair"
  add "$ours" "$base/plugins/$ours"
  [ -n "$before" ] && add "before:$ours" "$base/plugins/$ours"
  peer_uri=$(grep -E -m1 -- "$pattern" <<<"$installed")
  if [ -z "$peer_uri" ]; then
    echo "skipped: $peer is not installed (apt-get install $package by hand to compare it)" >&2
    rows+=("$ours|$peer|")
    continue
  fi
  add "$peer" "$peer_uri"
  rows+=("$ours|$peer|$peer_uri")
done
add eg-amp-mono "$amp"
add eg-amp-stereo "$amp"

echo "# lv2file block $BLOCK, 48 kHz, defaults, pinned to core $core, $rounds rounds of $REPS runs; $(uptime | sed 's/.*load/load/')"
declare -A times
for ((round = 1; round <= rounds; round++)); do
  for label in "${labels[@]}"; do
    case $label in
      eg-amp-mono) t=$(measure "$amp" 1) ;;
      eg-amp-stereo) t=$(measure "$amp" 2) ;;
      before:*) t=$(path_override=$before_path measure "${uri_of[$label]}") ;;
      *) t=$(measure "${uri_of[$label]}") ;;
    esac
    [ -n "$t" ] || { echo "$label did not run in lv2file (round $round)" >&2; t=nan; }
    times[$label]+="$t "
  done
done

median() { tr ' ' '\n' <<<"$1" | grep -v -e '^$' -e nan | sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
# Net ns per sample frame of a label (its median less the pass-through amp's).
net() {
  local uri=${uri_of[$1]} t b
  t=$(median "${times[$1]}")
  [ -n "$t" ] || return
  if [ "$(inputs "$uri")" = 2 ]; then b=$(median "${times[eg-amp-stereo]}"); else b=$(median "${times[eg-amp-mono]}"); fi
  awk -v t="$t" -v b="$b" -v n=$frames 'BEGIN { printf "%.1f", (t - b) * 1e6 / n }'
}

ratio() { awk -v o="$1" -v p="$2" 'BEGIN { if (o != "" && p > 0) printf "%.2f", o / p; else print "-" }'; }
if [ -n "$before" ]; then
  printf "%-20s %10s %10s   %-20s %10s %8s %8s\n" ours "before" "ns/sample" peer "ns/sample" "before/p" "ratio"
else
  printf "%-20s %10s   %-20s %10s %8s\n" ours "ns/sample" peer "ns/sample" "ratio"
fi
for row in "${rows[@]}"; do
  IFS='|' read -r ours peer peer_uri <<<"$row"
  o=$(net "$ours") b=
  [ -n "$before" ] && b=$(net "before:$ours")
  p= r=skipped rb=skipped
  if [ -n "$peer_uri" ]; then
    p=$(net "$peer")
    r=$(ratio "$o" "$p") rb=$(ratio "$b" "$p")
  fi
  if [ -n "$before" ]; then
    printf "%-20s %10s %10s   %-20s %10s %8s %8s\n" "${ours#vorn-}" "${b:--}" "${o:--}" "$peer" "${p:--}" "$rb" "$r"
  else
    printf "%-20s %10s   %-20s %10s %8s\n" "${ours#vorn-}" "${o:--}" "$peer" "${p:--}" "$r"
  fi
done
echo "# $(uptime | sed 's/.*load/load/')"
