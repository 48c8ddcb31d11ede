#!/usr/bin/env bash
# The end-to-end benchmark: times `kinmend --batch` on generated GEDCOM files
# of 10k, 100k and 1M individuals against `cp` of the same files, and prints
# a Markdown table (see bench/README.md for the columns).
#
# Steps: build kinmend and gen_gedcom (Release, into build-bench/); generate
# the files once into a cache outside the repository; check that the
# generator does what it claims (a wrong file would make every figure
# meaningless, so a failed check stops the script); then time every file
# several times in a scratch directory and report medians.
#
# Settings, all from the environment:
#   KINMEND_BENCH_DATA     cache of generated files, scratch and outputs
#                          (default ~/.cache/kinmend-bench)
#   KINMEND_BENCH_SIZES    individuals per file (default "10000 100000 1000000")
#   KINMEND_BENCH_RUNS     timed runs per file and program (default 5)
#   KINMEND_BENCH_DEFECTS  defect rate of the damaged files (default 0.01)
#   KINMEND_BENCH_SEED     generator seed (default 1)
#   KINMEND_BENCH_TIMEOUT  seconds before a run counts as hung (default 600)
#   KINMEND_BENCH_LARGE    the damaged 10M-individual file (2.7 GB): "auto" (the
#                          default) times it after the 1M files when the disk
#                          has room for it and its copies, "1" always, "0" never
#   KINMEND_BENCH_LARGE_RUNS  timed runs of that file (default 1)
#   KINMEND_BIN            time this kinmend instead of building one
#
# Exit status: 0 when every run ended with status 0 or 1 as expected, 1 when
# a run failed or a check did not hold, 2 when something needed is missing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
data=${KINMEND_BENCH_DATA:-$HOME/.cache/kinmend-bench}
sizes=${KINMEND_BENCH_SIZES:-"10000 100000 1000000"}
runs=${KINMEND_BENCH_RUNS:-5}
rate=${KINMEND_BENCH_DEFECTS:-0.01}
seed=${KINMEND_BENCH_SEED:-1}
limit=${KINMEND_BENCH_TIMEOUT:-600}
large=${KINMEND_BENCH_LARGE:-auto}
large_runs=${KINMEND_BENCH_LARGE_RUNS:-1}
large_n=10000000

say() { printf '%s\n' "$*" >&2; }
die() { say "bench: $*"; exit 2; }

[ -x /usr/bin/time ] || die "/usr/bin/time is missing (install the package 'time', or run scripts/setup.sh)"
command -v timeout >/dev/null || die "timeout (coreutils) is missing"
case $runs in '' | *[!0-9]* | 0) die "KINMEND_BENCH_RUNS must be a positive number" ;; esac
case $large_runs in '' | *[!0-9]* | 0) die "KINMEND_BENCH_LARGE_RUNS must be a positive number" ;; esac
case $large in auto | 0 | 1) ;; *) die "KINMEND_BENCH_LARGE must be auto, 0 or 1" ;; esac

# ---------------------------------------------------------------------------
# Build.

say "bench: building into $build (Release)"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKINMEND_BENCH=ON >/dev/null
if [ -n "${KINMEND_BIN:-}" ]; then
  kinmend=$KINMEND_BIN
else
  cmake --build "$build" --target kinmend -j 2 >/dev/null
  kinmend=$build/kinmend
fi
[ -x "$kinmend" ] || die "no program at $kinmend"
gen=$build/bench/gen/gen_gedcom
if [ -d "$build/bench/gen/CMakeFiles" ]; then
  cmake --build "$build" --target gen_gedcom -j 2 >/dev/null
else
  # bench/ is not wired into the build yet: compile the generator alone.
  mkdir -p "$(dirname "$gen")"
  "${CXX:-c++}" -std=c++20 -O2 -Wall -Wextra -o "$gen" "$root/bench/gen/gen_gedcom.cpp"
fi

# ---------------------------------------------------------------------------
# Files. The cache key holds everything that shapes a file, the generator's
# own source included, so a changed generator never reuses stale files.

