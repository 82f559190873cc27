#!/usr/bin/env bash
# tarvo's benchmark: builds tarvo (Release), the floor program and a corpus of
# camera-like files, then times tarvo against the floor, cp and the other
# Exif tools that are installed, and prints a table of medians and ratios.
#
# Usage: bench/run.sh [-r RUNS] [-p PEER_RUNS] [-q]
#   -r RUNS       timed runs of each tarvo/floor/cp workload (default 5)
#   -p PEER_RUNS  timed runs of each exiv2/exif/exiftool workload (default 3)
#   -q            quick check of the script itself: 300 files, 100 copies,
#                 a 5 MB file, 2 runs (not the real benchmark)
# Environment: BENCH_FILES (10000), BENCH_EDIT (1000), BENCH_PEER (1000),
# BENCH_BIG (50000000 bytes), BENCH_NO_PEERS=1 to leave the peers out.
#
# Everything it makes lives in bench/work/ (gitignored) and build-bench/;
# the corpus is kept between runs and remade only when its generator changes.
# Every workload runs once untimed first (warm page cache), the edit copies
# are recreated and synced before every run, outside the timing.
set -uo pipefail

RUNS=5
PEER_RUNS=3
QUICK=0
while getopts "r:p:qh" opt; do
    case $opt in
    r) RUNS=$OPTARG ;;
    p) PEER_RUNS=$OPTARG ;;
    q) QUICK=1 ;;
    *) sed -n '2,17p' "$0"; exit 2 ;;
    esac
done

NFILES=${BENCH_FILES:-10000}
NEDIT=${BENCH_EDIT:-1000}
NPEER=${BENCH_PEER:-1000}
BIGSIZE=${BENCH_BIG:-50000000}
if [ "$QUICK" = 1 ]; then
    NFILES=300 NEDIT=100 NPEER=100 BIGSIZE=5000000 RUNS=2 PEER_RUNS=1
fi
[ "$NEDIT" -le "$NFILES" ] || NEDIT=$NFILES
[ "$NPEER" -le "$NFILES" ] || NPEER=$NFILES
NSMALL=100
[ "$NSMALL" -le "$NFILES" ] || NSMALL=$NFILES

ROOT=$(cd "$(dirname "$0")/.." && pwd)
W=$ROOT/bench/work
BUILD=$ROOT/build-bench
TARVO=$BUILD/tarvo
mkdir -p "$W"
ERRLOG=$W/stderr.log
: >"$ERRLOG"
RESULTS=$W/results.txt

say() { printf '%s\n' "$*" >&2; }
die() { say "run.sh: $*"; exit 1; }
have() { command -v "$1" >/dev/null 2>&1; }

#--------------------------------------------------------------------------
# Build
say "== building tarvo (Release) and mkbench in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTARVO_TESTS=OFF >"$W/build.log" 2>&1 \
    && cmake --build "$BUILD" --target tarvo mkbench -j "$(nproc)" >>"$W/build.log" 2>&1 \
    || { tail -30 "$W/build.log" >&2; die "build failed (log: $W/build.log)"; }
cc -O2 -o "$W/floor" "$ROOT/bench/floor.c" || die "cannot compile bench/floor.c"

if ! "$TARVO" "$ROOT/sample/sample.jpg" 2>/dev/null | grep -q "File name"; then
    say "warning: tarvo prints no report for sample/sample.jpg yet; its numbers mean nothing"
fi

#--------------------------------------------------------------------------
# Corpus
cd "$W" || die "no $W"
STAMP="$(cat "$ROOT/tools/mkbench.cpp" "$ROOT/tools/fixture.cpp" "$ROOT/tools/fixture.h" | sha1sum | cut -c1-16) files=$NFILES big=$BIGSIZE"
if [ "$(cat corpus.stamp 2>/dev/null)" != "$STAMP" ]; then
    need_kb=$(( (NFILES + 3 * NEDIT) * 2500 + 3 * BIGSIZE / 1000 + 1000000 ))
    avail_kb=$(df -Pk "$W" | awk 'NR==2 {print $4}')
    [ "$avail_kb" -gt "$need_kb" ] || die "need about $((need_kb / 1000000)) GB free in $W, have $((avail_kb / 1000000)) GB"
    say "== making the corpus: $NFILES files of 2-3 MB and one of $BIGSIZE bytes"
    rm -rf r big0.jpg corpus.stamp
    mkdir -p r
    t0=$EPOCHREALTIME
    "$BUILD/mkbench" -j "$(nproc)" r "$NFILES" || die "mkbench failed"
    "$BUILD/mkbench" -big "$BIGSIZE" big0.jpg || die "mkbench -big failed"
    sync
    echo "$STAMP" >corpus.stamp
    say "   done in $(awk "BEGIN {printf \"%.0f\", $EPOCHREALTIME - $t0}") s, $(du -sh r | cut -f1)"
