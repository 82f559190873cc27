#!/usr/bin/env bash
# tarvo's benchmark: builds tarvo (Release), the two floor programs and a
# corpus of camera-like files, then times tarvo against the floors, cp and the
# other Exif tools that are installed, and prints a table of medians and
# ratios.
#
# Usage: bench/run.sh [-r RUNS] [-p PEER_RUNS] [-P PAIRS] [-q]
#   -r RUNS       timed runs of each tarvo/floor/cp workload (default 5)
#   -p PEER_RUNS  timed runs of each exiv2/exif/exiftool workload (default 3)
#   -P PAIRS      floor/tarvo pairs of the paired warm comparison (default 30)
#   -q            quick check of the script itself: 300 files, 100 copies,
#                 a 5 MB file, 2 runs, 6 pairs (not the real benchmark)
# Environment: BENCH_FILES (10000), BENCH_EDIT (1000), BENCH_PEER (1000),
# BENCH_BIG (50000000 bytes), BENCH_NO_PEERS=1 to leave the peers out,
# BENCH_TARVO=/path/to/tarvo to measure another build of tarvo.
#
# Everything it makes lives in bench/data/ (gitignored) and build-bench/;
# the corpus is kept between runs and remade only when its generator changes.
# Every warm workload runs once untimed first (warm page cache), the edit
# copies are recreated and synced before every run, outside the timing; the
# cold workloads drop the page cache before every run (root only).
set -uo pipefail

RUNS=5
PEER_RUNS=3
PAIRS=30
QUICK=0
while getopts "r:p:P:qh" opt; do
    case $opt in
    r) RUNS=$OPTARG ;;
    p) PEER_RUNS=$OPTARG ;;
    P) PAIRS=$OPTARG ;;
    q) QUICK=1 ;;
    *) sed -n '2,21p' "$0"; exit 2 ;;
    esac
done

NFILES=${BENCH_FILES:-10000}
NEDIT=${BENCH_EDIT:-1000}
NPEER=${BENCH_PEER:-1000}
BIGSIZE=${BENCH_BIG:-50000000}
if [ "$QUICK" = 1 ]; then
    NFILES=300 NEDIT=100 NPEER=100 BIGSIZE=5000000 RUNS=2 PEER_RUNS=1 PAIRS=6
fi
[ "$NEDIT" -le "$NFILES" ] || NEDIT=$NFILES
[ "$NPEER" -le "$NFILES" ] || NPEER=$NFILES
NSMALL=100
[ "$NSMALL" -le "$NFILES" ] || NSMALL=$NFILES

ROOT=$(cd "$(dirname "$0")/.." && pwd)
W=$ROOT/bench/data
[ "$QUICK" = 1 ] && W=$ROOT/bench/data/quick   # its own small corpus
BUILD=$ROOT/build-bench
TARVO=${BENCH_TARVO:-$BUILD/tarvo}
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
cc -O2 -o "$W/rewrite" "$ROOT/bench/rewrite.c" || die "cannot compile bench/rewrite.c"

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
[ "${#ALL[@]}" -eq "$NFILES" ] || die "corpus has ${#ALL[@]} files, expected $NFILES (rm bench/data/corpus.stamp to remake it)"
SMALL=("${ALL[@]:0:NSMALL}")
PEERSET=("${ALL[@]:0:NPEER}")
EDITSRC=("${ALL[@]:0:NEDIT}")
EDITS=()
for f in "${EDITSRC[@]}"; do EDITS+=("e/${f#r/}"); done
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
# Cold cache: everything written reaches the disk, then the kernel forgets
# every cached page, inode and directory entry (the programs' own binaries
# too, for every tool alike).
COLD=0
COLD_NOTE=""
if [ "$(id -u)" = 0 ] && [ -w /proc/sys/vm/drop_caches ]; then
    COLD=1
else
    COLD_NOTE="cold-cache workloads skipped: dropping the page cache needs root (/proc/sys/vm/drop_caches)"
fi
prep_cold() {
    sync
    echo 3 >/proc/sys/vm/drop_caches
}

