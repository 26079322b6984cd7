#!/usr/bin/env bash
# One-off: lays the source folders out in the order of the layers, one CMake
# library per folder, tests/ mirroring code/. Moves files only (git mv) and
# rewrites the CMake files that name folders or libraries; no code changes.
# Run on a clean tree at the top of the repository, then review and commit.
#   scripts/relayer.sh             stops when the CMake layer block is not the expected one
#   RELAYER_FORCE=1 scripts/relayer.sh   replaces it anyway (the old block is printed)
set -euo pipefail
cd "$(dirname "$0")/.."

# The commit whose CMake layer block this script replaces.
base_commit=eacc77c5a4f58b0ae8a95e2a4931a57cf686f828

moving=0
die() {
  echo "relayer: $*" >&2
  ((moving == 0)) || echo "relayer: stopped halfway; undo with: git reset --hard HEAD && find code tests -depth -type d -empty -delete" >&2
  exit 1
}
need() { local p; for p; do [[ -e $p ]] || die "missing: $p"; done; }
# One tracked file or folder to a path that does not exist yet.
move() {
  need "$1"
  [[ ! -e $2 ]] || die "already there: $2"
  mkdir -p "$(dirname "$2")"
  git mv "$1" "$2"
}
# Everything tracked directly inside folder $1 (files and subfolders) into folder $2.
merge() {
  local e
  need "$1"
  while read -r e; do
    move "$1/$e" "$2/$e"
  done < <(git ls-files -- "$1" | sed "s|^$1/||; s|/.*||" | sort -u)
}
# Named files of folder $1 into folder $2.
pick() {
  local from=$1 to=$2 f
  shift 2
  for f; do move "$from/$f" "$to/$f"; done
}

fw=code/internal/framework
tfw=tests/internal/framework
mw=code/internal/middleware
tmw=tests/internal/middleware
api=$fw/cryptography/api/source
tapi=$tfw/cryptography/api/source

if [[ -d $mw && ! -e $fw/cryptography ]]; then
  echo "relayer: already applied"
  exit 0
fi
git diff --quiet HEAD -- || die "uncommitted changes; commit or stash them first"

# Files moved by name, checked before anything moves.
value_types=(creturncode.h creturncode.cpp creadcursor.h pstring.h pstring.cpp cbytebuffer.h cbytebuffer.cpp)
value_type_tests=(cbytebuffer_test.cpp pstring_test.cpp pstring_empty_test.cpp)
scrambling=(scr.h scr.cpp scrcore.h scrkeys.cpp scrsetting.h scrsetting.cpp)
scrambling_tests=(scr_test.cpp)
key_vocabularies=(ckeyproperties.h ckeyproperties.cpp cexportproperties.h cexportproperties.cpp cimportproperties.h
  cimportproperties.cpp cencryptproperties.h cencryptproperties.cpp keyvocabulary.h keyvocabulary.cpp)
key_vocabulary_tests=(ckeyproperties_test.cpp cencryptproperties_test.cpp)
upper=(cryptography keymanagement message mdc database communication service security)
need $api/pip code/external/rand $tapi/pip tests/external/rand \
  "${value_types[@]/#/$fw/base/}" "${value_type_tests[@]/#/$tfw/base/}" \
  "${scrambling[@]/#/$api/}" "${scrambling_tests[@]/#/$tapi/}" \
  "${key_vocabularies[@]/#/$fw/keymanagement/}" "${key_vocabulary_tests[@]/#/$tfw/keymanagement/}" \
  "${upper[@]/#/$fw/}" "${upper[@]/#/$tfw/}"
for d in "${upper[@]/#/$mw/}" "${upper[@]/#/$tmw/}" code/internal/protection/cryptoapi tests/internal/protection/cryptoapi; do
  [[ ! -e $d ]] || die "already there: $d"
done
# The folders merged into cryptoapi must not share a name.
names() { git ls-files -- "$1" | sed "s|^$1/||; s|/.*||" | { grep -vx pip || true; } | sort -u; }
for t in code tests; do
  a=$t/internal/framework/cryptography/api/source
  twice=$( (names $a; names $a/pip; names $t/external/rand) | sort | uniq -d)
  [[ -z $twice ]] || die "in more than one of the folders merged into cryptoapi: $twice"
