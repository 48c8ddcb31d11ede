#!/usr/bin/env bash
# Builds the Debian package from the build folder ($1, default build) and
# checks it as a user would meet it: unpacked into a scratch root with
# dpkg -x, the program there repairs a sample file, finds its help file
# (F1 in the windows, run in tmux from a folder without one), and the manual
# page renders with every section.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/kinmend_*_*.deb | head -n 1)
scratch=$(mktemp -d)
session="kinmend-package-$$"
cleanup() {
  tmux kill-session -t "$session" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "package-check: $*" >&2; exit 1; }

echo "package-check: $(basename "$deb")"
dpkg-deb --field "$deb" Depends | grep -q libfinal || fail "no dependency on the toolkit's library"
dpkg-deb --field "$deb" Depends | grep -q libgpm || fail "no dependency on libgpm"
dpkg -x "$deb" "$scratch/root"
program="$scratch/root/usr/bin/kinmend"
[ -x "$program" ] || fail "no usr/bin/kinmend in the package"

# A sample file, repaired in a scratch folder.
mkdir "$scratch/work"
cp "$scratch/root/usr/share/doc/kinmend/examples/family.ged" "$scratch/work/"
status=0
(cd "$scratch/work" && "$program" --batch family.ged >/dev/null 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "the sample ended $status, not 1"
[ -s "$scratch/work/FAMILY.GE2" ] && [ -s "$scratch/work/FAMILY.TXT" ] || fail "no report or repaired copy"

# The help file from share/kinmend: F1 on the desktop shows a topic.
[ ! -e "$scratch/work/KINMDHLP.HLP" ] || fail "a help file in the work folder would hide the test"
tmux new-session -d -s "$session" -x 80 -y 25 -c "$scratch/work" \
  "TERM=xterm-256color '$program'; sleep 30"
seen() {
  for _ in $(seq 1 250); do
    tmux capture-pane -p -t "$session" 2>/dev/null | grep -q "$1" && return 0
    sleep 0.02
  done
  return 1
}
seen "Kinmend" || fail "the windows did not start"
tmux send-keys -t "$session" Escape
sleep 0.5
tmux send-keys -t "$session" F1
seen "checks and repairs GEDCOM genealogy files" \
  || fail "F1 showed no help topic: the installed program did not find its help file"
tmux send-keys -t "$session" Escape
sleep 0.3
tmux send-keys -t "$session" M-x

# The manual page, with the usual sections.
page=$(MANWIDTH=80 man -l "$scratch/root/usr/share/man/man1/kinmend.1.gz" 2>/dev/null)
for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES; do
  grep -q "^$section" <<<"$page" || fail "the manual page has no $section section"
done
[ -f "$scratch/root/usr/share/bash-completion/completions/kinmend" ] || fail "no bash completion"
echo "package-check: passed"