gen_key=$(sha1sum "$root/bench/gen/gen_gedcom.cpp" | cut -c1-10)
files=$data/files-$gen_key-s$seed-r$rate
mkdir -p "$files"

# Prints the file label for n individuals: 10000 -> 10K, 1000000 -> 1M.
label() {
  local n=$1
  if [ $((n % 1000000)) -eq 0 ]; then echo "$((n / 1000000))M"
  elif [ $((n % 1000)) -eq 0 ]; then echo "$((n / 1000))K"
  else echo "$n"; fi
}

# Makes $files/NAME.GED unless it is cached; the generator's summary goes
# beside it as NAME.stats.
make_file() {
  local name=$1 n=$2 defects=$3
  [ -s "$files/$name.GED" ] && [ -s "$files/$name.stats" ] && return 0
  say "bench: generating $name.GED ($n individuals, defects $defects)"
  "$gen" --individuals "$n" --seed "$seed" --defects "$defects" --output "$files/$name.tmp" \
    2>"$files/$name.stats.tmp"
  mv "$files/$name.stats.tmp" "$files/$name.stats"
  mv "$files/$name.tmp" "$files/$name.GED"
}

for n in $sizes; do
  case $n in '' | *[!0-9]* | 0) die "KINMEND_BENCH_SIZES holds '$n', not a positive number" ;; esac
  l=$(label "$n")
  [ ${#l} -le 7 ] || die "no file name of 8 characters for $n individuals; use a round number"
  make_file "D$l" "$n" "$rate"
  make_file "C$l" "$n" 0
done

# The 10M file, when wanted and the disk has room: the file itself (unless
# cached), and at once in the scratch directory cp's copy or the run's three
# copies, its table file and report, plus the repaired copy kept in the
# outputs: about six times the file's 2.7 GB.
with_large=0
if [ "$large" = 1 ] || { [ "$large" = auto ] && [[ " $sizes " == *" 1000000 "* ]]; }; then
  free_kib=$(df -Pk "$files" | awk 'NR == 2 { print $4 }')
  need_kib=$((6 * 2700000))
  [ -s "$files/D10M.GED" ] || need_kib=$((need_kib + 2700000))
  if [ "$free_kib" -ge "$need_kib" ]; then with_large=1
  elif [ "$large" = 1 ]; then die "the 10M file needs $((need_kib / 1000000)) GB free in $files, $((free_kib / 1000000)) GB there"
  else say "bench: leaving out the 10M file: $((need_kib / 1000000)) GB needed, $((free_kib / 1000000)) GB free"; fi
fi
[ $with_large = 0 ] || make_file D10M $large_n "$rate"

# ---------------------------------------------------------------------------
# Checks of the generator, on a small file of its own: the same seed gives
# the same bytes; the file is framed as GEDCOM wants and every line is well
# formed; it holds exactly the individuals and families it claims; a clean
# file has no defect and a damaged one has the defects the generator
# counted, recounted independently by count_defects.awk.

check_dir=$(mktemp -d)
trap 'rm -rf "$check_dir"' EXIT
failed=0
between() { [ "$1" -ge "$2" ] && [ "$1" -le "$3" ]; }
check() {  # check DESCRIPTION CONDITION...
  local what=$1; shift
  if "$@"; then :; else say "bench: CHECK FAILED: $what"; failed=1; fi
}

cn=10000
"$gen" -n $cn --seed 7 -o "$check_dir/a.ged" 2>"$check_dir/a.stats"
"$gen" -n $cn --seed 7 -o "$check_dir/b.ged" 2>/dev/null
"$gen" -n $cn --seed 7 --defects 0.05 -o "$check_dir/d.ged" 2>"$check_dir/d.stats"
check "same seed, same file" cmp -s "$check_dir/a.ged" "$check_dir/b.ged"
check "first line 0 HEAD" [ "$(head -n 1 "$check_dir/a.ged")" = $'0 HEAD\r' ]
check "last line 0 TRLR" [ "$(tail -n 1 "$check_dir/a.ged")" = $'0 TRLR\r' ]
check "every line ends in CR LF" [ "$(grep -c -v $'\r$' "$check_dir/a.ged" || true)" = 0 ]
# A well-formed line: level, blanks, then an identifier and a tag with text,
# or a tag with an optional text or pointer; printable ASCII only, "@" only
# around identifiers and pointers; CR LF at the end.
id='[!-"$-9;-?A-~]+'
text='[!-?A-~][ !-?A-~]*'
line="^(1[0-2]|[0-9]) +(@$id@ *[A-Za-z][ !-?A-~]*|[A-Za-z][A-Za-z0-9]*( +($text|@$id@ *))?)"$'\r$'
check "every line well formed" [ "$(LC_ALL=C grep -E -c -v "$line" "$check_dir/a.ged" || true)" = 0 ]
fams=$((cn / 3))
clean=$(awk -f "$root/bench/gen/count_defects.awk" "$check_dir/a.ged")
check "clean file: $clean" [ "$clean" = "indi $cn fam $fams dropped 0 missing 0 duplicate 0 blank 0 misplaced 0" ]

# The generator's tally: "... defects in D of R records (P%): A dropped pointer, B missing target, ..."
read -r g_drop g_miss g_dup g_blank g_mis < <(sed -n 's/.*: \([0-9]*\) dropped pointer, \([0-9]*\) missing target, \([0-9]*\) duplicate record, \([0-9]*\) blank line, \([0-9]*\) misplaced line$/\1 \2 \3 \4 \5/p' "$check_dir/d.stats")
read -r g_bad g_records < <(sed -n 's/.*defects in \([0-9]*\) of \([0-9]*\) records.*/\1 \2/p' "$check_dir/d.stats")
read -r _ a_indi _ a_fam _ a_drop _ a_miss _ a_dup _ a_blank _ a_mis < <(awk -f "$root/bench/gen/count_defects.awk" "$check_dir/d.ged")
check "damaged file: $a_indi individuals" [ "$a_indi" = $cn ]
check "damaged file: $a_fam families" [ "$a_fam" = $fams ]
check "damaged file: $a_miss missing targets, generator says $g_miss" [ "$a_miss" = "$g_miss" ]
check "damaged file: $a_dup duplicates, generator says $g_dup" [ "$a_dup" = "$g_dup" ]
check "damaged file: $a_blank blank lines, generator says $g_blank" [ "$a_blank" = "$g_blank" ]
check "damaged file: only the blank lines are ill-formed" \
  [ "$(LC_ALL=C grep -E -c -v "$line" "$check_dir/d.ged" || true)" = "$g_blank" ]
check "damaged file: $a_mis misplaced lines, generator says $g_mis" [ "$a_mis" = "$g_mis" ]
# Both ends of one link dropped leave nothing to see, so a few may hide.
check "damaged file: $a_drop dropped pointers, generator says $g_drop" \
  between "$a_drop" $((g_drop - g_drop / 20)) "$g_drop"
check "damaged file: $g_bad of $g_records records damaged, about 5%" \
  between $((g_bad * 1000 / g_records)) 45 55
[ $failed = 0 ] || { say "bench: the generator is wrong; no timing done"; exit 1; }
say "bench: generator checks passed"

# ---------------------------------------------------------------------------
# Timing.

scratch=$data/scratch
outputs=$data/out-$gen_key-s$seed-r$rate
mkdir -p "$outputs"

# Prints the median of its arguments.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print ((NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# Runs "$@" in the scratch directory under /usr/bin/time and a time limit.
# Sets run_status, run_seconds and run_kib (peak resident set).
timed() {
  local t0 t1
  t0=$(date +%s%N)
  run_status=0
  (cd "$scratch" && timeout "$limit" /usr/bin/time -f %M -o "$scratch/.rss" "$@" >"$scratch/.out" 2>"$scratch/.err") ||
    run_status=$?
  t1=$(date +%s%N)
  run_seconds=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
  run_kib=$(tail -n 1 "$scratch/.rss" 2>/dev/null || true)
  case $run_kib in '' | *[!0-9]*) run_kib=0 ;; esac
}

# Times one file; appends its row to the table and remembers its figures.
# With a fourth argument, a --memory SIZE for Kinmend, the row is
# "NAME.GED --memory SIZE" and the outputs must be those of the run without
# it (measured before).
declare -A secs ratio rss_max
details=""
all_ok=1
measure() {
  local name=$1 n=$2 expect=$3 memory=${4:-}
  local file=$files/$name.GED bytes ks=() cs=() kib=0 note="" status="" s
  local row=$name opts=()
  if [ -n "$memory" ]; then row="$name --memory $memory" opts=(--memory "$memory"); fi
  bytes=$(stat -c %s "$file")
  for ((r = 1; r <= ${row_runs:-$runs}; r++)); do
    rm -rf "$scratch" && mkdir -p "$scratch"
    timed cp "$file" "$scratch/COPY.GED"
    [ "$run_status" = 0 ] || die "cp of $file failed"
    cs+=("$run_seconds")
    rm -f "$scratch/COPY.GED"
    timed "$kinmend" --batch "${opts[@]}" "$file"
    ks+=("$run_seconds")
    if [ "$run_kib" -gt "$kib" ]; then kib=$run_kib; fi
    if [ -z "$status" ]; then status=$run_status
    elif [ "$status" != "$run_status" ]; then note="exit status varies ($status, $run_status)"; fi
    if [ -z "$note" ]; then
      case $run_status in
        0 | 1)
          if [ "$run_status" != "$expect" ]; then note="exit $run_status, expected $expect"
          elif [ ! -s "$scratch/$name.TXT" ]; then note="no $name.TXT written"
          elif [ "$run_status" = 1 ] && [ ! -s "$scratch/$name.GE2" ]; then note="exit 1 but no $name.GE2"
          elif [ "$run_status" = 0 ] && [ -e "$scratch/$name.GE2" ]; then note="exit 0 but $name.GE2 kept"
          fi ;;
        124) note="FAILED: no end within ${limit}s" ;;
        255) note="FAILED: fatal error (exit 255)" ;;
        *) note="FAILED: exit $run_status" ;;
      esac
      if [ -z "$note" ] && [ -n "$memory" ]; then
        for s in TXT GE2; do
          if [ -e "$scratch/$name.$s" ] && ! cmp -s "$scratch/$name.$s" "$outputs/$name.$s"; then
            note="$name.$s differs from the run without --memory"
          fi
        done
      fi
      if [ -n "$note" ]; then
        details+=$'\n'"$name.GED${memory:+ --memory $memory} run $r: $note"$'\n'"  stdout: $(tail -c 300 "$scratch/.out" | tail -n 3)"$'\n'"  stderr: $(tail -c 300 "$scratch/.err" | tail -n 3)"
      fi
    fi
  done
  # Keep the last run's report and repaired file for before/after diffs.
  if [ -z "$memory" ]; then
    for s in TXT GE2; do
      rm -f "$outputs/$name.$s"
      [ -e "$scratch/$name.$s" ] && mv "$scratch/$name.$s" "$outputs/$name.$s"
    done
  fi
  rm -rf "$scratch"

  local k c mb
  k=$(median "${ks[@]}")
  c=$(median "${cs[@]}")
  mb=$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }')
  secs[$row]=$k
  ratio[$row]=$(awk -v k="$k" -v c="$c" 'BEGIN { printf "%.1f", (c > 0 ? k / c : 0) }')
  rss_max[$row]=$kib
  # Throughput means nothing for a run that did not do its work.
  local speed x=${ratio[$row]}
  speed=$(awk -v b="$bytes" -v k="$k" 'BEGIN { printf "%.1f", (k > 0 ? b / 1e6 / k : 0) }')
  if [ -z "$note" ]; then note=ok; else all_ok=0 speed=- x=-; fi
  printf '| %s | %s | %s | %.3f | %s | %.3f | %s | %s | %s | %s |\n' \
    "$name.GED${memory:+ --memory $memory}" "$n" "$mb" "$k" "$speed" "$c" "$x" \
    "$(awk -v m="$kib" 'BEGIN { printf "%.1f", m / 1024 }')" "$status" "$note"
}

