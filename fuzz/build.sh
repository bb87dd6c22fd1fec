#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Configures (the first time) and builds the fuzz targets, the CMake build
# with -DZR_BUILD_FUZZ=ON and clang (fuzz/CMakeLists.txt), into OUTDIR/bin.
#   fuzz/build.sh [OUTDIR]      default OUTDIR: build/fuzz
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/fuzz}
[ -f "$out/CMakeCache.txt" ] ||
    cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER="${CC_FUZZ:-clang}" \
        -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" -DZR_BUILD_FUZZ=ON -DZR_BUILD_TESTS=OFF \
        -DZR_BUILD_BENCH=OFF -DZR_BUILD_GST=OFF -DZR_ASSERTS=ON
cmake --build "$out" --target fuzz -j "$(nproc)"