fi

ALL=(r/IMG_*.JPG)
[ "${#ALL[@]}" -eq "$NFILES" ] || die "corpus has ${#ALL[@]} files, expected $NFILES (rm bench/work/corpus.stamp to remake it)"
SMALL=("${ALL[@]:0:NSMALL}")
PEERSET=("${ALL[@]:0:NPEER}")
EDITSRC=("${ALL[@]:0:NEDIT}")
EDITS=()
for f in "${EDITSRC[@]}"; do EDITS+=("e/${f#r/}"); done
COMMENT="Edited by the tarvo benchmark"

# Untimed preparation steps.
prep_none() { :; }
prep_copies() {  # fresh copies of the edit set in e/, nothing in d/
    rm -rf e d
    mkdir e d
    cp "${EDITSRC[@]}" e/
    sync
}
prep_big() {
    rm -f big.jpg bigcp.jpg
    cp big0.jpg big.jpg
    sync
}

#--------------------------------------------------------------------------
# Timing: measure KEY RUNS PREP CMD... runs PREP and CMD once untimed, then
# RUNS times PREP (untimed) and CMD (timed), and records the median wall time.
declare -A MED NF
median() { sort -g | awk '{a[NR] = $1} END {if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

measure() {
    local key=$1 runs=$2 prep=$3 nfiles=$4
    shift 4
    local times="" i t0 t1
    say "   $key: $runs runs"
    "$prep"
    "$@" >/dev/null 2>>"$ERRLOG"
    for ((i = 0; i < runs; i++)); do
        "$prep"
        t0=$EPOCHREALTIME
        "$@" >/dev/null 2>>"$ERRLOG"
        t1=$EPOCHREALTIME
        times+="$(awk "BEGIN {print $t1 - $t0}") "
    done
    MED[$key]=$(printf '%s\n' $times | median)
    NF[$key]=$nfiles
    printf '%s runs=%s median=%s all: %s\n' "$key" "$runs" "${MED[$key]}" "$times" >>"$W/times.log"
}

# Peak resident size in KB of one run of CMD (after PREP).
declare -A MEM
peakmem() {
    local key=$1 prep=$2
    shift 2
    have /usr/bin/time || return 0
    "$prep"
    /usr/bin/time -f %M -o "$W/mem.out" "$@" >/dev/null 2>>"$ERRLOG"
    MEM[$key]=$(tail -1 "$W/mem.out")
}

PEERS=()
if [ "${BENCH_NO_PEERS:-0}" != 1 ]; then
    have exiv2 && PEERS+=(exiv2)
    have exif && PEERS+=(exif)
    have exiftool && PEERS+=(exiftool)
fi
say "== peers installed: ${PEERS[*]:-none}"
: >"$W/times.log"

#--------------------------------------------------------------------------
# Reading workloads
say "== reading: $NFILES files in one invocation"
measure floor "$RUNS" prep_none "$NFILES" ./floor "${ALL[@]}"
measure report.tarvo "$RUNS" prep_none "$NFILES" "$TARVO" "${ALL[@]}"
measure concise.tarvo "$RUNS" prep_none "$NFILES" "$TARVO" -c "${ALL[@]}"

for p in "${PEERS[@]}"; do
    case $p in
    exiv2)
        measure report.exiv2 "$PEER_RUNS" prep_none "$NPEER" exiv2 -pa "${PEERSET[@]}"
        measure concise.exiv2 "$PEER_RUNS" prep_none "$NPEER" exiv2 -Pv -K Exif.Photo.DateTimeOriginal \
            -K Exif.Image.Model -K Exif.Photo.ExposureTime -K Exif.Photo.FNumber -K Exif.Photo.FocalLength \
            -K Exif.Photo.ISOSpeedRatings "${PEERSET[@]}"
        ;;
    exif)
        measure report.exif "$PEER_RUNS" prep_none "$NFILES" exif "${ALL[@]}"
        measure concise.exif "$PEER_RUNS" prep_none "$NFILES" exif -m --ifd=EXIF -t DateTimeOriginal "${ALL[@]}"
        ;;
    exiftool)
        measure report.exiftool "$PEER_RUNS" prep_none "$NPEER" exiftool -fast2 "${PEERSET[@]}"
        measure concise.exiftool "$PEER_RUNS" prep_none "$NPEER" exiftool -fast2 -T -FileName -DateTimeOriginal \
            -Model -ExposureTime -FNumber -FocalLength -ISO "${PEERSET[@]}"
        ;;
    esac