#--------------------------------------------------------------------------
# Timing. A workload is KEY (workload.tool), its file count, an untimed
# preparation and a command, all given to wl. group RUNS KEY... runs every
# workload of the group once untimed, then RUNS rounds in which each one
# runs in turn (preparation untimed), so that a change in the machine's
# load falls on the tarvo runs and on their base runs alike; the median of
# each workload's wall times is recorded.
declare -A MED NF W_PREP W_CMD MEM
median() { sort -g | awk '{a[NR] = $1} END {if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
wl() {  # KEY NFILES PREP FUNCTION
    NF[$1]=$2 W_PREP[$1]=$3 W_CMD[$1]=$4
}
WARMUP=1   # 0: no untimed first run (the cold workloads)
group() {
    local runs=$1 key i t0 t1
    shift
    local -A times=()
    say "   $* ($runs runs)"
    for key; do
        [ "$WARMUP" = 1 ] || break
        "${W_PREP[$key]}"
        "${W_CMD[$key]}" >/dev/null 2>>"$ERRLOG"
    done
    for ((i = 0; i < runs; i++)); do
        for key; do
            "${W_PREP[$key]}"
            t0=$EPOCHREALTIME
            "${W_CMD[$key]}" >/dev/null 2>>"$ERRLOG"
            t1=$EPOCHREALTIME
            times[$key]+="$(awk "BEGIN {print $t1 - $t0}") "
        done
    done
    for key; do
        MED[$key]=$(printf '%s\n' ${times[$key]} | median)
        printf '%s runs=%s median=%s all: %s\n' "$key" "$runs" "${MED[$key]}" "${times[$key]}" >>"$W/times.log"
    done
}
# The paired comparison: PAIRS times the base workload, then the other one
# right after it (A B A B ...), each pair's ratio of the two times kept; its
# median and spread (quartiles, extremes) tell a real difference of a few
# per cent from the machine's load, which falls on both runs of a pair.
declare -A PAIR_RATIOS
paired() {  # BASEKEY KEY
    local base=$1 key=$2 i t0 t1 t2 list=""
    say "   $base $key ($PAIRS pairs, A B A B)"
    "${W_CMD[$base]}" >/dev/null 2>>"$ERRLOG"
    "${W_CMD[$key]}" >/dev/null 2>>"$ERRLOG"
    for ((i = 0; i < PAIRS; i++)); do
        t0=$EPOCHREALTIME
        "${W_CMD[$base]}" >/dev/null 2>>"$ERRLOG"
        t1=$EPOCHREALTIME
        "${W_CMD[$key]}" >/dev/null 2>>"$ERRLOG"
        t2=$EPOCHREALTIME
        list+="$(awk "BEGIN {printf \"%.4f\", ($t2 - $t1) / ($t1 - $t0)}") "
    done
    PAIR_RATIOS[$key]=$list
    printf 'paired %s/%s pairs=%s ratios: %s\n' "$key" "$base" "$PAIRS" "$list" >>"$W/times.log"
}
# "median q1 q3 min max" of the ratios of a paired comparison.
pair_stats() {
    printf '%s\n' $1 | sort -g | awk '{a[NR] = $1}
        function q(p,  i, f) { i = 1 + (NR - 1) * p; f = int(i); return a[f] + (i - f) * (a[f + 1 <= NR ? f + 1 : f] - a[f]) }
        END {printf "%.3f %.3f %.3f %.3f %.3f\n", q(0.5), q(0.25), q(0.75), a[1], a[NR]}'
}

# Peak resident size in KB of one run of a workload: its program runs
# under /usr/bin/time (the workload functions start it through $RUN).
RUN=
# The peak of one run varies by a few hundred KB from run to run (the same
# program, the same files): the median of MEM_RUNS runs is kept.
MEM_RUNS=5
peakmem() {  # KEY
    have /usr/bin/time || return 0
    local i peaks=""
    for ((i = 0; i < MEM_RUNS; i++)); do
        "${W_PREP[$1]}"
        RUN="/usr/bin/time -f %M -o $W/mem.out"
        "${W_CMD[$1]}" >/dev/null 2>>"$ERRLOG"
        RUN=
        peaks+="$(tail -1 "$W/mem.out") "
    done
    MEM[$1]=$(printf '%s\n' $peaks | median)
    printf 'peak %s KB: %s\n' "$1" "$peaks" >>"$W/times.log"
}

PEERS=()
if [ "${BENCH_NO_PEERS:-0}" != 1 ]; then
    have exiv2 && PEERS+=(exiv2)
    have exif && PEERS+=(exif)
    have exiftool && PEERS+=(exiftool)
fi
say "== peers installed: ${PEERS[*]:-none}"
: >"$W/times.log"

# The workloads.
COMMENT="Edited by the tarvo benchmark"
w_floor() { $RUN ./floor "${ALL[@]}"; }
# 16 floor programs at once, each on a sixteenth of the files: how fast the
# disk delivers the headers to readers that keep it busy.
w_floor16() { printf '%s\0' "${ALL[@]}" | xargs -0 -P 16 -n $(((NFILES + 15) / 16)) ./floor; }
w_floor100() { $RUN ./floor "${SMALL[@]}"; }
w_report_tarvo() { $RUN "$TARVO" "${ALL[@]}"; }
w_report100_tarvo() { $RUN "$TARVO" "${SMALL[@]}"; }
w_concise_tarvo() { $RUN "$TARVO" -c "${ALL[@]}"; }
w_json_tarvo() { $RUN "$TARVO" -j "${ALL[@]}"; }
w_json_exiftool() { $RUN exiftool -j -n -fast2 "${PEERSET[@]}"; }
w_report_exiv2() { $RUN exiv2 -pa "${PEERSET[@]}"; }
w_concise_exiv2() {
    $RUN exiv2 -Pv -K Exif.Photo.DateTimeOriginal -K Exif.Image.Model -K Exif.Photo.ExposureTime \
        -K Exif.Photo.FNumber -K Exif.Photo.FocalLength -K Exif.Photo.ISOSpeedRatings "${PEERSET[@]}"
}
w_report_exif() { $RUN exif "${ALL[@]}"; }
w_concise_exif() { $RUN exif -m --ifd=EXIF -t DateTimeOriginal "${ALL[@]}"; }
w_report_exiftool() { $RUN exiftool -fast2 "${PEERSET[@]}"; }
w_concise_exiftool() {
    $RUN exiftool -fast2 -T -FileName -DateTimeOriginal -Model -ExposureTime -FNumber -FocalLength -ISO "${PEERSET[@]}"
}
w_comment_cp() { $RUN cp "${EDITS[@]}" d/; }
# The least a rewrite that keeps the old file until the new one is complete
# costs: a copy beside it, renamed over it (which frees the old blocks).
w_comment_rewrite() { $RUN ./rewrite "${EDITS[@]}"; }
w_comment_tarvo() { $RUN "$TARVO" -cl "$COMMENT" "${EDITS[@]}"; }
w_shift_tarvo() { $RUN "$TARVO" -ta+1 "${EDITS[@]}"; }
w_comment_exiv2() { $RUN exiv2 -c "$COMMENT" mo "${EDITS[@]}"; }
w_shift_exiv2() { $RUN exiv2 -a 1 ad "${EDITS[@]}"; }
w_comment_exiftool() { $RUN exiftool -q -overwrite_original "-Comment=$COMMENT" "${EDITS[@]}"; }
w_shift_exiftool() { $RUN exiftool -q -overwrite_original "-AllDates+=1" "${EDITS[@]}"; }
w_big_cp() { $RUN cp big.jpg bigcp.jpg; }
w_big_rewrite() { $RUN ./rewrite big.jpg; }
w_big_tarvo() { $RUN "$TARVO" -cl "$COMMENT" big.jpg; }
w_big_exiv2() { $RUN exiv2 -c "$COMMENT" mo big.jpg; }
w_big_exiftool() { $RUN exiftool -q -overwrite_original "-Comment=$COMMENT" big.jpg; }

wl floor "$NFILES" prep_none w_floor
for k in floor floor16 report_tarvo report_exif; do wl "cold.${k#report_}" "$NFILES" prep_cold "w_$k"; done
wl cold.exiv2 "$NPEER" prep_cold w_report_exiv2
wl floor100 "$NSMALL" prep_none w_floor100
wl report.tarvo "$NFILES" prep_none w_report_tarvo
wl report100.tarvo "$NSMALL" prep_none w_report100_tarvo
wl concise.tarvo "$NFILES" prep_none w_concise_tarvo
wl json.tarvo "$NFILES" prep_none w_json_tarvo
wl json.exiftool "$NPEER" prep_none w_json_exiftool
wl report.exiv2 "$NPEER" prep_none w_report_exiv2
wl concise.exiv2 "$NPEER" prep_none w_concise_exiv2
wl report.exif "$NFILES" prep_none w_report_exif
wl concise.exif "$NFILES" prep_none w_concise_exif
wl report.exiftool "$NPEER" prep_none w_report_exiftool
wl concise.exiftool "$NPEER" prep_none w_concise_exiftool
for w in comment shift; do
    for t in rewrite cp tarvo exiv2 exiftool; do
        # A date shift rewrites the files as a comment edit does: its
        # floor and cp rows are the comment edit's.
        [ "$w" = shift ] && { [ "$t" = rewrite ] || [ "$t" = cp ]; } && continue
        wl "$w.$t" "$NEDIT" prep_copies "w_${w}_$t"
    done
done
for t in rewrite cp tarvo exiv2 exiftool; do wl "big.$t" 1 prep_big "w_big_$t"; done

#--------------------------------------------------------------------------
# Reading workloads
say "== reading: $NFILES files in one invocation"
group "$RUNS" floor report.tarvo concise.tarvo
paired floor report.tarvo
paired floor concise.tarvo
for p in "${PEERS[@]}"; do group "$PEER_RUNS" "report.$p" "concise.$p"; done
# The JSON output (-j) beside the report, and ExifTool's own.
group "$RUNS" json.tarvo
case " ${PEERS[*]} " in *" exiftool "*) group "$PEER_RUNS" json.exiftool ;; esac

