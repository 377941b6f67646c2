# Shared helpers of the Wine scenarios (tests/wine/test_*.sh); sourced, not run.
#
# Each scenario runs in its own virtual X server and its own Wine prefix,
# 32-bit or 64-bit (where the 32-bit launcher runs under WOW64), copied from a
# template prefix of that kind that the first scenario of a build prepares
# (wineboot is slow) and keeps in the Windows build folder.
#
# Environment: QX_MINGW  the Windows build folder (build/mingw)
#              QX_NATIVE the Linux build folder (build/native), for qorexkit
#              QX_WINE_ARCH win32 (default) or win64: the kind of prefix
#              QX_SETUP_EXE the launcher to test (default: Setup.exe of QX_MINGW)
#              QX_WINE_KEEP=1 keeps the scenario's folder (build/mingw/wine-runs/...)
set -euo pipefail

QX_SKIP=77
: "${QX_MINGW:?QX_MINGW must name the Windows build folder}"
# Prefixes lie under it, and Wine takes only an absolute WINEPREFIX.
[[ ! -d $QX_MINGW ]] || QX_MINGW=$(cd "$QX_MINGW" && pwd)
: "${QX_NATIVE:=}"
QX_TEST=$(basename "$0" .sh)
QX_ART=$QX_MINGW/wine-artifacts
QX_WINE_BIN=$QX_MINGW/wine
: "${QX_SETUP_EXE:=$QX_MINGW/Setup.exe}"
: "${QX_WINE_ARCH:=win32}"

# The kind of machine, and where a 32-bit program's folders lie on it, in
# drive_c: its Common Files folder (QX_CF_DIR) and the folder it reaches as
# C:\windows\system32 (QX_SYS_DIR; under WOW64 that name is redirected to
# syswow64). QX_RUN names the scenario's run in reports, logs and screenshots
# (QX_RUN_TAG tells the kinds apart), so that both kinds of one scenario can
# run at once.
case $QX_WINE_ARCH in
win32)
    QX_RUN_TAG=
    QX_CF_DIR="Program Files/Common Files"
    QX_SYS_DIR=windows/system32
    ;;
win64)
    QX_RUN_TAG=-wow64
    QX_CF_DIR="Program Files (x86)/Common Files"
    QX_SYS_DIR=windows/syswow64
    ;;
*)
    echo "QX_WINE_ARCH must be win32 or win64, not '$QX_WINE_ARCH'" >&2
    exit 2
    ;;
esac
QX_RUN=$QX_TEST$QX_RUN_TAG
# The installed client's customization store, in drive_c.
QX_STORE_DIR="$QX_CF_DIR/Qorex/Velmarsh/reginfo"

skip() {
    echo "SKIP: $QX_RUN: $*"
    exit "$QX_SKIP"
}

# --- what the scenarios need ---------------------------------------------------

for tool in wine wineboot wineserver Xvfb; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/setup.sh installs it)"
done
# A 64-bit prefix needs Wine's 64-bit loader (Debian's package wine64) beside the 32-bit one.
if [[ $QX_WINE_ARCH == win64 ]] && ! command -v wine64 >/dev/null 2>&1 && [[ ! -x /usr/lib/wine/wine64 ]]; then
    skip "64-bit Wine is not installed (the Debian package wine64; scripts/setup.sh installs it)"
fi
[[ -f $QX_MINGW/qxdriver.exe ]] ||
    skip "no Windows build in $QX_MINGW (cmake --preset mingw && cmake --build --preset mingw)"

# need_setup: the launcher of the Windows build, or a skip.
need_setup() {
    [[ -f $QX_SETUP_EXE ]] || skip "$QX_SETUP_EXE is not built yet"
}

# need_wow64: a 64-bit prefix, or a skip (for scenarios about what only WOW64 has).
need_wow64() {
    [[ $QX_WINE_ARCH == win64 ]] || skip "it is about a 32-bit program under WOW64: it runs in a 64-bit prefix (QX_WINE_ARCH=win64)"
}

