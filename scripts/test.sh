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

scripts/check-layers.sh -q
scripts/install-deps.sh

jobs=${ZAV_JOBS:-$(nproc)}
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$jobs"
# A fresh IPC namespace, where the system allows one: no test may depend on the
# machine's earlier System V objects, and ids start at 0 there as in a new container.
run=()
if command -v unshare >/dev/null 2>&1 && unshare --ipc true 2>/dev/null; then
  run=(unshare --ipc)
else
  echo "note: unshare --ipc is not permitted here; the tests share the machine's IPC namespace" >&2
fi
"${run[@]}" ctest --preset "$preset" -j "$jobs"