done

# The CMake layer block is replaced whole: stop before moving anything if it
# changed since it was written.
block_start='^# One static library per layer'
block_end='^add_subdirectory\(tests\)'
layer_block() { awk -v s="$block_start" -v e="$block_end" '$0 ~ s {f = 1} $0 ~ e {f = 0} f'; }
need CMakeLists.txt
if git cat-file -e "$base_commit:CMakeLists.txt" 2>/dev/null; then
  if ! diff <(git show "$base_commit:CMakeLists.txt" | layer_block) <(layer_block <CMakeLists.txt) >/dev/null; then
    echo "relayer: the layer block of CMakeLists.txt changed since $base_commit:" >&2
    diff <(git show "$base_commit:CMakeLists.txt" | layer_block) <(layer_block <CMakeLists.txt) >&2 || true
    [[ ${RELAYER_FORCE:-} == 1 ]] || die "carry the change into the new block in this script, or rerun with RELAYER_FORCE=1"
  fi
else
  [[ ${RELAYER_FORCE:-} == 1 ]] || die "commit $base_commit not found; rerun with RELAYER_FORCE=1 after checking the layer block"
fi
[[ -n $(layer_block <CMakeLists.txt) ]] || die "no layer block in CMakeLists.txt"

# -- code ------------------------------------------------------------------
moving=1

# The value types the P_ functions return and read with stand on the ground floor.
pick $fw/base $fw/portability "${value_types[@]}"

# Both twins of the scrambling routines sit with the P_ crypto routines they build on.
pick $api code/internal/protection/crypto "${scrambling[@]}"

# The crypto API, its software provider and the entropy poller call each other: one folder.
merge $api/pip code/internal/protection/cryptoapi
merge $api code/internal/protection/cryptoapi
merge code/external/rand code/internal/protection/cryptoapi

# The key-property vocabularies are what a crypto key object is made from.
pick $fw/keymanagement $fw/cryptography "${key_vocabularies[@]}"

# The framework layers above protection.
for d in "${upper[@]}"; do
  move $fw/$d $mw/$d
done

# -- tests, mirroring code ---------------------------------------------------

pick $tfw/base $tfw/portability "${value_type_tests[@]}"
pick $tapi tests/internal/protection/crypto "${scrambling_tests[@]}"
merge $tapi/pip tests/internal/protection/cryptoapi
merge $tapi tests/internal/protection/cryptoapi
merge tests/external/rand tests/internal/protection/cryptoapi
pick $tfw/keymanagement $tfw/cryptography "${key_vocabulary_tests[@]}"
for d in "${upper[@]}"; do
  move $tfw/$d $tmw/$d
done

find code tests -depth -type d -empty -delete

# -- CMake -------------------------------------------------------------------

# Old folder paths to new ones, as sed expressions (longest first).
paths=(
  -e "s#(code|tests)/internal/framework/cryptography/api/source/pip#\\1/internal/protection/cryptoapi#g"
  -e "s#(code|tests)/internal/framework/cryptography/api/source#\\1/internal/protection/cryptoapi#g"
  -e "s#(code|tests)/external/rand#\\1/internal/protection/cryptoapi#g"
  -e "s#(code|tests)/internal/framework/(cryptography|keymanagement|message|mdc|database|communication|service|security)\\b#\\1/internal/middleware/\\2#g"
)
# Old libraries to the new ones that hold at least the same folders.
libs='s/\bzav_framework\b/zav_base/g; s/\bzav_crypto\b/zav_cryptoapi/g; s/\bzav_cryptography\b/zav_keymanagement/g;
  s/\bzav_message\b/zav_message_wq/g; s/\bzav_communication\b/zav_service zav_security/g'