if [ "$COLD" = 1 ]; then
    say "== reading, cold cache: $NFILES files (the page cache dropped before every run)"
    WARMUP=0
    group "$RUNS" cold.floor cold.floor16 cold.tarvo
    for p in "${PEERS[@]}"; do
        case $p in exiv2 | exif) group "$PEER_RUNS" "cold.$p" ;; esac
    done
    WARMUP=1
else
    say "== $COLD_NOTE"
fi

say "== peak memory"
peakmem report.tarvo
[ "$COLD" = 1 ] && peakmem cold.tarvo
peakmem report100.tarvo
peakmem floor
peakmem floor100
for p in "${PEERS[@]}"; do peakmem "report.$p"; done

#--------------------------------------------------------------------------
# Editing workloads
say "== editing: $NEDIT copies (recreated before every run), and a $BIGSIZE-byte file"
group "$RUNS" comment.rewrite comment.cp comment.tarvo shift.tarvo
group "$RUNS" big.rewrite big.cp big.tarvo
peakmem big.tarvo
peakmem big.cp
for p in "${PEERS[@]}"; do
    case $p in
    exiv2 | exiftool)
        group "$PEER_RUNS" "comment.$p" "shift.$p"
        group "$PEER_RUNS" "big.$p"
        peakmem "big.$p"
        ;;
    esac
