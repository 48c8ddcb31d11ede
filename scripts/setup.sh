#!/usr/bin/env bash
# Installs what building and testing Kinmend needs on Debian 12, as root.
# Packages already present are not fetched again.
set -euo pipefail

packages=(g++ cmake make pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libfinal-dev libgpm-dev tmux clang-14 libclang-rt-14-dev valgrind
          util-linux time dpkg-dev file man-db nlohmann-json3-dev)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: run as root to install: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi
