#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a short, bounded time (25 s by
# default; FUZZ_SECONDS changes it), starting from the test fixtures, the
# examples, the committed seeds and every saved regression input. Fails when
# a target finds a crash, a hang, a leak or a broken invariant; the input
# that did it is kept under build-fuzz/artifacts/.
#
# Usage: bash fuzz/smoke.sh [target...]   (default: every target built)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-25}
dir=$PWD/build-fuzz   # absolute: some targets change their directory
bash fuzz/build.sh "$dir" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# GEDCOM seeds: every small .ged of the fixtures and examples, named by
# content so that copies count once.
ged=$work/ged
mkdir -p "$ged"
while IFS= read -r -d '' f; do
  cp "$f" "$ged/$(sha1sum <"$f" | cut -c1-40)"
done < <(find tests examples -type f -iname '*.ged' -size -64k -print0 2>/dev/null)

if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(grep -v '^$' "$dir/targets.txt")
fi

mkdir -p "$dir/artifacts"
failed=0
for t in "${targets[@]}"; do
  corpus=$work/corpus-$t
  mkdir -p "$corpus"
  inputs=()
  case $t in
    fuzz_xref) ;;                 # operation sequences, not GEDCOM
    *) inputs+=("$ged") ;;
  esac
  [ -d "fuzz/seeds/$t" ] && inputs+=("$PWD/fuzz/seeds/$t")
  [ -d "fuzz/regressions/$t" ] && inputs+=("$PWD/fuzz/regressions/$t")
  log=$work/$t.log
  printf 'fuzz: %-14s %3s s ... ' "$t" "$seconds"
  if "$dir/$t" -max_total_time="$seconds" -seed=1 -timeout=20 -rss_limit_mb=2048 -max_len=8192 \
       -artifact_prefix="$dir/artifacts/$t-" "$corpus" "${inputs[@]}" >"$log" 2>&1; then
    grep -Eo '^Done [0-9]+ runs' "$log" | sed 's/^Done /ok, /' || echo ok
    grep -F 'known fault seen' "$log" | sed 's/^/    /' || true
  else
    echo FAILED
    tail -n 60 "$log"
    failed=1
  fi
done
exit $failed
