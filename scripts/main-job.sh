#!/usr/bin/env bash
# The main job: a guitar-like clip made by plucked-string synthesis, run
# through the classic amplifier chain (input stage -> tone stack -> power
# stage -> cabinet simulator) in the project's test host, written to
# out/amp-chain.wav, with a summary: levels after each stage, time taken and
# real-time factor. The same chain also runs on the baseline library build
# and with its atom ports unconnected (as some hosts leave them); both must
# match the main result.
#
# Usage: scripts/main-job.sh [--seconds S] [--build-dir DIR] [--out-dir DIR] [--no-install]
# scripts/build.sh calls it after the build; it installs the bundle for the
# current user (~/.lv2/vornkit.lv2) unless --no-install is given.
set -euo pipefail
cd "$(dirname "$0")/.."

clip_seconds=20
build_dir=build
out_dir=out
install=1
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) clip_seconds=$2; shift 2 ;;
    --build-dir) build_dir=$2; shift 2 ;;
    --out-dir) out_dir=$2; shift 2 ;;
    --no-install) install=0; shift ;;
    *) echo "main-job: unknown option $1" >&2; exit 2 ;;
  esac
done

host=$build_dir/bin/vornhost
clip=$build_dir/bin/vorn_amp_clip
bundle=$build_dir/lv2/vornkit.lv2
baseline=$build_dir/lv2-baseline/vornkit.lv2
for f in "$host" "$clip" "$bundle/manifest.ttl" "$baseline/manifest.ttl"; do
  if [ ! -e "$f" ]; then
    echo "main-job: $f is missing; build first (scripts/build.sh)" >&2
    exit 2
  fi
done

if [ "$install" = 1 ]; then
  cmake --build "$build_dir" --target install-user > /dev/null
  echo "Installed the bundle to $HOME/.lv2/vornkit.lv2"
fi

mkdir -p "$out_dir"
input=$out_dir/pluck.wav
output=$out_dir/amp-chain.wav
"$clip" pluck "$input" --seconds "$clip_seconds" --rate 48000

# The chain, in signal order: URI and settings per stage. Stages whose plug-in
# is not in the bundle yet are left out and named in the summary.
base=https://vornkit.org/plugins
declare -a names=("input stage" "tone stack" "power stage" "cabinet simulator")
declare -a uris=("$base/vorn-input_stage" "$base/vorn-tone-stack" "$base/vorn-power-stage-2" "$base/vorn-cab-sim")
# A crunchy rhythm sound: the gate just above the clip's noise floor, the
# tone stack's loss made up, two tube-and-arctangent sections with some sag,
# and a cabinet that rolls off below 80 Hz and above 5 kHz.
declare -a settings=(
  "--set gate_threshold=-70"
  "--set bass=0.6 --set mid=0.5 --set treble=0.6 --set gain=6"
  "--set gain_1=0.55 --set shape_1=1 --set bias_1=0.1 --set lo_cut_1=80
   --set enable_2=1 --set gain_2=0.3 --set hi_cut_2=7000
   --set sag_a=0.3 --set sag_b=0.3 --set master=-6"
  "--set low_cut=80 --set high_cut=5000 --set shelf_cut=4 --set shelf_frequency=3000
   --set comb_depth=0.3 --set comb_frequency=2500"
)
available=$("$host" --list --bundle "$bundle")
chain=()
present=()
missing=()
for i in "${!uris[@]}"; do
  if grep -qx "${uris[$i]}" <<< "$available"; then
    # shellcheck disable=SC2206
    chain+=(--plugin "${uris[$i]}" ${settings[$i]})
    present+=("${names[$i]}")
  else
    missing+=("${names[$i]}")
  fi
done
if [ ${#present[@]} -eq 0 ]; then
  echo "main-job: none of the chain's plug-ins is in $bundle" >&2
  exit 1
fi

now() { date +%s.%N; }
start=$(now)
levels=$("$host" --bundle "$bundle" "${chain[@]}" --in "$input" --out "$output" --block 256 --levels)
end=$(now)
"$host" --bundle "$baseline" "${chain[@]}" --in "$input" --out "$out_dir/amp-chain-baseline.wav" --block 256 > /dev/null
"$host" --bundle "$bundle" "${chain[@]}" --in "$input" --out "$out_dir/amp-chain-no-atoms.wav" --block 256 \
  --null-atoms > /dev/null

echo
echo "Amplifier chain: $(IFS=,; echo "${present[*]}" | sed 's/,/ -> /g')"
if [ ${#missing[@]} -gt 0 ]; then
  echo "Not in the bundle yet, left out: $(IFS=,; echo "${missing[*]}" | sed 's/,/, /g')"
fi
echo "Levels:"
sed 's/^/  /' <<< "$levels"
awk -v s="$start" -v e="$end" -v clip="$clip_seconds" 'BEGIN {
  t = e - s; printf "Time: %.2f s for %.1f s of audio at 48 kHz (with loading): %.0f x real time\n", t, clip, clip / t }'
echo -n "Result: "; "$clip" check "$output"
echo -n "Baseline build against the main build: "; "$clip" compare "$output" "$out_dir/amp-chain-baseline.wav"
echo -n "Atom ports unconnected against connected: "; "$clip" compare "$output" "$out_dir/amp-chain-no-atoms.wav"
echo "Listen to $output (the dry clip is $input)."