new_block=$(mktemp)
trap 'rm -f "$new_block"' EXIT
cat >"$new_block" <<'CMAKE'
# One static library per folder, listed bottom-up. A library links only the
# libraries below it that it includes, so an include that runs upward does not
# compile; scripts/check-layers.sh checks the same order on the sources.
set(fw code/internal/framework)
set(pr code/internal/protection)
set(mw code/internal/middleware)
set(sv code/internal/server)

# Core framework and portability: the P_ functions and the value types they
# return, then the base classes.
zav_layer(zav_portability DIRS ${fw}/portability
  DEPS Threads::Threads ${CMAKE_DL_LIBS} PkgConfig::UTF8PROC)
zav_layer(zav_base DIRS ${fw}/base DEPS zav_portability PkgConfig::TINYXML)

# Crypto provider library: the P_ crypto routines with the scrambling
# routines, then the crypto API with its providers and the entropy poller.
zav_layer(zav_crypto DIRS ${pr}/crypto DEPS zav_base OpenSSL::SSL OpenSSL::Crypto)
zav_layer(zav_cryptoapi DIRS ${pr}/cryptoapi DEPS zav_crypto zav_base PkgConfig::P11KIT)

zav_layer(zav_tokenization DIRS ${pr}/tokenization DEPS zav_crypto zav_base PkgConfig::JSONCPP)

zav_layer(zav_provider DIRS ${pr}/provider DEPS zav_tokenization zav_crypto zav_base)

# Crypto objects and key management.
zav_layer(zav_cryptography DIRS ${mw}/cryptography DEPS zav_cryptoapi zav_crypto zav_base)
zav_layer(zav_keymanagement DIRS ${mw}/keymanagement DEPS zav_cryptography zav_cryptoapi zav_crypto zav_base)

# Messages (they carry records of the policy image) and the data containers.
zav_layer(zav_message DIRS ${mw}/message DEPS zav_crypto zav_base PkgConfig::TINYXML)
zav_layer(zav_message_wq DIRS ${mw}/message/wq DEPS zav_message zav_base)
zav_layer(zav_mdc DIRS ${mw}/mdc DEPS zav_message zav_keymanagement zav_cryptography zav_crypto zav_base)

# Database access, communication and request serving.
zav_layer(zav_database DIRS ${mw}/database DEPS zav_cryptography zav_base)
zav_layer(zav_communication DIRS ${mw}/communication
  DEPS zav_message zav_cryptography zav_cryptoapi zav_base CURL::libcurl)
zav_layer(zav_security DIRS ${mw}/security DEPS zav_base)
zav_layer(zav_service DIRS ${mw}/service
  DEPS zav_communication zav_database zav_message_wq zav_message zav_provider zav_base)

# The server subsystems.
zav_layer(zav_web DIRS ${sv}/web DEPS zav_communication zav_cryptography zav_crypto zav_base PkgConfig::JSONCPP)
zav_layer(zav_audit DIRS ${sv}/audit
  DEPS zav_communication zav_mdc zav_message zav_provider zav_cryptography zav_base)
zav_layer(zav_policy DIRS ${sv}/policy
  DEPS zav_service zav_message zav_keymanagement zav_cryptography zav_provider zav_tokenization zav_crypto zav_base
       PkgConfig::JSONCPP)
zav_layer(zav_application DIRS ${sv}/application
  DEPS zav_policy zav_audit zav_web zav_service zav_security zav_communication zav_database zav_mdc
       zav_message zav_keymanagement zav_cryptography zav_provider zav_tokenization zav_crypto zav_base
       PkgConfig::LUA51 PkgConfig::JSONCPP)
# main.cpp stays out of the library: it builds the application object.
zav_layer(zav_daemon DIRS ${sv}/daemon DEPS zav_application zav_base)

if(EXISTS ${CMAKE_SOURCE_DIR}/${sv}/daemon/main.cpp)
  add_executable(zavserver ${sv}/daemon/main.cpp)
  target_link_libraries(zavserver PRIVATE zav_daemon)
endif()