done
rm -rf e d big.jpg bigcp.jpg

#--------------------------------------------------------------------------
# System calls per file (strace -f): the difference between a run on many
# files and one on 10 files, divided by the difference in files; the calls
# made by threads other than the first (tarvo's read-ahead) are counted
# apart as well. The 50 MB edit is the difference between a run on the same
# 10 files and the 50 MB file and the run on the 10 files alone: exactly its
# own calls, with the start-up and whatever comes once a run (such as a
# random seed) left out for every program alike.
declare -A SYSC SYSC_OTHER
SYSCALL_LIST=""
if have strace && [ "$NPEER" -gt 10 ]; then
    say "== system calls per file (strace -f)"
    count_calls() {  # KEY PREP CMD...: counts by call into $W/strace.KEY ("name count", "-other count")
        local key=$1 prep=$2
        shift 2
        "$prep"
        strace -f -o "$W/strace.$key.log" "$@" >/dev/null 2>>"$ERRLOG"
        awk '{
                rest = substr($0, length($1) + 1)
                sub(/^ +/, "", rest)
                if (rest ~ /^(<\.\.\.|\+\+\+|---)/) next
                if (main == "") main = $1
                name = rest
                sub(/\(.*/, "", name)
                n[name]++
                if ($1 != main) other++
            } END { for (c in n) print c, n[c]; print "-other", other + 0 }' "$W/strace.$key.log" >"$W/strace.$key"
        rm -f "$W/strace.$key.log"
    }
    per_file() {  # KEY NSMALL NLARGE: per-file counts by call, from $W/strace.KEY.small and .large
        awk -v ns="$2" -v nl="$3" '
            FNR == 1 { file++ }
            { if (file == 1) s[$1] = $2; else l[$1] = $2 }
            END {
                tot = 0
                for (c in l) {
                    if (c == "-other") continue
                    d = (l[c] - s[c]) / (nl - ns)
                    if (d >= 0.05) { tot += d; out = out sprintf("%s %.2f, ", c, d) }
                }
                printf "%.2f|%.2f|%s\n", tot, (l["-other"] - s["-other"]) / (nl - ns), substr(out, 1, length(out) - 2)
            }' "$W/strace.$1.small" "$W/strace.$1.large"
    }
    prep_copies_big() { prep_copies; prep_big; }
    NS=10
    NE=$NEDIT
    [ "$NE" -le 200 ] || NE=200
    for k in floor report.tarvo concise.tarvo; do
        case $k in
        floor) cmd=(./floor) ;;
        report.tarvo) cmd=("$TARVO") ;;
        concise.tarvo) cmd=("$TARVO" -c) ;;
        esac
        count_calls "$k.small" prep_none "${cmd[@]}" "${ALL[@]:0:NS}"
        count_calls "$k.large" prep_none "${cmd[@]}" "${PEERSET[@]}"
    done
    for k in comment.rewrite comment.tarvo shift.tarvo comment.cp; do
        case $k in
        comment.rewrite) cmd=(./rewrite "${EDITS[@]:0:NS}") big=(./rewrite "${EDITS[@]:0:NS}" big.jpg) ;;
        comment.tarvo) cmd=("$TARVO" -cl "$COMMENT" "${EDITS[@]:0:NS}") big=("$TARVO" -cl "$COMMENT" "${EDITS[@]:0:NS}" big.jpg) ;;
        shift.tarvo) cmd=("$TARVO" -ta+1 "${EDITS[@]:0:NS}") big=() ;;
        comment.cp) cmd=(cp "${EDITS[@]:0:NS}" d/) big=(cp "${EDITS[@]:0:NS}" big.jpg d/) ;;
        esac
        count_calls "$k.small" prep_copies "${cmd[@]}"
        case $k in
        comment.cp) count_calls "$k.large" prep_copies cp "${EDITS[@]:0:NE}" d/ ;;
        *) count_calls "$k.large" prep_copies "${cmd[@]:0:${#cmd[@]}-NS}" "${EDITS[@]:0:NE}" ;;
        esac
        if [ "${#big[@]}" -gt 0 ]; then
            count_calls "big.${k#*.}.large" prep_copies_big "${big[@]}"
            cp "$W/strace.$k.small" "$W/strace.big.${k#*.}.small"
        fi
    done
    rm -rf e d big.jpg bigcp.jpg
    for k in floor report.tarvo concise.tarvo comment.rewrite comment.tarvo shift.tarvo comment.cp \
        big.rewrite big.tarvo big.cp; do
        case $k in
        floor | report.* | concise.*) res=$(per_file "$k" "$NS" "$NPEER") ;;
        big.*) res=$(per_file "$k" "$NS" "$((NS + 1))") ;;
        *) res=$(per_file "$k" "$NS" "$NE") ;;
        esac
        SYSC[$k]=${res%%|*}
        res=${res#*|}
        SYSC_OTHER[$k]=${res%%|*}
        other=""
        awk -v o="${SYSC_OTHER[$k]}" 'BEGIN {exit !(o > 0)}' && other=" (${SYSC_OTHER[$k]} in other threads)"
        SYSCALL_LIST+=$(printf '  %-16s %6s per file%s: %s' "$k" "${SYSC[$k]}" "$other" "${res#*|}")$'\n'
    done
fi

#--------------------------------------------------------------------------
# Table
fmt_us() { awk -v t="$1" -v n="$2" 'BEGIN {printf "%.1f", t / n * 1e6}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}'; }
check() { awk -v r="$1" -v lim="$2" 'BEGIN {print (r + 0 <= lim + 0) ? "ok" : "MISSED"}'; }

{
    echo
    echo "tarvo benchmark  $(date -u '+%Y-%m-%d %H:%M UTC')  $(nproc) cores  load $(cut -d' ' -f1-3 /proc/loadavg)  tarvo $TARVO ($(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null))"
    echo "corpus: $NFILES files of 2-3 MB (Exif ~55 entries, maker note, GPS, 6-8 KB thumbnail), one of $BIGSIZE bytes"
    echo "medians of $RUNS runs (tarvo, floors, cp) and $PEER_RUNS runs (peers), output to /dev/null;"
    echo "warm cache, except for the cold workload (page cache dropped before every run)"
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
    row cold.floor "" ""
    row cold.floor16 cold.floor ""
    row cold.tarvo cold.floor 0.28
    row cold.tarvo cold.floor16 1.0 | sed 's/^cold       tarvo    /cold       vs16     /'
    for p in "${PEERS[@]}"; do row "cold.$p" cold.floor ""; done
    row floor "" ""
    row report.tarvo floor 1.2
    row concise.tarvo floor 1.1
    for p in "${PEERS[@]}"; do row "report.$p" floor ""; row "concise.$p" floor ""; done
    row json.tarvo floor 1.3
    row json.tarvo report.tarvo 1.1 | sed 's/^json       tarvo    /json       vsreport /'
    row json.exiftool floor ""
    row comment.rewrite "" ""
    row comment.cp comment.rewrite ""
    row comment.tarvo comment.rewrite 1.15
    row shift.tarvo comment.rewrite 1.15
    for p in "${PEERS[@]}"; do row "comment.$p" comment.rewrite ""; row "shift.$p" comment.rewrite ""; done
    row big.rewrite "" ""
    row big.cp big.rewrite ""
    row big.tarvo big.rewrite 1.15
    for p in "${PEERS[@]}"; do row "big.$p" big.rewrite ""; done
    echo "(vs base: time per file over the floor program's, or over the rewrite floor's; peers on fewer files are"
    echo " compared per file; cold vs16: tarvo against 16 floor programs at once, each on a sixteenth of the files;"
    echo " rewrite: per file a copy beside it with copy_file_range, the old permission bits, renamed over it)"
    [ -n "$COLD_NOTE" ] && echo "($COLD_NOTE)"

    echo
    echo "paired against the floor, warm cache ($PAIRS pairs: floor, tarvo, floor, tarvo, ...; tarvo time / floor time per pair):"
    printf '  %-10s %7s %15s %15s %8s  %s\n' workload median "quartiles" "range" target verdict
    for k in report.tarvo:1.2 concise.tarvo:1.1; do
        key=${k%%:*} lim=${k#*:}
        [ -n "${PAIR_RATIOS[$key]:-}" ] || continue
        read -r med q1 q3 lo hi <<<"$(pair_stats "${PAIR_RATIOS[$key]}")"
        printf '  %-10s %7s %15s %15s %8s  %s\n' "${key%%.*}" "$med" "$q1-$q3" "$lo-$hi" "$lim" "$(check "$med" "$lim")"
    done

    echo
    echo "tarvo against the peers (peer time per file / tarvo time per file; must be > 1):"
    for w in cold report concise comment shift big; do
        for p in "${PEERS[@]}"; do
            [ -n "${MED[$w.$p]:-}" ] && [ -n "${MED[$w.tarvo]:-}" ] || continue
            r=$(ratio "$(fmt_us "${MED[$w.$p]}" "${NF[$w.$p]}")" "$(fmt_us "${MED[$w.tarvo]}" "${NF[$w.tarvo]}")")
            printf '  %-8s %-9s %8s x  %s\n' "$w" "$p" "$r" "$(awk -v r="$r" 'BEGIN {print (r > 1) ? "ok" : "MISSED"}')"
        done
    done

    echo
    echo "peak resident memory (KB, /usr/bin/time -f %M, median of $MEM_RUNS runs):"
    if [ -n "${MEM[report.tarvo]:-}" ]; then
        # The file names themselves (argv) are resident too: the floor
        # program shows how much of the growth is theirs, and the ratio
        # without them tells whether tarvo's own memory grows.
        argv_kb=$(( ${MEM[floor]} - ${MEM[floor100]} ))
        r=$(ratio "$(( ${MEM[report.tarvo]} - argv_kb ))" "${MEM[report100.tarvo]}")
        printf '  tarvo report, %5d files: %8s   (%d files: %s)\n' \
            "$NFILES" "${MEM[report.tarvo]}" "$NSMALL" "${MEM[report100.tarvo]}"
        printf '  floor program, %5d files: %8s   (%d files: %s): %d KB of the growth is the command line;\n' \
            "$NFILES" "${MEM[floor]}" "$NSMALL" "${MEM[floor100]}" "$argv_kb"
        printf '    tarvo without it: %s KB, ratio %s (target <= 1.10, and the whole < 5120 KB): %s\n' \
            "$(( ${MEM[report.tarvo]} - argv_kb ))" "$r" \
            "$(awk -v r="$r" -v m="${MEM[report.tarvo]}" 'BEGIN {print (r <= 1.10 && m < 5120) ? "ok" : "MISSED"}')"
        if [ -n "${MEM[cold.tarvo]:-}" ]; then
            printf '  tarvo report, %5d files, cold cache (read-ahead running): %s (target < 5120 KB): %s\n' \
                "$NFILES" "${MEM[cold.tarvo]}" "$(awk -v m="${MEM[cold.tarvo]}" 'BEGIN {print (m < 5120) ? "ok" : "MISSED"}')"
        fi
        lim=8192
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
        echo "system calls per file (strace -f; ${NPEER}-file minus 10-file run, edits $NE minus 10):"
        printf '%s' "$SYSCALL_LIST"
        sys_check() {  # LABEL VALUE LIMIT
            printf '  %-44s %6s  (target <= %s): %s\n' "$1" "$2" "$3" "$(check "$2" "$3")"
        }
        for k in report.tarvo concise.tarvo; do
            [ -n "${SYSC[$k]:-}" ] || continue
            sys_check "$k, both threads" "${SYSC[$k]}" 5
        done
        for k in comment.tarvo shift.tarvo big.tarvo; do
            base=comment.rewrite
            [ "$k" = big.tarvo ] && base=big.rewrite
            [ -n "${SYSC[$k]:-}" ] && [ -n "${SYSC[$base]:-}" ] || continue
            sys_check "$k, against $base + 4" "${SYSC[$k]}" \
                "$(awk -v f="${SYSC[$base]}" 'BEGIN {printf "%.2f", f + 4}')"
        done
    fi
    mnt=$(df -P "$W" | awk 'NR==2 {print $6}')
    opts=$(awk -v m="$mnt" '$2 == m {o = $3 " " $4} END {print o}' /proc/mounts)
    echo
    echo "file system of bench/data: $mnt ($opts)"
    case ",${opts#* }," in
    *,discard,*) echo "  mounted with discard: every freed block is discarded synchronously, so removing" \
        "a replaced file costs about as much as copying it (see rewrite against cp)" ;;
    esac
    dev=$(df -P "$W" | awk 'NR==2 {print $1}')
    if [ -d /proc/fs/jbd2 ] && ! ls /proc/fs/jbd2 | grep -q "^${dev##*/}-"; then
        echo "  no journal on ${dev##*/} (nothing under /proc/fs/jbd2): blocks are freed (and discarded) at once"
    fi
    [ -s "$ERRLOG" ] && echo && echo "(messages on stderr: $(wc -l <"$ERRLOG") lines in $ERRLOG)"
} | tee "$RESULTS"
