#!/bin/bash
# Coverage-guided fuzzing of tarvo with libFuzzer (clang).
#
#   fuzz/run.sh [SECONDS] [TARGET ...]
#
# Builds the fuzz targets in build-fuzz (TARVO_FUZZ: AddressSanitizer and
# UBSan on, a fatal error ends the input instead of the process), makes the
# seed inputs from the fixture builder, sample/sample.jpg and the files of
# ../shared/corpus/ when it is there, then runs every target for SECONDS
# seconds (default 60), FUZZ_PARALLEL (default 2) of them at a time.
#
# Targets: reader report edit exif gps makernote iptc (default: all).
# Everything goes to fuzz/findings/ (never committed): seeds/, and per
# target corpus/ (grows from run to run), crashes/ (inputs that crashed,
# hung or tripped a sanitizer) and log. Reproduce a finding with
#   build-fuzz/fuzz_TARGET fuzz/findings/TARGET/crashes/crash-...
# The exit status is 1 when any target found something.
set -eu
cd "$(dirname "$0")/.."
root=$PWD

secs=${1:-60}
[ $# -gt 0 ] && shift
targets=${*:-reader report edit exif gps makernote iptc moments}
parallel=${FUZZ_PARALLEL:-2}
build=$root/build-fuzz
work=$root/fuzz/findings

for t in $targets; do
    [ -f "fuzz/fuzz_$t.cpp" ] || { echo "unknown target '$t'" >&2; exit 2; }
done
command -v clang++ >/dev/null || { echo "fuzz/run.sh needs clang (Debian package clang)" >&2; exit 2; }

echo "=== building in $build"
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DTARVO_FUZZ=ON -DTARVO_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

echo "=== seeds"
mkdir -p "$work"
rm -rf "$work/seeds"
files=(sample/sample.jpg)
if [ -d ../shared/corpus ]; then
    while IFS= read -r f; do files+=("$f"); done < <(find ../shared/corpus -type f -iname '*.jpg' | sort)
else
    echo "(no ../shared/corpus: seeds from the fixture builder and the sample only)"
fi
"$build/mkseeds" "$work/seeds" "${files[@]}"

# Scratch files of the targets, in memory when possible.
tmpbase=/tmp
[ -d /dev/shm ] && tmpbase=/dev/shm
scratch=$(mktemp -d "$tmpbase/tarvo-fuzz-run.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

max_len() {
    case $1 in
        reader|report) echo 70000 ;;
        edit) echo 70015 ;;              # 15 option bytes, then the file
        exif) echo 65527 ;;              # what fits in one APP1 segment
        gps) echo 65538 ;;
        makernote) echo 65540 ;;
        iptc) echo 65535 ;;
        moments) echo 65537 ;;           # two option bytes, then the bytes
    esac
}

run_one() {
    local t=$1 d=$work/$1
    mkdir -p "$d/corpus" "$d/crashes"
    mkdir -p "$work/seeds/$t"
    TARVO_FUZZ_TMP=$scratch \
    ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}" \
    "$build/fuzz_$t" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 \
        -max_len="$(max_len "$t")" -dict=fuzz/tarvo.dict -close_fd_mask=3 \
        -print_final_stats=1 -artifact_prefix="$d/crashes/" \
        "$d/corpus" "$work/seeds/$t" >"$d/log" 2>&1
    echo $? >"$d/status"
}

echo "=== fuzzing: $targets ($secs s each, $parallel at a time)"
running=0
for t in $targets; do
    if [ "$running" -ge "$parallel" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    echo "start $t"
    run_one "$t" &
    running=$((running + 1))
done
wait || true

echo "=== results"
printf '%-10s %10s %8s %8s %8s %10s %8s %s\n' target execs exec/s cov ft corpus peak-rss findings
found=0
for t in $targets; do
    d=$work/$t
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$d/log" | tail -1 || true)
    field() { echo "$done_line" | sed -n "s/.* $1: \([^ ]*\).*/\1/p"; }
    stat() { sed -n "s/^stat::$1:[[:space:]]*//p" "$d/log" | tail -1; }
    n=$(find "$d/crashes" -type f | wc -l)
    status=$(cat "$d/status" 2>/dev/null || echo '?')
    [ "$n" -gt 0 ] || [ "$status" != 0 ] && found=1
    printf '%-10s %10s %8s %8s %8s %10s %8s %s\n' "$t" "$(stat number_of_executed_units)" \
        "$(stat average_exec_per_sec)" "$(field cov)" "$(field ft)" "$(field corp)" \
        "$(stat peak_rss_mb)MB" "$n (exit $status)"
done
if [ "$found" = 1 ]; then
    echo "Findings: see fuzz/findings/*/crashes and the logs." >&2
    exit 1
fi