done

say "== peak memory"
peakmem report.tarvo prep_none "$TARVO" "${ALL[@]}"
peakmem report100.tarvo prep_none "$TARVO" "${SMALL[@]}"
for p in "${PEERS[@]}"; do
    case $p in
    exiv2) peakmem report.exiv2 prep_none exiv2 -pa "${PEERSET[@]}" ;;
    exif) peakmem report.exif prep_none exif "${ALL[@]}" ;;
    exiftool) peakmem report.exiftool prep_none exiftool -fast2 "${PEERSET[@]}" ;;
    esac
done

#--------------------------------------------------------------------------
# Editing workloads
say "== editing: $NEDIT copies (recreated before every run), and a $BIGSIZE-byte file"
# A rewrite that keeps the old file until the new one is complete must
# also free the old file's blocks: "cp+rm" (copy, then remove the originals)
# is the least such a rewrite costs on this file system.
cp_rm() { cp "$@" d/ && rm -f "$@"; }
cp_rm_big() { cp big.jpg bigcp.jpg && rm -f big.jpg; }
measure comment.cp "$RUNS" prep_copies "$NEDIT" cp "${EDITS[@]}" d/
measure comment.cp+rm "$RUNS" prep_copies "$NEDIT" cp_rm "${EDITS[@]}"
measure comment.tarvo "$RUNS" prep_copies "$NEDIT" "$TARVO" -cl "$COMMENT" "${EDITS[@]}"
measure shift.tarvo "$RUNS" prep_copies "$NEDIT" "$TARVO" -ta+1 "${EDITS[@]}"
measure big.cp "$RUNS" prep_big 1 cp big.jpg bigcp.jpg
measure big.cp+rm "$RUNS" prep_big 1 cp_rm_big
measure big.tarvo "$RUNS" prep_big 1 "$TARVO" -cl "$COMMENT" big.jpg
peakmem big.tarvo prep_big "$TARVO" -cl "$COMMENT" big.jpg
peakmem big.cp prep_big cp big.jpg bigcp.jpg

for p in "${PEERS[@]}"; do
    case $p in
    exiv2)
        measure comment.exiv2 "$PEER_RUNS" prep_copies "$NEDIT" exiv2 -c "$COMMENT" mo "${EDITS[@]}"
        measure shift.exiv2 "$PEER_RUNS" prep_copies "$NEDIT" exiv2 -a 1 ad "${EDITS[@]}"
        measure big.exiv2 "$PEER_RUNS" prep_big 1 exiv2 -c "$COMMENT" mo big.jpg
        peakmem big.exiv2 prep_big exiv2 -c "$COMMENT" mo big.jpg
        ;;
    exiftool)
        measure comment.exiftool "$PEER_RUNS" prep_copies "$NEDIT" exiftool -q -overwrite_original "-Comment=$COMMENT" "${EDITS[@]}"
        measure shift.exiftool "$PEER_RUNS" prep_copies "$NEDIT" exiftool -q -overwrite_original "-AllDates+=1" "${EDITS[@]}"
        measure big.exiftool "$PEER_RUNS" prep_big 1 exiftool -q -overwrite_original "-Comment=$COMMENT" big.jpg
        peakmem big.exiftool prep_big exiftool -q -overwrite_original "-Comment=$COMMENT" big.jpg
        ;;
    esac
