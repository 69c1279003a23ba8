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
[ -s "$list" ] || { echo "FAIL: $list is empty or missing"; exit 1; }

awk -F'\t' '
  # plugins.tsv: URI, Turtle file, ports, audio in, audio out, control in, atoms, state, name.
  FNR == NR { if ($1 != "") { name[$1] = $9; io[$1] = $4 "/" $5; ++listed } next }
  /<!-- catalogue -->/ { inside = 1; next }
  /<!-- \/catalogue -->/ { inside = 0 }
  inside && /^\|/ {
    n = split($0, f, "|")
    for (i = 1; i <= n; ++i) gsub(/^[ \t]+|[ \t]+$/, "", f[i])
    uri = f[3]; gsub(/`/, "", uri)
    if (uri !~ /^https?:\/\//) next
    rowio = f[5]; gsub(/ /, "", rowio)
    if (!(uri in name)) { print "FAIL: the catalogue row \"" f[2] "\" names " uri ", which no port table has"; bad = 1; next }
    if (seen[uri]++) { print "FAIL: " uri " has more than one catalogue row"; bad = 1 }
    if (f[2] != name[uri]) { print "FAIL: " uri " is named \"" f[2] "\" in the catalogue, \"" name[uri] "\" in its port table"; bad = 1 }
    if (rowio != io[uri]) { print "FAIL: " uri ": the catalogue gives " rowio " audio ports, the table " io[uri]; bad = 1 }
  }
  END {
    for (u in name) if (!(u in seen)) { print "FAIL: " u " (" name[u] ") is missing from the catalogue"; bad = 1 }
    if (!bad) print "OK: the catalogue lists the " listed " plug-ins as their port tables name them"
    exit bad
  }' "$list" "$readme"
