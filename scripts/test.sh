#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds Kinmend and runs every
# test: once in an ordinary build, with the end-to-end cases once more under
# valgrind, the Debian package made and checked, and once built with
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

bash scripts/build.sh build
ctest --test-dir build --output-on-failure -j "$(nproc)"
# No invalid memory access and no definite leak in any end-to-end case; a
# finding fails the script (about half a minute).
bash scripts/valgrind.sh build
# The .deb unpacked into a scratch root: it runs a sample, finds its help
# file and has its manual page.
bash scripts/package-check.sh build

# Leaks are left to valgrind above (a fatal error leaves the pools of the
# pass it ended still held, which is not a leak worth a failure here).
bash scripts/build.sh build-asan -DKINMEND_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
# A longer key storm on the windows under the sanitizers (a minute or two):
# random keys and mouse events from a fixed seed across menus and dialogs.
ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 KINMEND_STORM_EVENTS=2500 \
  build-asan/test_tui --gtest_filter='Tmux.KeyStorm*'
bash fuzz/smoke.sh
