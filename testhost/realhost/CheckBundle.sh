#!/usr/bin/env bash
# Real-host checks of an installed bundle with Debian's own LV2 tools.
#
#   CheckBundle.sh CHECK BUNDLE_DIR PLUGIN_LIST VORNHOST WORK_DIR
#
# CHECK is one of:
#   lv2ls     every plug-in of the list is discovered (and nothing else)
#   lv2info   each plug-in is described with exactly its number of ports and its maintainer, without errors
#   validate  the Turtle validates against the LV2 schemas in /usr/lib/lv2 (sord_validate)
#   lv2bench  each plug-in runs in lv2bench without a crash
#   lv2file   each plug-in processes a short file in lv2file; the output is finite
#   ffmpeg    each plug-in processes a short file in ffmpeg's lv2 filter; the output is finite
#   gstreamer GStreamer's lv2 element offers every plug-in (and nothing else) with its audio inputs
#             and outputs as channels of its two pads, and each processes a short file in
#             gst-launch-1.0, its toggles that default to on set (GStreamer starts them off); the
#             output is finite. A plug-in with fewer inputs than outputs is only noted when
#             GStreamer cannot link it
#   vornhost  each plug-in processes a short file in vornhost with patch:Get of everything and
#             every output filled with NaN before each run: every block's output must be finite
# PLUGIN_LIST is the generator's plugins.tsv (URI, Turtle file, ports, audio in,
# audio out, control in, atom ports, state, name). Exit 77 (skipped) when the bundle
# has no plug-ins yet or a tool is missing.
set -uo pipefail

check=$1 bundle=$2 list=$3 vornhost=$4 work=$5
skip() { echo "SKIPPED: $*"; exit 77; }
fail=0
bad() { echo "FAIL: $*"; fail=1; }

if [ ! -s "$list" ] && [ "$check" != validate ]; then
  skip "no plug-ins in $(basename "$bundle") yet ($list is empty)"
fi
[ -d "$bundle" ] || { echo "FAIL: bundle folder $bundle is missing"; exit 1; }
export LV2_PATH=$(dirname "$bundle")
rm -rf "$work" && mkdir -p "$work"

need() { command -v "$1" >/dev/null || skip "$1 is not installed (scripts/setup.sh installs it)"; }

# A short test file with as many channels as the plug-in has audio inputs.
test_wav() {
  local channels=$1 out=$2
  [ "$channels" -ge 1 ] || channels=1
  "$vornhost" --make-test-wav "$out" --channels "$channels" --seconds 0.5 --rate 48000 >/dev/null
}