# kit ARGS...: qorexkit of the Linux build, else the Windows one under Wine
# (with the host paths it is given turned into Z: paths).
kit() {
    if [[ -n $QX_NATIVE && -x $QX_NATIVE/qorexkit ]]; then
        "$QX_NATIVE/qorexkit" "$@"
    else
        local args=() a
        for a in "$@"; do
            if [[ $a == /* ]]; then args+=("Z:${a//\//\\}"); else args+=("$a"); fi
        done
        wine "$QX_MINGW/qorexkit.exe" "${args[@]}" | tr -d '\r'
    fi
}

# --- results ---------------------------------------------------------------------

QX_PASSED=0
QX_FAILED=0

ok() {
    QX_PASSED=$((QX_PASSED + 1))
    echo "ok: $*"
}
bad() {
    QX_FAILED=$((QX_FAILED + 1))
    echo "FAIL: $*" >&2
}
# check NAME COMMAND...: the command must succeed.
check() {
    local name=$1
    shift
    if "$@"; then ok "$name"; else bad "$name (exit $?: $*)"; fi
}
# check_eq NAME EXPECTED ACTUAL
check_eq() {
    if [[ $3 == "$2" ]]; then ok "$1"; else bad "$1: expected '$2', got '$3'"; fi
}
# file_lacks FILE TEXT: FILE does not contain TEXT (letter case ignored).
file_lacks() {
    ! grep -qiF -- "$2" "$1"
}
# need NAME COMMAND...: like check, but the scenario cannot go on without it.
need() {
    local name=$1
    shift
    if "$@"; then
        ok "$name"
    else
        bad "$name (exit $?: $*)"
        echo "-- windows on the screen:" >&2
        drv list >&2 || true
        finish
    fi
}
finish() {
    echo "$QX_RUN: $QX_PASSED passed, $QX_FAILED failed"
    [[ $QX_FAILED -eq 0 ]] && exit 0
    exit 1
}

# --- the scenario's folder, X server and cleanup ---------------------------------

# Beside the template prefix, on the same file system, so that prefixes can share its files.
mkdir -p "$QX_MINGW/wine-runs"
QX_WORK=$(mktemp -d "$QX_MINGW/wine-runs/$QX_RUN.XXXXXX")
rm -rf "$QX_ART/failed-$QX_RUN"
QX_XVFB_PID=
QX_PREFIXES=()

# retire_prefix PREFIX: ends its programs, keeps its logs in $QX_WORK/logs/
# (in case the scenario fails) and removes it.
retire_prefix() {
    local p=$1 keep
    [[ -d $p ]] || return 0
    WINEPREFIX=$p wineserver -k >/dev/null 2>&1 || true
    keep=$QX_WORK/logs/$(basename "$p")
    mkdir -p "$keep"
    cp -r "$p/drive_c/QorexLog" "$keep/" 2>/dev/null || true
    cp "$p"/drive_c/*.log "$keep/" 2>/dev/null || true
    [[ ${QX_WINE_KEEP:-0} == 1 ]] || rm -rf "$p"
}

qx_cleanup() {
    local rc=$? p
    for p in "${QX_PREFIXES[@]}"; do
        retire_prefix "$p"
    done
    if [[ $rc -ne 0 && $rc -ne $QX_SKIP && ${#QX_PREFIXES[@]} -gt 0 ]]; then
        # Keep what shows why: the logs and the files the programs wrote.
        local keep=$QX_ART/failed-$QX_RUN
        rm -rf "$keep"
        mkdir -p "$keep"
        cp -r "$QX_WORK/logs/." "$keep/" 2>/dev/null || true
        cp "$QX_WORK"/*.out "$keep/" 2>/dev/null || true
        echo "(logs of the failed scenario: $keep)" >&2
    fi
    if [[ -n $QX_XVFB_PID ]]; then
        kill "$QX_XVFB_PID" 2>/dev/null || true
        wait "$QX_XVFB_PID" 2>/dev/null || true
    fi
    if [[ ${QX_WINE_KEEP:-0} == 1 ]]; then
        echo "(scenario folder kept: $QX_WORK)" >&2
    else
        rm -rf "$QX_WORK"
    fi
    exit "$rc"
}
trap qx_cleanup EXIT

# A virtual X server of our own. Xvfb picks a free display itself and names it
# on a file descriptor (-displayfd), so parallel scenarios never race for one.
qx_start_x() {
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$QX_WORK/display" \
        >"$QX_WORK/xvfb.out" 2>&1 &
    QX_XVFB_PID=$!
    local i
    for ((i = 0; i < 200; i++)); do
        if [[ -s $QX_WORK/display ]]; then
            export DISPLAY=:$(head -n1 "$QX_WORK/display")
            return 0
        fi
        kill -0 "$QX_XVFB_PID" 2>/dev/null || break
        sleep 0.1
    done
    echo "Xvfb did not start: $(cat "$QX_WORK/xvfb.out")" >&2
    exit 1
}
qx_start_x

export WINEARCH=$QX_WINE_ARCH WINEDEBUG=-all
unset WINEDLLOVERRIDES
# Wine wants a home folder even with a prefix of its own.
[[ -n ${HOME:-} ]] || export HOME=$QX_WORK

# --- the template prefix -----------------------------------------------------------

# One template per kind of prefix.
QX_TEMPLATE=$QX_MINGW/wine-template
[[ $QX_WINE_ARCH == win32 ]] || QX_TEMPLATE=$QX_MINGW/wine-template64
# Wine updates a prefix when its wine.inf changes; the template is made anew then.
QX_TEMPLATE_STAMP="$(wine --version 2>/dev/null) $(stat -c %Y /usr/share/wine/wine.inf 2>/dev/null) template 1"

# Prepared once per build folder and kind, under a lock of its own so that
# parallel scenarios of the same kind wait for the first one (and the two
# kinds are prepared side by side). It runs every program in a virtual
# desktop (so windows get Wine's own title bars in the screenshots) and maps
# the usual Chinese system fonts to one that Linux has.
qx_template() {
    exec 8>"$QX_TEMPLATE.lock"
    flock 8
    if [[ ! -f $QX_TEMPLATE/qx-stamp || $(cat "$QX_TEMPLATE/qx-stamp") != "$QX_TEMPLATE_STAMP" ]]; then
        echo "preparing the template prefix $QX_TEMPLATE (wineboot, once per build)"
        rm -rf "$QX_TEMPLATE"
        (
            export WINEPREFIX=$QX_TEMPLATE LC_ALL=C.UTF-8
            WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >"$QX_WORK/wineboot.out" 2>&1
            cat >"$QX_WORK/template.reg" <<'EOF'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\Explorer]
"Desktop"="Default"

[HKEY_CURRENT_USER\Software\Wine\Explorer\Desktops]
"Default"="1024x768"

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"SimSun"="WenQuanYi Micro Hei"
"NSimSun"="WenQuanYi Micro Hei"
"Microsoft YaHei"="WenQuanYi Micro Hei"
EOF
            wine regedit "Z:${QX_WORK//\//\\}\\template.reg" >>"$QX_WORK/wineboot.out" 2>&1
            wineserver -w
        ) || {
            echo "wineboot failed: $(tail -5 "$QX_WORK/wineboot.out")" >&2
            exit 1
        }
        echo "$QX_TEMPLATE_STAMP" >"$QX_TEMPLATE/qx-stamp"
    fi
    flock -u 8
    exec 8>&-
}

# --- languages -------------------------------------------------------------------------

# Wine takes the system's default language from the Linux locale (the registry's
# Locale values do not change it): zh_CN.UTF-8 gives 2052 and the ANSI code page
# 936. When the system has no compiled zh_CN locale, one is compiled into the
# build folder and found through LOCPATH.
qx_locale_zh() {
    if grep -qix 'zh_CN.utf8' <<<"$(locale -a 2>/dev/null)"; then
        return 0
    fi
    local dir=$QX_MINGW/wine-locale
    exec 9>"$dir.lock"
    flock 9
    if [[ ! -f $dir/zh_CN.UTF-8/LC_CTYPE ]]; then
        mkdir -p "$dir"
        localedef -i zh_CN -f UTF-8 "$dir/zh_CN.UTF-8" >"$QX_WORK/localedef.out" 2>&1 || true
    fi
    flock -u 9
    exec 9>&-
    [[ -f $dir/zh_CN.UTF-8/LC_CTYPE ]] ||
        skip "no zh_CN.UTF-8 locale and none can be compiled (install the Debian package locales)"
    export LOCPATH=$dir
}

# new_prefix en|zh: a fresh prefix for the next steps, in the given language.
# Sets WINEPREFIX and C (the prefix's drive_c).
new_prefix() {
    local lang=${1:-en}
    qx_template
    local n=${#QX_PREFIXES[@]}
    [[ $n -eq 0 ]] || retire_prefix "${QX_PREFIXES[$((n - 1))]}"
    export WINEPREFIX=$QX_WORK/prefix$n
    QX_PREFIXES+=("$WINEPREFIX")
    # The template's program files (most of its 600 MB) are shared as hard links:
    # nothing writes to them. Every other file (registry, ini files) is the
    # prefix's own copy. Symbolic links (dosdevices) stay links and are not followed.
    cp -al "$QX_TEMPLATE" "$WINEPREFIX" 2>/dev/null || { rm -rf "$WINEPREFIX"; cp -a "$QX_TEMPLATE" "$WINEPREFIX"; }
    find "$WINEPREFIX" -type f ! \( -iname '*.dll' -o -iname '*.exe' -o -iname '*.drv' -o -iname '*.sys' \
        -o -iname '*.ocx' -o -iname '*.acm' -o -iname '*.cpl' -o -iname '*.tlb' -o -iname '*.ax' \) \
        -exec sh -c 'for f; do cp -p "$f" "$f.qxcopy" && mv -f "$f.qxcopy" "$f"; done' sh {} +
    C=$WINEPREFIX/drive_c
    case $lang in
    en) unset LOCPATH; export LC_ALL=C.UTF-8 LANG=C.UTF-8 ;;
    zh) qx_locale_zh; { export LC_ALL=zh_CN.UTF-8 LANG=zh_CN.UTF-8; } 2>/dev/null ;;
    *) echo "new_prefix: unknown language $lang" >&2; exit 2 ;;
    esac
}

# --- acting and watching -------------------------------------------------------------------

# drv COMMAND ARGS...: the driver (tests/wine/driver.c), in the current prefix.
drv() {
    wine "$QX_MINGW/qxdriver.exe" "$@"
}

# winpath HOSTPATH: the same file as Wine sees it through drive Z:.
winpath() {
    local p=$1
    echo "Z:${p//\//\\}"
}

# spawn NAME WINDOWS_PATH [ARGS...]: starts a program in the background; its
# Linux process is the Windows process. Sets PID_<NAME>. Output in $QX_WORK/NAME.out.
spawn() {
    local name=$1
    shift
    wine "$@" >"$QX_WORK/$name.out" 2>&1 &
    printf -v "PID_$name" '%s' $!
}

# wait_exit PID [TIMEOUT_S]: waits for the process to end; its exit status is
# the result, 124 when it is still running after the timeout (default 60 s).
wait_exit() {
    local pid=$1 limit=$((${2:-60} * 10)) i
    for ((i = 0; i < limit; i++)); do
        if ! kill -0 "$pid" 2>/dev/null; then
            local rc=0
            wait "$pid" || rc=$?
            return $rc
        fi
        sleep 0.1
    done
    return 124
}

# wait_file_line FILE TEXT [TIMEOUT_S]: waits until FILE has a line containing TEXT.
wait_file_line() {
    local file=$1 text=$2 limit=$((${3:-30} * 10)) i
    for ((i = 0; i < limit; i++)); do
        [[ -f $file ]] && grep -qF -- "$text" <<<"$(tr -d '\r' <"$file")" && return 0
        sleep 0.1
    done
    echo "no line with '$text' in $file" >&2
    return 1
}

# shot NAME: a screenshot of the whole screen as $QX_ART/NAME.png (NAME-wow64.png
# in a 64-bit prefix).
shot() {
    local png=$QX_ART/$1$QX_RUN_TAG.png
    mkdir -p "$QX_ART"
    if command -v import >/dev/null 2>&1; then
        check "screenshot $png" import -window root "$png"
    else
        echo "(no screenshot $1: imagemagick's import is not installed)"
    fi
}

# --- the launcher ------------------------------------------------------------------------------

QX_SETUP='C:\dist\Setup.exe'

# install_launcher [PAYLOAD_FILE...]: builds a launcher file from Setup.exe
# and the payload (by default the two children) and puts it
# at C:\dist\Setup.exe in the current prefix.
install_launcher() {
    local files=("$@")
    [[ ${#files[@]} -gt 0 ]] || files=("$QX_WINE_BIN/Ostrevan.exe" "$QX_WINE_BIN/QorexSetup.exe")
    mkdir -p "$C/dist"
    kit build --stub "$QX_SETUP_EXE" --out "$C/dist/Setup.exe" "${files[@]}" >"$QX_WORK/kit-build.out"
}

# setup_log: the launcher's setup log (all of its dated files), without CRs.
setup_log() {
    local f
    for f in "$C"/QorexLog/setup[0-9]*.log; do
        [[ -f $f ]] && tr -d '\r' <"$f"
    done
    return 0
}

# log_has TEXT / log_lacks TEXT: a setup log line contains TEXT, or none does.
log_has() { grep -qF -- "$1" <<<"$(setup_log)"; }
log_lacks() { ! log_has "$1"; }
# log_count TEXT: the number of setup log lines that contain TEXT.
log_count() { grep -cF -- "$1" <<<"$(setup_log)" || true; }

# wait_log TEXT [TIMEOUT_S]: waits for a setup log line containing TEXT.
wait_log() {
    local limit=$((${2:-30} * 10)) i
    for ((i = 0; i < limit; i++)); do
        log_has "$1" && return 0
        sleep 0.1
    done
    echo "no setup log line with '$1'" >&2
    return 1
}

# children: the lines the child programs wrote (c:\children.log).
children() {
    [[ -f $C/children.log ]] && tr -d '\r' <"$C/children.log"
    return 0
}

# reset_run: forget what an earlier launcher run left: its logs, the children's
# lines and the working folder.
reset_run() {
    rm -rf "$C/QorexLog" "$C/children.log" "$C/tmp/QorexSetup0"
}

# reg_add KEY VALUE TYPE DATA: one value in the 32-bit registry view.
reg_add() {
    wine reg add "$1" /v "$2" /t "$3" /d "$4" /f /reg:32 >/dev/null
}

QX_KEY_QOREX='HKLM\SOFTWARE\Qorex'
QX_KEY_PRODUCT='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\{8E7F1C22-3A45-4B96-8C10-F0E1D2C3B4A5}'

# protect PASSWORD [INSTALLED_VERSION]: an installed client protected by
# PASSWORD in the registry, older than the launcher (so it asks).
protect() {
    local stored
    stored=$(kit encrypt-password "$1")
    reg_add "$QX_KEY_QOREX" Uninstall REG_DWORD 1
    reg_add "$QX_KEY_QOREX" UninstallPwd REG_SZ "$stored"
    reg_add "$QX_KEY_PRODUCT" DisplayVersion REG_SZ "${2:-5.01.0123}"
}

# ran_children: the launcher unpacked its payload and started both children.
ran_children() {
    local lines
    lines=$(children)
    grep -qx 'start Ostrevan.exe -setUpdInfo' <<<"$lines" && grep -qx 'start QorexSetup.exe' <<<"$lines"
}
# nothing_unpacked: no payload file in the working folder, no child started.
nothing_unpacked() {
    [[ ! -e $C/tmp/QorexSetup0/Ostrevan.exe && ! -e $C/tmp/QorexSetup0/QorexSetup.exe ]] &&
        ! grep -q '^start \(Ostrevan\|QorexSetup\)\.exe' <<<"$(children)"
}

# --- the password dialog ------------------------------------------------------------------------

PWD_CAP_EN="Uninstall Password"
PWD_CAP_ZH="卸载密码"

# check_centred_topmost CAPTION: the window sits in the middle of the screen
# (to the pixel, as integer halves) and stays on top.
check_centred_topmost() {
    local l t r b w h rest
    read -r l t r b _ w h rest <<<"$(drv window-rect "$1")"
    check_eq "dialog centred horizontally" $(((w - (r - l)) / 2)) "$l"
    check_eq "dialog centred vertically" $(((h - (b - t)) / 2)) "$t"
    check_eq "dialog topmost" topmost "$rest"
}

# wrong_password CAPTION TEXT NOTICE: one wrong password through OK; the
# dialog stays with the notice shown, the prompt blank, the box empty and
# focused.
wrong_password() {
    local cap=$1 text=$2 notice=$3
    check "typed '$text'" drv type "$cap" 1001 "$text"
    check "OK pressed" drv press "$cap" 1
    check "box emptied after '$text'" drv wait-control "$cap" 1001 text= 10000
    check "notice shown" drv wait-control "$cap" 1002 visible 10000
    check_eq "notice text" "$notice" "$(drv control-text "$cap" 1002)"
    check_eq "prompt line blank" "" "$(drv control-text "$cap" -1)"
    check "focus back in the box" drv wait-control "$cap" 1001 focused 5000
}

# refused_run WHAT: after the dialog ended without the password, the
# launcher exits with 0, logged Exit main and installed nothing.
refused_run() {
    local what=$1 rc=0
    wait_exit "$PID_setup" 30 || rc=$?
    check_eq "$what: launcher exits with 0" 0 "$rc"
    check "$what: Exit main logged" log_has "Exit main"
    check "$what: no Begin UnpackAndSetup" log_lacks "Begin UnpackAndSetup"
    check "$what: password not taken" log_lacks "g_bExit = TRUE;"
    check "$what: nothing unpacked" nothing_unpacked
}

# accepted_run WHAT: after the right password the launcher installs.
accepted_run() {
    local what=$1 rc=0
    wait_exit "$PID_setup" 90 || rc=$?
    check_eq "$what: launcher exits with 0" 0 "$rc"
    local order
    order=$(setup_log | sed 's/^\[[^]]*\] \[[0-9a-f]*\] //' |
        grep -E '^(g_bExit = TRUE;|Begin UnpackAndSetup|is-stp started at|is-stp ended at|Exit main)' |
        sed 's/ at .*//' | tr '\n' '|')
    check_eq "$what: log in order" "g_bExit = TRUE;|Begin UnpackAndSetup|is-stp started|is-stp ended|Exit main|" "$order"
    check "$what: children ran" ran_children
}

# module_log TAG: the module log of TAG (stp_TAG<stamp>.log), without CRs.
module_log() {
    local f
    for f in "$C"/QorexLog/stp_"$1"[0-9]*.log; do
        [[ -f $f ]] && tr -d '\r' <"$f"
    done
    return 0
}

# wait_window PID CAPTION [TIMEOUT_S]: waits for the program PID to show a
# window with that caption; gives up early when the program has ended.
wait_window() {
    local pid=$1 cap=$2 limit=${3:-30} start=$SECONDS
    while ((SECONDS - start < limit)); do
        drv wait-window "$cap" 1000 2>/dev/null && return 0
        if ! kill -0 "$pid" 2>/dev/null; then
            drv exists "$cap" && return 0
            echo "the program ended without a window \"$cap\"; its setup log:" >&2
            setup_log | tail -n 5 >&2
            return 1
        fi
    done
    echo "no window \"$cap\" within $limit s" >&2
    return 1
}
