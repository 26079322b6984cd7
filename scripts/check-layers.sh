#!/usr/bin/env bash
# Lists the include edges between the source folders under code/ and fails on
# one that runs upward. A quoted include is resolved as the compiler does: a
# path relative to the including file, else the folder that holds the header.
#   scripts/check-layers.sh      every edge, upward ones marked
#   scripts/check-layers.sh -q   upward edges and problems only
set -euo pipefail
cd "$(dirname "$0")/.."

# Bottom first: a folder may include only folders listed before it.
layers=(
  code/internal/framework/portability
  code/internal/framework/base
  code/internal/protection/crypto
  code/internal/protection/cryptoapi
  code/internal/protection/tokenization
  code/internal/protection/provider
  code/internal/middleware/cryptography
  code/internal/middleware/keymanagement
  code/internal/middleware/message
  code/internal/middleware/message/wq
  code/internal/middleware/mdc
  code/internal/middleware/database
  code/internal/middleware/communication
  code/internal/middleware/security
  code/internal/middleware/service
  code/internal/server/web
  code/internal/server/audit
  code/internal/server/policy
  code/internal/server/application
  code/internal/server/daemon
)

quiet=0
case "${1:-}" in
  -q) quiet=1 ;;
  "") ;;
  *) echo "usage: $0 [-q]" >&2; exit 2 ;;
esac

sources=$(find code -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' \) | LC_ALL=C sort)
[[ -n $sources ]] || { echo "check-layers: no sources under code/" >&2; exit 1; }

# Three inputs to one awk run, told apart by a tag: the layer list, the
# headers, and every quoted include as file:line:text.
{
  for l in "${layers[@]}"; do echo "L ${l}"; done
  grep -E '\.(h|hpp)$' <<<"$sources" | sed 's/^/H /'
  sed 's/^/S /' <<<"$sources"
  tr '\n' '\0' <<<"$sources" | xargs -0 grep -HE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' | sed 's/^/I /' || true
} | LC_ALL=C awk -v quiet="$quiet" '
function dirof(p) { sub(/\/[^\/]*$/, "", p); return p }
function base(p) { sub(/.*\//, "", p); return p }
# Folds "a/./b" and "a/x/../b" so relative includes name their real folder.
function norm(p,   n, parts, out, i, k) {
  n = split(p, parts, "/"); k = 0
  for (i = 1; i <= n; i++) {
    if (parts[i] == "." || parts[i] == "") continue
    if (parts[i] == ".." && k > 0 && out[k] != "..") { k--; continue }
    out[++k] = parts[i]
  }
  p = ""
  for (i = 1; i <= k; i++) p = p (i > 1 ? "/" : "") out[i]
  return p
}
$1 == "L" { rank[$2] = ++nlayers; next }
$1 == "H" { f = $2; b = base(f); if (b in where && where[b] != dirof(f)) twice[b] = where[b] " " dirof(f); where[b] = dirof(f); file[f] = 1; next }
$1 == "S" { d = dirof($2); if (!(d in rank) && !(d in unlisted)) unlisted[d] = 1; next }
$1 == "I" {
  line = substr($0, 3)
  src = line; sub(/:.*/, "", src)
  inc = line; sub(/^[^"]*"/, "", inc); sub(/".*/, "", inc)
  from = dirof(src)
  rel = norm(from "/" inc)
  if (rel in file) to = dirof(rel)
  else if (index(inc, "/") == 0 && (inc in where)) to = where[inc]
  else { unresolved[src ": " inc] = 1; next }
  if (to == from) next
  if (index(inc, "/") == 0 && (inc in twice)) ambiguous[src ": " inc " (" twice[inc] ")"] = 1
  key = from " -> " to
  count[key]++
  if (!(key in first)) first[key] = base(src) " includes " inc
  up[key] = (from in rank) && (to in rank) && rank[to] > rank[from]
  next
}
END {
  bad = 0
  for (d in unlisted) { print "not in the layer list: " d; bad = 1 }
  for (k in ambiguous) { print "header in two folders: " k; bad = 1 }
  for (k in unresolved) if (!quiet) print "note: not a header under code/: " k
  n = 0
  for (k in count) keys[++n] = k
  # Insertion sort keeps the listing stable without gawk.
  for (i = 2; i <= n; i++) { v = keys[i]; for (j = i - 1; j > 0 && keys[j] > v; j--) keys[j + 1] = keys[j]; keys[j + 1] = v }
  for (i = 1; i <= n; i++) {
    k = keys[i]
    if (up[k]) { printf "UPWARD %s (%d; e.g. %s)\n", k, count[k], first[k]; bad = 1 }
    else if (!quiet) printf "       %s (%d)\n", k, count[k]
  }
  if (bad) { print "check-layers: the folder layering is broken (list in scripts/check-layers.sh)"; exit 1 }
}'