# GStreamer's element for a URI: the URI without its scheme, every other
# character that is not a letter or digit turned into "-".
gst_element() {
  local e=${1#*://}
  echo "${e//[^A-Za-z0-9]/-}"
}

# The channel count of an element's SINK or SRC pad template, as
# gst-inspect-1.0 shows it.
gst_pad_channels() {
  awk -v pad="$2" '$1 == pad && $2 == "template:" { inside = 1; next }
                   inside && $1 == "channels:" { print $2; exit }
                   inside && /template:/ { inside = 0 }' "$1"
}

# GStreamer starts every toggle at false, whatever the Turtle's default: the
# toggles that default to on, as gst-launch-1.0 settings ("tails=true").
gst_toggles_on() {
  awk '/^\t\]/ { if (tog && def != 0 && sym != "") { gsub(/_/, "-", sym); print sym "=true" } }
       /lv2:port \[$|\] , \[$/ { sym = ""; def = 0; tog = 0 }
       /lv2:symbol/ { sym = $2; gsub(/"/, "", sym) }
       /lv2:default/ { def = $2 + 0 }
       /lv2:portProperty.*lv2:toggled/ { tog = 1 }' "$1"
}

while IFS=$'\t' read -r uri ttl ports ain aout cin atoms state label; do
  [ -n "$uri" ] || continue
  name=${ttl%.ttl}
  case $check in
    lv2ls)
      need lv2ls
      lv2ls | grep -qxF "$uri" || bad "lv2ls does not list $uri" ;;
    lv2info)
      need lv2info
      lv2info "$uri" >"$work/$name.info" 2>"$work/$name.err"
      got=$(grep -cE '^[[:space:]]*Port [0-9]+:' "$work/$name.info")
      [ "$got" = "$ports" ] || bad "$uri: lv2info shows $got ports, the description has $ports"
      grep -qE '^[[:space:]]*Author:[[:space:]]+[^[:space:]]' "$work/$name.info" || bad "$uri: lv2info shows no maintainer"
      if grep -qi error "$work/$name.err"; then bad "$uri: lv2info reports: $(cat "$work/$name.err")"; fi ;;
    lv2bench)
      need lv2bench
      out=$(lv2bench -b 256 -n 24000 "$uri" 2>&1); rc=$?
      [ $rc -eq 0 ] || bad "$uri: lv2bench exited with $rc: $out"
      echo "$out" | grep -qF "$uri" || bad "$uri: lv2bench did not run it: $out"
      echo "$out" | grep -qi skipping && bad "$uri: lv2bench skipped it: $out" ;;
    lv2file)
      need lv2file
      test_wav "$ain" "$work/$name-in.wav"
      if ! lv2file -b 256 -i "$work/$name-in.wav" -o "$work/$name-out.wav" "$uri" >"$work/$name.log" 2>&1; then
        bad "$uri: lv2file failed: $(tail -3 "$work/$name.log")"
      elif ! "$vornhost" --wav-info "$work/$name-out.wav"; then
        bad "$uri: lv2file output is not finite"
      fi ;;
    ffmpeg)
      need ffmpeg
      test_wav "$ain" "$work/$name-in.wav"
      escaped=${uri//:/\\\\:}
      if ! ffmpeg -nostdin -hide_banner -loglevel error -y -i "$work/$name-in.wav" -af "lv2=p=$escaped" \
             -c:a pcm_f32le "$work/$name-out.wav" >"$work/$name.log" 2>&1; then
        bad "$uri: ffmpeg failed: $(tail -3 "$work/$name.log")"
      elif ! "$vornhost" --wav-info "$work/$name-out.wav"; then
        bad "$uri: ffmpeg output is not finite"
      fi ;;
    gstreamer)
      need gst-inspect-1.0
      need gst-launch-1.0
      export GST_REGISTRY=$work/gst-registry.bin
      gst-inspect-1.0 lv2 >/dev/null 2>&1 || skip "GStreamer's lv2 element is not installed (gstreamer1.0-plugins-bad)"
      element=$(gst_element "$uri")
      if ! gst-inspect-1.0 "$element" >"$work/$name.inspect" 2>&1; then
        bad "$uri: GStreamer does not offer it (no element $element)"
        continue
      fi
      # One pad per port group, as many channels as the group has ports.
      sink=$(gst_pad_channels "$work/$name.inspect" SINK) src=$(gst_pad_channels "$work/$name.inspect" SRC)
      if [ "$sink" != "$ain" ] || [ "$src" != "$aout" ]; then
        bad "$uri: GStreamer wraps it with $sink input and $src output channels, the description has $ain and $aout"
        continue
      fi
      test_wav "$ain" "$work/$name-in.wav"
      mapfile -t on < <(gst_toggles_on "$bundle/$ttl")
      if ! gst-launch-1.0 -q filesrc location="$work/$name-in.wav" ! wavparse ! audioconvert ! "$element" "${on[@]}" \
             ! audioconvert ! audio/x-raw,format=F32LE ! wavenc ! filesink location="$work/$name-out.wav" \
             >"$work/$name.log" 2>&1; then
        # Its element is an in-place filter that gives its output the caps of
        # its input: with fewer input than output channels (a mono-in,
        # stereo-out plug-in) no pipeline can link it, whatever the Turtle.
        if [ "$ain" != "$aout" ] && grep -q "could not link" "$work/$name.log"; then
          echo "NOTE: $uri: offered with $ain input and $aout output channels; GStreamer cannot link it"
        else
          bad "$uri: gst-launch-1.0 failed: $(tail -3 "$work/$name.log")"
        fi
      elif ! "$vornhost" --wav-info "$work/$name-out.wav"; then
        bad "$uri: GStreamer output is not finite"
      fi ;;
    vornhost)
      test_wav "$ain" "$work/$name-in.wav"
      get=()
      [ "$atoms" -gt 0 ] && get=(--patch-get "")
      if ! "$vornhost" --bundle "$bundle" --plugin "$uri" "${get[@]}" --in "$work/$name-in.wav" \
             --out "$work/$name-out.wav" --varying-blocks 512 --nan-fill --notify "$work/$name.notify" --levels \
             >"$work/$name.log" 2>&1; then
        bad "$uri: vornhost failed: $(tail -3 "$work/$name.log")"
      fi ;;
    validate)
      ;;
    *) echo "unknown check $check"; exit 2 ;;
  esac
done < <(cat "$list" 2>/dev/null)

if [ "$check" = lv2ls ]; then
  listed=$(grep -c . "$list")
  found=$(lv2ls | grep -c .)
  [ "$found" = "$listed" ] || bad "lv2ls finds $found plug-ins in $(dirname "$bundle"), the bundle describes $listed: $(lv2ls | tr '\n' ' ')"
fi

if [ "$check" = gstreamer ]; then
  listed=$(grep -c . "$list")
  found=$(gst-inspect-1.0 lv2 2>/dev/null | grep -c "^  [a-z0-9-]*: ")
  [ "$found" = "$listed" ] || bad "GStreamer offers $found plug-ins of $(dirname "$bundle"), the bundle describes $listed"
fi

if [ "$check" = validate ]; then
  need sord_validate
  if command -v dpkg >/dev/null && dpkg -L lv2-dev >/dev/null 2>&1; then
    mapfile -t schemas < <(dpkg -L lv2-dev | grep '\.ttl$')
  else
    mapfile -t schemas < <(find /usr/lib/lv2 -name '*.ttl')
  fi
  [ ${#schemas[@]} -gt 0 ] || skip "no LV2 schemas found (lv2-dev)"
  out=$(sord_validate -l "${schemas[@]}" "$bundle"/*.ttl 2>&1); rc=$?
  echo "$out" | tail -5
  [ $rc -eq 0 ] || bad "sord_validate found errors in $bundle"
fi

[ $fail -eq 0 ] && echo "OK: $check on $(basename "$(dirname "$bundle")")/$(basename "$bundle")"
exit $fail