done
rm -rf e d big.jpg bigcp.jpg

#--------------------------------------------------------------------------
# System calls per file (strace -c): the difference between NPEER files
# and 10 files, divided by the difference in files.
declare -A SYSC
SYSCALL_LIST=""
if have strace && [ "$NPEER" -gt 10 ]; then
    say "== system calls per file (strace -c)"
    count_calls() {  # KEY PREP CMD...: total calls, and per-call counts into $W/strace.KEY
        local key=$1 prep=$2
        shift 2
        "$prep"
        strace -f -c -o "$W/strace.$key" "$@" >/dev/null 2>>"$ERRLOG"
    }
    per_file() {  # KEY: per-file counts by call, from $W/strace.KEY.small and .large
        local key=$1 nsmall=$2 nlarge=$3
        awk -v ns="$nsmall" -v nl="$nlarge" '
            FNR == 1 { file++ }
            /^-|^%|total$/ { next }
            NF >= 5 { if (file == 1) s[$NF] = $4; else l[$NF] = $4 }
            END {
                tot = 0
                for (c in l) { d = (l[c] - s[c]) / (nl - ns); if (d >= 0.05) { tot += d; out = out sprintf("%s %.2f, ", c, d) } }
                printf "%.2f|%s\n", tot, substr(out, 1, length(out) - 2)
            }' "$W/strace.$key.small" "$W/strace.$key.large"
    }
    NS=10
    count_calls report.tarvo.small prep_none "$TARVO" "${ALL[@]:0:NS}"
    count_calls report.tarvo.large prep_none "$TARVO" "${PEERSET[@]}"
    count_calls concise.tarvo.small prep_none "$TARVO" -c "${ALL[@]:0:NS}"
    count_calls concise.tarvo.large prep_none "$TARVO" -c "${PEERSET[@]}"
    count_calls floor.small prep_none ./floor "${ALL[@]:0:NS}"
    count_calls floor.large prep_none ./floor "${PEERSET[@]}"
    NE=$NEDIT
    [ "$NE" -le 200 ] || NE=200
    count_calls comment.tarvo.small prep_copies "$TARVO" -cl "$COMMENT" "${EDITS[@]:0:NS}"
    count_calls comment.tarvo.large prep_copies "$TARVO" -cl "$COMMENT" "${EDITS[@]:0:NE}"
    count_calls comment.cp.small prep_copies cp "${EDITS[@]:0:NS}" d/
    count_calls comment.cp.large prep_copies cp "${EDITS[@]:0:NE}" d/
    rm -rf e d
    for k in floor report.tarvo concise.tarvo comment.tarvo comment.cp; do
        n=$NPEER
        case $k in comment.*) n=$NE ;; esac
        res=$(per_file "$k" "$NS" "$n")
        SYSC[$k]=${res%%|*}
        SYSCALL_LIST+=$(printf '  %-14s %6s per file: %s' "$k" "${res%%|*}" "${res#*|}")$'\n'
    done
fi

#--------------------------------------------------------------------------
# Table
fmt_us() { awk -v t="$1" -v n="$2" 'BEGIN {printf "%.1f", t / n * 1e6}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}'; }
check() { awk -v r="$1" -v lim="$2" 'BEGIN {print (r + 0 <= lim + 0) ? "ok" : "MISSED"}'; }

