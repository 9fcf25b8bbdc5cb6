#!/usr/bin/env bash
# Builds everything (engine, qnfat, tests, benchmarks) in build/ and makes the
# bundled sample image build/sample.img.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
bash scripts/make-sample.sh build/sample.img
