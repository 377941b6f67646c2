#!/usr/bin/env bash
# Unpacking speed of our reader and launcher against NSIS installers, under
# 32-bit Wine, and of the Linux reader against tar -xf and copy4k.
#
#   bash bench/nsis_bench.sh [--rounds N] [--rounds-small N] [--quick]
#                            [--count-requests] [--keep] [BUILD_ROOT]
#
#   --rounds N        rounds for the 256 MiB set (default 5)
#   --rounds-small N  rounds for the 2000-file set (default 9)
#   --quick           small sets (16 MiB in 4 files, 200 files of 8 KiB), 3 rounds each
#   --count-requests  also count wineserver requests per entry (qorexkit.exe unpack,
#                     copy4k_win.exe, NSIS stored) on subsets of the small set
#   --cpu N           the CPU of the pinned pass (default 1)
#   --keep            keep the temporary folder (prefix, data, timings) afterwards
#   BUILD_ROOT        the folder holding native/ and mingw/ (default build)
#
# Every round runs every contender once, in an order rotated by one each round;
# outputs are checked and emptied between runs, untimed. The whole comparison
# runs twice: with the wineserver and every command pinned to one CPU, then
# unpinned. It prints medians and a markdown table of ratios (peer time / our
# time: above 1 means ours is faster). A benchmark, not a test.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds_big=5
rounds_small=9
quick=0
count_requests=0
keep=0
cpu=1
build=build
while [[ $# -gt 0 ]]; do
    case $1 in
    --rounds) rounds_big=${2:?--rounds needs a number}; shift 2 ;;
    --rounds-small) rounds_small=${2:?--rounds-small needs a number}; shift 2 ;;
    --quick) quick=1; shift ;;
    --count-requests) count_requests=1; shift ;;
    --cpu) cpu=${2:?--cpu needs a CPU number}; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "nsis_bench.sh: unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
    esac
done
if [[ $quick == 1 ]]; then
    set_a=(4 4194304 "(a) 16 MiB in 4 files of 4 MiB")
    set_b=(200 8192 "(b) 200 files of 8 KiB")
    rounds_big=3 rounds_small=3
else
    set_a=(64 4194304 "(a) 256 MiB in 64 files of 4 MiB")
    set_b=(2000 8192 "(b) 2000 files of 8 KiB")
fi

# --- what it needs -----------------------------------------------------------------

