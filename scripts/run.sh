#!/usr/bin/env bash
# Sets up and builds everything, then starts the client program with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -eq 0 ]; then bash scripts/install-deps.sh; else sudo bash scripts/install-deps.sh; fi
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/release -j"$(nproc)"
if [ -x build/release/kestova_client ]; then
  exec build/release/kestova_client "$@"
fi
echo "The library, its tests and benchmarks are built (build/release); the client program itself is not written yet."