say "bench: timing $kinmend, $runs runs per file"
# The default memory budget as the program works it out: the smaller of
# 256 MiB and a quarter of the memory available.
budget_kib=$(awk '/^MemAvailable:/ { q = int($2 / 4); print (q < 262144 ? q : 262144) }' /proc/meminfo)
echo
echo "Machine: $(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //'), $(nproc) cores," \
  "$(awk '/MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo) memory, $(uname -sr)"
if [ -n "${KINMEND_BIN:-}" ]; then program=$kinmend
else program="$(git -C "$root" rev-parse --short HEAD)$(git -C "$root" diff --quiet HEAD -- 2>/dev/null || echo ' with local changes')"; fi
echo "Program: $program," \
  "$(date -u +%Y-%m-%d); $runs runs per file, medians$([ $with_large = 0 ] || echo " ($large_runs of the 10M file)"); files in $files"
echo
echo "| file | individuals | size MB | kinmend s | MB/s | cp s | x cp | peak RSS MiB | exit | note |"
echo "|---|--:|--:|--:|--:|--:|--:|--:|--:|---|"
for n in $sizes; do
  measure "D$(label "$n")" "$n" 1
  measure "C$(label "$n")" "$n" 0
done
# The largest damaged file once more with a budget its table outgrows.
big=$(set -- $sizes; eval echo "\${$#}")
measure "D$(label "$big")" "$big" 1 32M
# The 10M file last, timed large_runs times, with the default budget.
if [ $with_large = 1 ]; then row_runs=$large_runs measure D10M $large_n 1; fi

