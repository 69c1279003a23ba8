#!/usr/bin/env bash
# The README's plug-in catalogue against the port tables: one row per plug-in
# of the generator's plugins.tsv, with its name, its URI and its audio inputs
# and outputs as the table has them, and no row for anything else.
#
#   ReadmeCatalogue_test.sh README.md PLUGIN_LIST
#
# Catalogue rows are the table lines between "<!-- catalogue -->" and
# "<!-- /catalogue -->": | Name | `URI` | what it does | IN / OUT | files |
set -uo pipefail

readme=$1 list=$2
fail=0
bad() { echo "FAIL: $*"; fail=1; }

[ -s "$list" ] || { echo "FAIL: $list is empty or missing"; exit 1; }

# name<TAB>uri<TAB>in<TAB>out of each catalogue row.
rows=$(awk '
  /<!-- catalogue -->/ { inside = 1; next }
  /<!-- \/catalogue -->/ { inside = 0 }
  inside && /^\|/ {
    n = split($0, f, "|")
    for (i = 1; i <= n; ++i) { gsub(/^[ \t]+|[ \t]+$/, "", f[i]) }
    uri = f[3]; gsub(/`/, "", uri)
    if (uri !~ /^https?:\/\//) next
    io = f[5]; gsub(/ /, "", io); split(io, a, "/")
    printf "%s\t%s\t%s\t%s\n", f[2], uri, a[1], a[2]
  }' "$readme")
[ -n "$rows" ] || { echo "FAIL: $readme has no catalogue rows"; exit 1; }

while IFS=$'\t' read -r uri ttl ports ain aout cin atoms state name; do
  [ -n "$uri" ] || continue
  row=$(awk -F'\t' -v u="$uri" '$2 == u' <<<"$rows")
  if [ -z "$row" ]; then
    bad "$uri ($name) is missing from the catalogue"
    continue
  fi
  [ "$(grep -c . <<<"$row")" = 1 ] || bad "$uri has more than one catalogue row"
  IFS=$'\t' read -r rname _ rin rout <<<"$(head -1 <<<"$row")"
  [ "$rname" = "$name" ] || bad "$uri is named \"$rname\" in the catalogue, \"$name\" in its port table"
  [ "$rin/$rout" = "$ain/$aout" ] || bad "$uri: the catalogue gives $rin / $rout audio ports, the table $ain / $aout"
done <"$list"

while IFS=$'\t' read -r rname ruri _; do
  awk -F'\t' -v u="$ruri" '$1 == u { found = 1 } END { exit !found }' "$list" ||
    bad "the catalogue row \"$rname\" names $ruri, which no port table has"
done <<<"$rows"

[ $fail -eq 0 ] && echo "OK: the catalogue lists the $(grep -c . "$list") plug-ins as their port tables name them"
exit $fail
