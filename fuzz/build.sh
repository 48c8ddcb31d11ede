#!/usr/bin/env bash
# Builds the fuzz targets with clang 14 into build-fuzz/ (or the folder given
# as $1) at the top of the tree. The ordinary build is not touched.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-fuzz}
cmake -S fuzz -B "$dir" -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$dir" -j "$(nproc)"