{
    echo
    echo "tarvo benchmark  $(date -u '+%Y-%m-%d %H:%M UTC')  $(nproc) cores  tarvo $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null)"
    echo "corpus: $NFILES files of 2-3 MB (Exif ~55 entries, maker note, GPS, 6-8 KB thumbnail), one of $BIGSIZE bytes"
    echo "medians of $RUNS runs (tarvo, floor, cp) and $PEER_RUNS runs (peers), warm cache, output to /dev/null"
    echo
    printf '%-10s %-9s %6s %10s %10s %9s %8s  %s\n' workload tool files "median s" "us/file" "vs base" target verdict
    printf '%s\n' "-------------------------------------------------------------------------------------"
    row() {  # KEY BASEKEY TARGET
        local key=$1 base=$2 target=$3 t n us r v=""
        [ -n "${MED[$key]:-}" ] || return 0
        t=${MED[$key]} n=${NF[$key]}
        us=$(fmt_us "$t" "$n")
        if [ -n "$base" ] && [ -n "${MED[$base]:-}" ]; then
            r=$(ratio "$us" "$(fmt_us "${MED[$base]}" "${NF[$base]}")")
        else
            r="-"
        fi
        if [ -n "$target" ]; then v=$(check "$r" "$target"); else target="-"; fi
        printf '%-10s %-9s %6s %10.3f %10s %9s %8s  %s\n' "${key%%.*}" "${key#*.}" "$n" "$t" "$us" "$r" "$target" "$v"
    }
    row floor "" ""
    row report.tarvo floor 2.0
    row concise.tarvo floor 1.5
    for p in "${PEERS[@]}"; do row "report.$p" floor ""; row "concise.$p" floor ""; done
    row comment.cp "" ""
    row comment.cp+rm comment.cp ""
    row comment.tarvo comment.cp 1.3
    row shift.tarvo comment.cp 1.3
    for p in "${PEERS[@]}"; do row "comment.$p" comment.cp ""; row "shift.$p" comment.cp ""; done
    row big.cp "" ""
    row big.cp+rm big.cp ""
    row big.tarvo big.cp 2.0
    for p in "${PEERS[@]}"; do row "big.$p" big.cp ""; done
    echo "(vs base: time per file over the floor program's, or over cp's; peers on fewer files are compared per file;"
    echo " cp+rm: cp, then rm of the originals, the least cost of a rewrite that frees the old file's blocks)"

    echo
    echo "tarvo against the peers (peer time per file / tarvo time per file; must be > 1):"
    for w in report concise comment shift big; do
        for p in "${PEERS[@]}"; do
            [ -n "${MED[$w.$p]:-}" ] && [ -n "${MED[$w.tarvo]:-}" ] || continue
            r=$(ratio "$(fmt_us "${MED[$w.$p]}" "${NF[$w.$p]}")" "$(fmt_us "${MED[$w.tarvo]}" "${NF[$w.tarvo]}")")
            printf '  %-8s %-9s %8s x  %s\n' "$w" "$p" "$r" "$(awk -v r="$r" 'BEGIN {print (r > 1) ? "ok" : "MISSED"}')"
        done
    done

    echo
    echo "peak resident memory (KB, /usr/bin/time -f %M):"
    if [ -n "${MEM[report.tarvo]:-}" ]; then
        r=$(ratio "${MEM[report.tarvo]}" "${MEM[report100.tarvo]}")
        printf '  tarvo report, %5d files: %8s   (%d files: %s; ratio %s, target <= 1.10 and < 5120 KB: %s)\n' \
            "$NFILES" "${MEM[report.tarvo]}" "$NSMALL" "${MEM[report100.tarvo]}" "$r" \
            "$(awk -v r="$r" -v m="${MEM[report.tarvo]}" 'BEGIN {print (r <= 1.10 && m < 5120) ? "ok" : "MISSED"}')"
        lim=$(( BIGSIZE / 1024 + 8192 ))
        printf '  tarvo edit of the %d-byte file: %s   (cp: %s; target < %d: %s)\n' "$BIGSIZE" "${MEM[big.tarvo]}" \
            "${MEM[big.cp]}" "$lim" "$(awk -v m="${MEM[big.tarvo]}" -v l="$lim" 'BEGIN {print (m < l) ? "ok" : "MISSED"}')"
        for p in "${PEERS[@]}"; do
            [ -n "${MEM[report.$p]:-}" ] && printf '  %s report: %s' "$p" "${MEM[report.$p]}"
            [ -n "${MEM[big.$p]:-}" ] && printf '   %s big edit: %s' "$p" "${MEM[big.$p]}"
            echo
        done
    else
        echo "  (no /usr/bin/time: skipped)"
    fi

    if [ -n "$SYSCALL_LIST" ]; then
        echo
        echo "system calls per file (strace -c -f; ${NPEER}-file minus 10-file run; target <= 6 for the report):"
        printf '%s' "$SYSCALL_LIST"
    fi
    [ -s "$ERRLOG" ] && echo && echo "(messages on stderr: $(wc -l <"$ERRLOG") lines in $ERRLOG)"
} | tee "$RESULTS"
