#!/usr/bin/env bash
# Runs every end-to-end case of tests/e2e/fixtures under valgrind: the
# program must make no invalid memory access and leak nothing definitely
# (memory still reachable at the end is not a leak, nor are the pools a
# fatal message leaves held, which valgrind counts as possibly lost). Each
# case runs in a fresh temporary directory with the case's inputs and
# folders, as the end-to-end test sets it up, and must also end with the
# case's status.
#
# Usage: bash scripts/valgrind.sh [build-dir] [case...]
#   build-dir defaults to build/ (it is built when the program is missing);
#   cases default to every folder of tests/e2e/fixtures.
# Prints one line per case and a summary; exits 1 when any case failed (a
# finding of valgrind, or a status other than the case's). A failing case's
# valgrind log is printed in full.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}
shift || true
binary=$root/$build/kinmend
[ -x "$binary" ] || bash scripts/build.sh "$build" >/dev/null
command -v valgrind >/dev/null || { echo "valgrind: not installed (scripts/setup.sh installs it)" >&2; exit 1; }

fixtures=$root/tests/e2e/fixtures
if [ $# -gt 0 ]; then
  cases=("$@")
else
  mapfile -t cases < <(find "$fixtures" -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | sort)
fi

failed=0
for name in "${cases[@]}"; do
  dir=$fixtures/$name
  [ -f "$dir/case.txt" ] || { echo "valgrind: $name: no case.txt" >&2; failed=1; continue; }
  work=$(mktemp -d)
  args=()
  status=
  while IFS= read -r line || [ -n "$line" ]; do
    case $line in
      '#'*|'') ;;
      args:*) read -r -a args <<<"${line#args:}" ;;
      status:*) status=$(echo "${line#status:}" | tr -d ' ') ;;
      mkdir:*) mkdir -p "$work/$(echo "${line#mkdir:}" | sed 's/^ *//')" ;;
      input:*)
        pair=$(echo "${line#input:}" | sed 's/^ *//')
        dest=${pair%%=*}
        src=input.ged
        [ "$dest" != "$pair" ] && src=${pair#*=}
        mkdir -p "$work/$(dirname "$dest")"
        cp "$dir/$src" "$work/$dest"
        ;;
    esac
  done <"$dir/case.txt"
  log=$(mktemp)
  set +e
  (cd "$work" && valgrind -q --leak-check=full --show-leak-kinds=definite \
      --errors-for-leak-kinds=definite --error-exitcode=99 --log-file="$log" \
      "$binary" "${args[@]}" </dev/null >/dev/null 2>&1)
  got=$?
  set -e
  # With -q valgrind writes only what it found, so any line in the log is a
  # finding, even one that did not set the exit status.
  if [ "$got" = 99 ] || [ -s "$log" ]; then
    echo "valgrind: $name: MEMORY ERRORS OR LEAKS (status $got)"
    cat "$log"
    failed=1
  elif [ -n "$status" ] && [ "$got" != "$status" ]; then
    echo "valgrind: $name: status $got, expected $status"
    cat "$log"
    failed=1
  else
    echo "valgrind: $name: clean (status $got)"
  fi
  rm -rf "$work" "$log"
done
if [ $failed -eq 0 ]; then echo "valgrind: every case clean"; fi
exit $failed