missing=()
for tool in wine wineboot wineserver Xvfb makensis taskset tar md5sum; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("the program $tool")
done
[[ $build == /* ]] || build=$PWD/$build
native=$build/native
mingw=$build/mingw
for f in "$native/qorexkit" "$native/bench/copy4k"; do
    [[ -x $f ]] || missing+=("$f (cmake --preset native && cmake --build --preset native -j2)")
done
for f in "$mingw/Setup.exe" "$mingw/qorexkit.exe" "$mingw/bench/copy4k_win.exe" \
    "$mingw/wine/Ostrevan.exe" "$mingw/wine/QorexSetup.exe"; do
    [[ -f $f ]] || missing+=("$f (cmake --preset mingw && cmake --build --preset mingw -j2)")
done
if [[ ${#missing[@]} -gt 0 ]]; then
    echo "nsis_bench.sh: missing:" >&2
    printf '  %s\n' "${missing[@]}" >&2
    echo "(scripts/setup.sh installs wine, wine32 and xvfb; NSIS is the Debian package nsis)" >&2
    exit 1
fi
kit=$native/qorexkit
copy4k=$native/bench/copy4k

# --- temporary folder, X server, wineserver, cleanup ----------------------------------

work=$(mktemp -d "${TMPDIR:-/tmp}/qx-nsis-bench-XXXXXX")
xvfb_pid=
server_pid=
export WINEPREFIX=$work/prefix WINEARCH=win32 WINEDEBUG=-all LC_ALL=C.UTF-8
unset WINEDLLOVERRIDES
# The children in the launchers' payloads end at once instead of after 1.5 s.
export QX_CHILD_MS=0
C=$WINEPREFIX/drive_c

stop_server() {
    if [[ -d $WINEPREFIX ]]; then wineserver -k >/dev/null 2>&1 || true; fi
    if [[ -n $server_pid ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
        server_pid=
    fi
}
cleanup() {
    local rc=$?
    stop_server
    if [[ -n $xvfb_pid ]]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    if [[ $keep == 1 ]]; then echo "(kept: $work)" >&2; else rm -rf "$work"; fi
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

die() {
    echo "nsis_bench.sh: $*" >&2
    exit 1
}
note() { echo "[$(date +%H:%M:%S)] $*" >&2; }

# start_server [PIN...] [-- SERVER_ARGS]: a persistent wineserver of our own, in
# the foreground of a background job so that its pid is ours; waits for its socket.
# Its standard error goes to $server_err (appended).
start_server() {
    local pin=() extra=()
    while [[ $# -gt 0 && $1 != -- ]]; do pin+=("$1"); shift; done
    [[ $# -gt 0 ]] && { shift; extra=("$@"); }
    "${pin[@]}" wineserver -f -p "${extra[@]}" 2>>"${server_err:-$work/server.err}" &
    server_pid=$!
    local i dir
    for ((i = 0; i < 200; i++)); do
        dir=$(readlink "/proc/$server_pid/cwd" 2>/dev/null) || true
        [[ $dir == */server-* && -S $dir/socket ]] && return 0
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.05
    done
    die "the wineserver did not start: $(tail -3 "${server_err:-$work/server.err}")"
}

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.out" 2>&1 &
xvfb_pid=$!
for ((i = 0; i < 200; i++)); do
    [[ -s $work/display ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || die "Xvfb did not start: $(cat "$work/xvfb.out")"
    sleep 0.05
done
[[ -s $work/display ]] || die "Xvfb gave no display"
export DISPLAY=:$(head -n1 "$work/display")

t_start=$SECONDS
note "making the prefix (wineboot -i, 32-bit) in $WINEPREFIX"
WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >"$work/wineboot.out" 2>&1 ||
    die "wineboot failed (is the 32-bit Wine, wine32:i386, installed?): $(tail -3 "$work/wineboot.out")"
wineserver -w
[[ -d $C/windows/system32 ]] || die "wineboot made no prefix: $(tail -3 "$work/wineboot.out")"
mkdir -p "$C/dist/tiny" "$C/pkg" "$C/data" "$C/out"
cp "$mingw/qorexkit.exe" "$mingw/bench/copy4k_win.exe" "$C/dist/"
children=("$mingw/wine/Ostrevan.exe" "$mingw/wine/QorexSetup.exe")
"$kit" build --stub "$mingw/Setup.exe" --out "$C/dist/tiny/Setup.exe" "${children[@]}" >/dev/null

# --- data sets and what is built from them ---------------------------------------------

# make_nsis SET NAME stored|default FILE...: an NSIS installer C:\pkg\SET\NAME.exe
# that silently writes exactly FILE... into C:\nsisout.
make_nsis() {
    local set=$1 name=$2 mode=$3 f
    shift 3
    {
        echo "Name \"bench $set\""
        echo "OutFile \"$C/pkg/$set/$name.exe\""
        if [[ $mode == stored ]]; then
            echo "SetCompress off"
            echo "CRCCheck off"
        fi
        echo "SilentInstall silent"
        echo "RequestExecutionLevel admin"
        echo 'InstallDir "C:\nsisout"'
        echo "Section"
        echo '  SetOutPath "$INSTDIR"'
        for f in "$@"; do echo "  File \"$f\""; done
        echo "SectionEnd"
    } >"$work/$set-$name.nsi"
    makensis -V1 "$work/$set-$name.nsi" >"$work/$set-$name.makensis.out" 2>&1 ||
        die "makensis failed for $set/$name: $(tail -5 "$work/$set-$name.makensis.out")"
}

# prepare_set SET COUNT SIZE: the files (C:\data\SET\f1.bin ...), their digests,
# the container, the launcher file (at C:\dist\Setup.exe), a plain tar and the
# two NSIS installers.
prepare_set() {
    local set=$1 count=$2 size=$3 i
    note "set $set: $count files of $size bytes from /dev/urandom; container, launcher, tar, NSIS"
    rm -rf "$C/data" "$C/pkg" && mkdir -p "$C/data/$set" "$C/pkg/$set"
    names=()
    for ((i = 1; i <= count; i++)); do
        head -c "$size" /dev/urandom >"$C/data/$set/f$i.bin"
        names+=("f$i.bin")
    done
    paths=("${names[@]/#/$C/data/$set/}")
    set_count=$count
    set_bytes=$((count * size))
    (cd "$C/data/$set" && md5sum "${names[@]}") >"$work/$set.md5"
    "$kit" pack "$C/pkg/$set/payload.qpk" "${paths[@]}" >/dev/null
    "$kit" build --stub "$mingw/Setup.exe" --out "$C/dist/Setup.exe" "${paths[@]}" "${children[@]}" >/dev/null
    tar -cf "$C/pkg/$set/set.tar" -C "$C/data/$set" "${names[@]}"
    make_nsis "$set" nsis_default default "${paths[@]}"
    make_nsis "$set" nsis_stored stored "${paths[@]}"
}

# --- contenders: prep (untimed), run (timed), check (untimed) ------------------------------

# The set's files in DIR: their number and total size, or with full=1 their digests.
check_files() {
    local dir=$1 what=$2 got
    got=$(find "$dir" -maxdepth 1 -name 'f*.bin' -printf '%s\n' 2>/dev/null | awk '{ n++; s += $1 } END { print n + 0, s + 0 }')
    [[ $got == "$set_count $set_bytes" ]] || die "$what: expected $set_count files, $set_bytes bytes in $dir; found $got"
    if [[ ${full:-0} == 1 ]]; then
        (cd "$dir" && md5sum "${names[@]}") | cmp -s - "$work/$set.md5" || die "$what: the files in $dir differ from the set's"
    fi
}

# The launcher ran to its end: both children started, the inner setup seen
# before its poll limit (a child that ends unseen costs 30 s of polls).
check_launcher() {
    local what=$1 log n
    for f in Ostrevan.exe QorexSetup.exe; do
        cmp -s "$mingw/wine/$f" "$C/tmp/QorexSetup0/$f" || die "$what: $f not unpacked"
    done
    log=$(cat "$C"/QorexLog/setup*.log 2>/dev/null | tr -d '\r')
    n=$(sed -n 's/.*\] is-stp started at \([0-9]*\)$/\1/p' <<<"$log" | tail -n1)
    grep -q 'start QorexSetup.exe' "$C/children.log" 2>/dev/null || die "$what: QorexSetup.exe did not start"
    [[ -n $n ]] || die "$what: no 'is-stp started at' in the setup log"
    [[ $n -lt 600 ]] || echo "warning: $what: the inner setup ended before the launcher saw it (30 s of polls)" >&2
}

prep_qx() { rm -rf "$C/out/qx" "$C/QorexLog"; mkdir -p "$C/out/qx"; }
run_qx() { "${pin[@]}" wine 'C:\dist\qorexkit.exe' unpack "C:\\pkg\\$set\\payload.qpk" 'C:\out\qx'; }
check_qx() { check_files "$C/out/qx" "qorexkit.exe unpack"; }

prep_setup() { rm -rf "$C/tmp/QorexSetup0" "$C/QorexLog" "$C/children.log"; }
run_setup() { "${pin[@]}" wine 'C:\dist\Setup.exe'; }
check_setup() { check_launcher "Setup.exe"; check_files "$C/tmp/QorexSetup0" "Setup.exe"; }

prep_tiny() { prep_setup; }
run_tiny() { "${pin[@]}" wine 'C:\dist\tiny\Setup.exe'; }
check_tiny() { check_launcher "Setup.exe (tiny payload)"; }

prep_nsisd() { rm -rf "$C/nsisout"; }
run_nsisd() { "${pin[@]}" wine "C:\\pkg\\$set\\nsis_default.exe"; }
check_nsisd() { check_files "$C/nsisout" "NSIS default"; }

prep_nsiss() { rm -rf "$C/nsisout"; }
run_nsiss() { "${pin[@]}" wine "C:\\pkg\\$set\\nsis_stored.exe"; }
check_nsiss() { check_files "$C/nsisout" "NSIS stored"; }

# Relative names (the set's folder is the current one): 2000 full paths would
# pass the 32767 characters of a Windows command line.
prep_cp4k() { rm -rf "$C/out/cp"; mkdir -p "$C/out/cp"; }
run_cp4k() { (cd "$C/data/$set" && "${pin[@]}" wine 'C:\dist\copy4k_win.exe' 'C:\out\cp' "${names[@]}"); }
check_cp4k() { check_files "$C/out/cp" "copy4k_win.exe"; }

export QOREX_WINROOT=$work/machine
prep_lqx() { rm -rf "$work/lout" "$QOREX_WINROOT/c/QorexLog"; mkdir -p "$work/lout"; }
run_lqx() { "${pin[@]}" "$kit" unpack --log "$C/pkg/$set/payload.qpk" "$work/lout"; }
check_lqx() { check_files "$work/lout" "qorexkit unpack (Linux)"; }

prep_tar() { rm -rf "$work/lout"; mkdir -p "$work/lout"; }
run_tar() { "${pin[@]}" tar -xf "$C/pkg/$set/set.tar" -C "$work/lout"; }
check_tar() { check_files "$work/lout" "tar -xf"; }

prep_copy4k() { rm -rf "$work/lout"; mkdir -p "$work/lout"; }
run_copy4k() { "${pin[@]}" "$copy4k" "$work/lout" "${paths[@]}"; }
check_copy4k() { check_files "$work/lout" "copy4k (Linux)"; }

# The outputs go once the run is checked, so that at most one copy is on disk.
drop_outputs() { rm -rf "$C/out/qx" "$C/out/cp" "$C/nsisout" "$C/tmp/QorexSetup0" "$work/lout"; }

wine_contenders=(qx setup tiny nsisd nsiss cp4k)
linux_contenders=(lqx tar copy4k)

# once KEY: prep, run, check; prints the run's wall time in seconds.
once() {
    local key=$1 t0 t1 rc=0
    "prep_$key"
    t0=$EPOCHREALTIME
    "run_$key" >"$work/run.out" 2>&1 || rc=$?
    t1=$EPOCHREALTIME
    [[ $rc -eq 0 ]] || die "$key ($pass, set $set) exited with $rc: $(tail -5 "$work/run.out")"
    "check_$key"
    drop_outputs
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", b - a }'
}

# round_robin ROUNDS KEY...: one warm-up of each (full check), then ROUNDS
# rounds, the order rotated by one each round; times in $work/t/PASS.SET.KEY.
round_robin() {
    local rounds=$1 r k n
    shift
    local keys=("$@")
    n=${#keys[@]}
    for k in "${keys[@]}"; do full=1 once "$k" >/dev/null; done
    for ((r = 0; r < rounds; r++)); do
        for ((k = 0; k < n; k++)); do
            local key=${keys[$(((k + r) % n))]}
            once "$key" >>"$work/t/$pass.$set.$key"
        done
    done
}

median() {
    sort -g "$1" | awk '{ a[NR] = $1 } END { if (NR % 2) print a[(NR + 1) / 2]; else print (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}
med() { median "$work/t/$1.$2.$3"; }

# --- the runs -------------------------------------------------------------------------------

mkdir -p "$work/t"
set_labels=()
for set in a b; do
    if [[ $set == a ]]; then shape=("${set_a[@]}") rounds=$rounds_big; else shape=("${set_b[@]}") rounds=$rounds_small; fi
    prepare_set "$set" "${shape[0]}" "${shape[1]}"
    for pass in pinned unpinned; do
        if [[ $pass == pinned ]]; then pin=(taskset -c "$cpu"); else pin=(); fi
        start_server "${pin[@]}"
        note "set $set, $pass: Wine, $rounds rounds of ${wine_contenders[*]}"
        round_robin "$rounds" "${wine_contenders[@]}"
        stop_server
        note "set $set, $pass: Linux, $rounds rounds of ${linux_contenders[*]}"
        round_robin "$rounds" "${linux_contenders[@]}"
    done
done
unset pin

# --- wineserver requests per entry (optional) --------------------------------------------

requests_report=
requests_kinds=
if [[ $count_requests == 1 ]]; then
    # Two subsets of the small set (still in place): the difference of the two
    # runs' request counts over the difference in files is the cost of one entry;
    # what every run costs (start, end) cancels out.
    n1=$((set_count / 20))
    ((n1 >= 10)) || n1=10
    ((n1 * 2 <= set_count)) || die "--count-requests needs at least 20 files in the small set"
    n2=$((n1 * 2))
    note "counting wineserver requests (subsets of $n1 and $n2 files of set b)"
    full_names=("${names[@]}")
    full_paths=("${paths[@]}")
    for n in $n1 $n2; do
        mkdir -p "$C/pkg/s$n" "$C/data/s$n"
        ln -f "${full_paths[@]:0:n}" "$C/data/s$n/"
        "$kit" pack "$C/pkg/s$n/payload.qpk" "${full_paths[@]:0:n}" >/dev/null
        make_nsis "s$n" nsis_stored stored "${full_paths[@]:0:n}"
    done
    pin=()
    trace=$work/server-trace.txt
    # -d1: the server prints every request it gets, one line each, and its reply.
    server_err=$trace start_server -- -d1
    # traced_run KEY N: KEY over the first N files; the trace then holds that run's requests.
    traced_run() {
        set=s$2
        names=("${full_names[@]:0:$2}")
        "prep_$1"
        : >"$trace"
        "run_$1" >"$work/run.out" 2>&1 || die "$1 over $2 files failed: $(tail -3 "$work/run.out")"
        drop_outputs
        own_requests <"$trace" | sort | uniq -c >"$work/req.$1.$2"
    }
    # own_requests: the names of the requests of the first process in the trace
    # (the command run) and its threads, one a line; other processes (Wine's
    # desktop, services) are left out. Thread ids are the lines' prefixes; the
    # first thread is the one that sends init_first_thread, later ones are the
    # tids in the replies to its threads' new_thread.
    own_requests() {
        awk '{ t = substr($1, 1, length($1) - 1) }
             !started && $2 == "init_first_thread(" { started = 1; mine[t] = 1 }
             !mine[t] { next }
             $2 == "new_thread()" && $5 ~ /^tid=/ { sub(/^tid=/, "", $5); sub(/,$/, "", $5); mine[$5] = 1 }
             $2 ~ /^[a-z_0-9]+\($/ { print substr($2, 1, length($2) - 1) }'
    }
    # Warm-ups: the first GUI program of a server also starts Wine's desktop process.
    for key in qx cp4k nsiss; do traced_run "$key" "$n1"; done
    requests_report="| program | requests per entry | requests per run over $n1 / $n2 files |"$'\n'"|---|---|---|"
    for key in qx cp4k nsiss; do
        traced_run "$key" "$n1"
        traced_run "$key" "$n2"
        c1=$(awk '{ s += $1 } END { print s + 0 }' "$work/req.$key.$n1")
        c2=$(awk '{ s += $1 } END { print s + 0 }' "$work/req.$key.$n2")
        per=$(awk -v a="$c1" -v b="$c2" -v d=$((n2 - n1)) 'BEGIN { printf "%.1f", (b - a) / d }')
        case $key in qx) label="qorexkit.exe unpack" ;; cp4k) label="copy4k_win.exe" ;; *) label="NSIS stored, CRC off" ;; esac
        requests_report+=$'\n'"| $label | $per | $c1 / $c2 |"
        # Which requests make up one entry: the per-name differences, the larger ones.
        kinds=$(join -1 2 -2 2 <(sort -k2 "$work/req.$key.$n1") <(sort -k2 "$work/req.$key.$n2") |
            awk -v d=$((n2 - n1)) '{ x = ($3 - $2) / d; if (x >= 0.5) printf "%.1f %s\n", x, $1 }' |
            sort -gr | awk '{ printf "%s%s %s", (NR > 1 ? ", " : ""), $2, $1 }')
        requests_kinds+="- $label: $kinds"$'\n'
    done
    stop_server
fi

# --- report ------------------------------------------------------------------------------------

# ratio PEER OURS; "n/a" when OURS is not above zero (the tiny launcher's median
# can exceed the whole one's when the payload is small and the machine noisy).
ratio() { awk -v p="$1" -v o="$2" 'BEGIN { if (o > 0) printf "%.2f", p / o; else printf "n/a" }'; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a - b }'; }

echo
echo "## Unpacking against NSIS under Wine ($(date -u +%Y-%m-%d), $(nproc) cores, $(wine --version))"
echo
echo "Medians of $rounds_big rounds (set a) and $rounds_small rounds (set b), seconds of wall time per run:"
echo
echo "| set | pass | qorexkit.exe | Setup.exe | Setup.exe tiny | NSIS default | NSIS stored | copy4k_win | Linux qorexkit | tar -xf | copy4k |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for set in a b; do
    for pass in pinned unpinned; do
        row="| $set | $pass |"
        for key in "${wine_contenders[@]}" "${linux_contenders[@]}"; do row+=" $(med "$pass" "$set" "$key") |"; done
        echo "$row"
    done
done
echo
echo "Ratios, peer time / our time (above 1: ours is faster):"
echo
for set in a b; do
    if [[ $set == a ]]; then label=${set_a[2]}; else label=${set_b[2]}; fi
    echo "### $label"
    echo
    echo "| comparison | pinned (CPU $cpu) | unpinned |"
    echo "|---|---|---|"
    line() {  # label peer ours, for both passes
        local l=$1 peer=$2 ours=$3 out="| $1 |" p
        for p in pinned unpinned; do out+=" $(ratio "$(med $p $set "$peer")" "$(med $p $set "$ours")") |"; done
        echo "$out"
    }
    line "qorexkit.exe unpack vs NSIS default" nsisd qx
    line "qorexkit.exe unpack vs NSIS stored, CRC off" nsiss qx
    line "whole Setup.exe vs NSIS default" nsisd setup
    out="| whole Setup.exe minus the tiny-payload launcher vs NSIS default |"
    for p in pinned unpinned; do
        out+=" $(ratio "$(med $p $set nsisd)" "$(minus "$(med $p $set setup)" "$(med $p $set tiny)")") |"
    done
    echo "$out"
    line "qorexkit.exe unpack vs Win32 4096-byte copy" cp4k qx
    line "Linux qorexkit unpack vs tar -xf" tar lqx
    line "Linux qorexkit unpack vs copy4k" copy4k lqx
    echo
done
echo "### The launcher's fixed waits"
echo
echo "Whole Setup.exe with a tiny payload (the two child programs, which end at once):"
echo "median $(med pinned a tiny) s pinned and $(med unpinned a tiny) s unpinned in the rounds of set a,"
echo "$(med pinned b tiny) s and $(med unpinned b tiny) s in those of set b. By design at least 0.8 s of it"
echo "is sleeping: 300 ms after starting the helper, then at least one 500 ms poll for the inner setup's end."
if [[ -n $requests_report ]]; then
    echo
    echo "### wineserver requests per entry (small files, unpinned)"
    echo
    echo "$requests_report"
    echo
    echo "Per entry, by request:"
    echo
    echo -n "$requests_kinds"
fi
echo
note "done in $((SECONDS - t_start)) s"
