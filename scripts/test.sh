#!/usr/bin/env bash
# Builds zavserver and runs every test.
#   scripts/test.sh             default preset (RelWithDebInfo, warnings as errors)
#   scripts/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."

preset=default
for arg in "$@"; do
  case "$arg" in
    --sanitize) preset=sanitize ;;
    *) echo "usage: $0 [--sanitize]" >&2; exit 2 ;;
  esac
done

scripts/install-deps.sh

jobs=${ZAV_JOBS:-$(nproc)}
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$jobs"
ctest --preset "$preset" -j "$jobs"