CMAKE
awk -v s="$block_start" -v e="$block_end" -v nb="$new_block" '
  $0 ~ s { while ((getline l < nb) > 0) print l; skip = 1; next }
  $0 ~ e { skip = 0 }
  !skip' CMakeLists.txt >CMakeLists.txt.new
mv CMakeLists.txt.new CMakeLists.txt

# tests/CMakeLists.txt: every layer test binary links its own folder's library
# (and so the layers below it), or the one named here; merged folders keep one line.
declare -A test_libs=(
  [internal/middleware/message]=zav_message_wq
)
declare -A test_note=(
  [internal/middleware/message]="# The corpus tests decode whole WQ requests."
)
lib_of() {
  [[ $1 == internal/*/* ]] || return 1
  local n=${1#internal/*/}
  echo "zav_${n//\//_}"
}
need tests/CMakeLists.txt
out=$(mktemp)
declare -A seen=()
while IFS= read -r line; do
  if [[ $line =~ ^zav_test\(([^[:space:]]+)[[:space:]]+LIBS[[:space:]]+(.*)\)$ ]]; then
    folder=$(sed -E "${paths[@]}" <<<"tests/${BASH_REMATCH[1]}")
    folder=${folder#tests/}
    rest=${BASH_REMATCH[2]}
    [[ -z ${seen[$folder]:-} ]] || continue
    seen[$folder]=1
    [[ -z ${test_note[$folder]:-} ]] || printf '%s\n' "${test_note[$folder]}"
    if own=${test_libs[$folder]:-$(lib_of "$folder")}; then
      extra=$(tr ' ' '\n' <<<"$rest" | grep -v '^zav_' | tr '\n' ' ' || true)
      line="zav_test($folder LIBS $own${extra:+ ${extra% }})"
    else
      line="zav_test($folder LIBS $(sed -E "$libs" <<<"$rest"))"
    fi
  fi
  printf '%s\n' "$line"
done <tests/CMakeLists.txt >"$out"
cat "$out" >tests/CMakeLists.txt
rm -f "$out"

# Folder paths and library names in the other build files; the benchmarks name
# their libraries in their first line.
mapfile -t cmake_files < <(git ls-files -- 'tests/*extra.cmake' 'tools/*CMakeLists.txt' bench/CMakeLists.txt)
sed -E -i "${paths[@]}" -e "$libs" "${cmake_files[@]}"
mapfile -t benches < <(git ls-files -- 'bench/*_bench.cpp')
sed -E -i "1{/^\/\/ bench-libs:/{$libs}}" "${benches[@]}"

# The test command checks the layering before it builds.
need scripts/test.sh
if ! grep -q 'scripts/check-layers.sh' scripts/test.sh; then
  grep -q '^scripts/install-deps.sh$' scripts/test.sh || die "scripts/test.sh: no install-deps line to put the check before"
  sed -i 's|^scripts/install-deps.sh$|scripts/check-layers.sh -q\n&|' scripts/test.sh
fi

# -- checks ------------------------------------------------------------------

stale=$(git grep -nE 'internal/framework/(cryptography|keymanagement|message|mdc|database|communication|service|security)|external/rand|\bzav_framework\b' \
  -- CMakeLists.txt cmake tests/CMakeLists.txt 'tests/*.cmake' 'tools/*CMakeLists.txt' bench/CMakeLists.txt \
  'bench/*_bench.cpp' scripts .ci ':!scripts/relayer.sh' || true)
[[ -z $stale ]] || die "old folder or library names left:"$'\n'"$stale"
# Every test folder with sources has its binary.
while read -r d; do
  grep -q "^zav_test(${d#tests/} " tests/CMakeLists.txt || die "no zav_test line for $d"
done < <(git ls-files -- 'tests/internal/*_test.cpp' | xargs -n1 dirname | sort -u)

git add -A CMakeLists.txt tests/CMakeLists.txt "${cmake_files[@]}" "${benches[@]}" scripts/test.sh
echo "relayer: moved; checking the layers"
moving=0
scripts/check-layers.sh -q || die "the moves are done, but upward includes remain (above)"
echo "relayer: done; build, test, then: git rm scripts/relayer.sh && git commit"
