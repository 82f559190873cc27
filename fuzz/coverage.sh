#!/bin/bash
# Source coverage of src/ reached by the fuzz corpora in fuzz/findings/
# (run fuzz/run.sh first): replays each target's corpus and seeds once in
# a build instrumented for coverage (build-fuzz-cov) and prints llvm-cov's
# summary per target and, for all targets together, per source file.
#
#   fuzz/coverage.sh [TARGET ...]
set -eu
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-fuzz-cov
work=$root/fuzz/findings
out=$work/coverage
targets=${*:-reader report edit exif gps makernote iptc}

tool() {
    for c in "$1" "$1-14" "$1-15" "$1-16"; do
        command -v "$c" >/dev/null && { echo "$c"; return; }
    done
    echo "fuzz/coverage.sh needs $1 (Debian package llvm)" >&2
    exit 2
}
profdata=$(tool llvm-profdata)
cov=$(tool llvm-cov)

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DTARVO_FUZZ=ON -DTARVO_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
    -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
    -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

rm -rf "$out"
mkdir -p "$out"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-fuzz-cov.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
objects=()
for t in $targets; do
    dirs=()
    for d in "$work/$t/corpus" "$work/seeds/$t"; do [ -d "$d" ] && dirs+=("$d"); done
    [ ${#dirs[@]} -gt 0 ] || { echo "no corpus for $t; run fuzz/run.sh first" >&2; continue; }
    TARVO_FUZZ_TMP=$scratch ASAN_OPTIONS=detect_leaks=0 LLVM_PROFILE_FILE="$out/$t.profraw" \
        "$build/fuzz_$t" -runs=0 -close_fd_mask=3 -artifact_prefix="$out/$t-" "${dirs[@]}" >"$out/$t.log" 2>&1 ||
        echo "$t: the replay stopped on an input (a finding?): see $out/$t.log" >&2
    "$profdata" merge -sparse "$out/$t.profraw" -o "$out/$t.profdata"
    printf '%-10s ' "$t"
    "$cov" report "$build/fuzz_$t" -instr-profile="$out/$t.profdata" "$root/src" | tail -1
    objects+=(-object "$build/fuzz_$t")
done
[ ${#objects[@]} -gt 0 ] || exit 1

"$profdata" merge -sparse "$out"/*.profraw -o "$out/all.profdata"
echo
echo "All targets together:"
"$cov" report "${objects[@]:1}" -instr-profile="$out/all.profdata" "$root/src"