# The targets, judged on the figures above.
echo
if [ $all_ok = 1 ]; then
  verdict() { if awk "BEGIN { exit !($1) }"; then echo "met"; else echo "NOT met"; fi; }
  echo "Targets:"
  echo "- damaged $(label "$big") file at most 10 x cp: ${ratio[D$(label "$big")]} x, $(verdict "${ratio[D$(label "$big")]} <= 10")"
  l=$(label "$big")
  worst=${rss_max[D$l]}
  if [ "${rss_max[C$l]}" -gt "$worst" ]; then worst=${rss_max[C$l]}; fi
  echo "- peak memory on the $l files at most 128 MiB (default budget): $(awk -v m="$worst" 'BEGIN { printf "%.1f", m / 1024 }') MiB, $(verdict "$worst <= 131072")"
  m32=${rss_max[D$l --memory 32M]}
  echo "- damaged $l file with --memory 32M, same outputs, at most 48 MiB: $(awk -v m="$m32" 'BEGIN { printf "%.1f", m / 1024 }') MiB, $(verdict "$m32 <= 49152")"
  if [[ " $sizes " == *" 100000 "* && " $sizes " == *" 1000000 "* ]]; then
    g=$(awk -v a="${secs[D1M]}" -v b="${secs[D100K]}" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }')
    echo "- 1M file at most 11 x the 100K file: $g x, $(verdict "$g <= 11")"
  fi
  if [ $with_large = 1 ] && [[ " $sizes " == *" 1000000 "* ]]; then
    g=$(awk -v a="${secs[D10M]}" -v b="${secs[D1M]}" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }')
    echo "- 10M file at most 11 x the 1M file: $g x, $(verdict "$g <= 11")"
    echo "- 10M file within the default budget ($(awk -v m="$budget_kib" 'BEGIN { printf "%.0f", m / 1024 }') MiB here): $(awk -v m="${rss_max[D10M]}" 'BEGIN { printf "%.1f", m / 1024 }') MiB, $(verdict "${rss_max[D10M]} <= $budget_kib")"
  fi
  for n in $sizes; do
    l=$(label "$n")
    q=$(awk -v a="${secs[C$l]}" -v b="${secs[D$l]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    echo "- clean $l file costs no more than the damaged one: $q x, $(verdict "$q <= 1")"
  done
else
  echo "Targets not judged: some runs failed."
fi
echo
echo "Last run's reports and repaired files: $outputs"
if [ -n "$details" ]; then
  echo
  echo "Failed or unexpected runs (first per file):$details"
  exit 1
fi
