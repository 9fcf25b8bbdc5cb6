#!/usr/bin/env bash
# Fails when a C++ file of the project is not as clang-format (.clang-format)
# would write it; `clang-format -i FILE` mends one.
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'fuzz/*.cpp' 'fuzz/*.h' \
        'bench/*.cpp'
else
    find src tests fuzz bench \( -name '*.cpp' -o -name '*.h' \) -print0
fi | xargs -0 clang-format --dry-run -Werror
