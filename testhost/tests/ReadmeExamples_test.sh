#!/usr/bin/env bash
# The README's example files against the repository's copies: a fenced block
# right after a "<!-- file: PATH -->" line must equal PATH, and every state
# folder's state.ttl under docs/state-examples/ must be shown. The real-host
# case tables load those folders in jalv and lv2file (rows readme_state and
# readme_preset), so the README shows what the tests run.
#
#   ReadmeExamples_test.sh README.md REPOSITORY
set -uo pipefail

readme=$1 repo=$2
fail=0 shown=()
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

# Each marked block into a file of its own, named by its index; its path in a list.
awk -v out="$work" '
  /^<!-- file: [^ ]+ -->$/ { path = $3; next }
  path != "" && /^```/ && !inside { inside = 1; ++n; print path > (out "/paths"); block = out "/" n; printf "" > block; next }
  inside && /^```/ { inside = 0; path = ""; close(block); next }
  inside { print > block; next }
  path != "" && !/^[[:space:]]*$/ { path = "" }' "$readme"

n=0
while IFS= read -r path; do
  n=$((n + 1))
  shown+=("$path")
  if [ ! -f "$repo/$path" ]; then
    echo "FAIL: the README shows $path, which does not exist"; fail=1
  elif ! diff -u "$repo/$path" "$work/$n" >"$work/diff"; then
    echo "FAIL: the README's $path differs from the file:"; cat "$work/diff"; fail=1
  fi
done < <(cat "$work/paths" 2>/dev/null)

found=0
for state in "$repo"/docs/state-examples/*/state.ttl; do
  [ -f "$state" ] || continue
  found=$((found + 1))
  rel=${state#"$repo"/}
  printf '%s\n' "${shown[@]}" | grep -qxF "$rel" || { echo "FAIL: the README does not show $rel"; fail=1; }
done
[ $found -gt 0 ] || { echo "FAIL: no state folder in $repo/docs/state-examples"; fail=1; }
[ $fail -eq 0 ] && echo "OK: the README shows its ${#shown[@]} example files as they are"
exit $fail
