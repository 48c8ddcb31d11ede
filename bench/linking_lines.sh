#!/usr/bin/env bash
# One record with many linking lines: time against lines, for the whole run.
#
# Four shapes, each at 100k, 200k and 400k lines in one record: a family
# whose CHIL lines all name individuals that answer with FAMC; an individual
# without a SEX line whose FAMS lines all name families that answer with
# HUSB; and the same two with every record they name missing (the repair
# makes them all). A cost per line that grew with the record's lines would
# show as a time that more than doubles from one size to the next; it
# should about double.
#
# Usage: bash bench/linking_lines.sh [KINMEND]  (default: build-bench's, built
# in Release when missing). Files go to a scratch folder, removed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kinmend=${1:-}
if [ -z "$kinmend" ]; then
  cmake -S "$root" -B "$root/build-bench" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build-bench" --target kinmend -j 2 >/dev/null
  kinmend=$root/build-bench/kinmend
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"

make_file() {  # shape lines
  awk -v shape="$1" -v n="$2" 'BEGIN {
    print "0 HEAD"; print "1 CHAR ASCII"
    if (shape == "chil" || shape == "chil-missing") {
      print "0 @F1@ FAM"
      for (i = 0; i < n; i++) print "1 CHIL @I" i "@"
      if (shape == "chil") for (i = 0; i < n; i++) { print "0 @I" i "@ INDI"; print "1 FAMC @F1@" }
    } else {
      print "0 @I1@ INDI"
      for (i = 0; i < n; i++) print "1 FAMS @F" i "@"
      if (shape == "fams") for (i = 0; i < n; i++) { print "0 @F" i "@ FAM"; print "1 HUSB @I1@" }
    }
    print "0 TRLR"
  }' > "$1-$2.ged"
}

printf '| record | lines | seconds | peak RSS MiB |\n|---|--:|--:|--:|\n'
for shape in chil fams chil-missing fams-missing; do
  for n in 100000 200000 400000; do
    make_file "$shape" "$n"
    /usr/bin/time -f '%e %M' -o time.txt "$kinmend" --batch --quiet "$shape-$n.ged" >/dev/null || true
    read -r seconds kb < <(tail -n 1 time.txt)
    printf '| %s | %d | %s | %d |\n' "$shape" "$n" "$seconds" $((kb / 1024))
    rm -f "$shape-$n.ged" ./*.TXT ./*.GE2
  done
done
