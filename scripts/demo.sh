#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds Kinmend and repairs a
# sample file in a scratch folder, then shows the report and the repaired
# copy.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build
out=$(mktemp -d)
cp examples/family.ged "$out/"
cd "$out"
set +e
"$OLDPWD/build/kinmend" --batch family.ged
status=$?
set -e
echo "--- exit status $status; files in $out:"
ls "$out"
echo "--- FAMILY.TXT"
cat FAMILY.TXT
if [ -f FAMILY.GE2 ]; then
  echo "--- FAMILY.GE2"
  cat FAMILY.GE2
fi
