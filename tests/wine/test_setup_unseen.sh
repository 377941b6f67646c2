#!/usr/bin/env bash
# Nobody to ask: Setup.exe started on a window station of its own, which
# nobody sees (as a service's, where a deployment tool runs it as SYSTEM),
# shows no window. A protected upgrade, whose password dialog would wait there
# for ever, ends as no password given with a line that says so; a refusal (a
# customization update runs) is logged instead of shown. The driver makes the
# station, starts the launcher there and waits a bounded time for its end.
source "$(dirname "$0")/lib.sh"
need_setup

new_prefix en
need "launcher file built" install_launcher

# unseen WHAT: one run of the launcher on the test's station; it must end.
unseen() {
    local out
    out=$(drv run-on-station 60000 "$QX_SETUP" | tr -d '\r') || true
    echo "$out" | sed 's/^/   /'
    check "$1: the station is one nobody sees" grep -qx 'station visible=0' <<<"$out"
    check "$1: the launcher ended, with exit code 0" grep -qx 'exit 0' <<<"$out"
}

protect 'Unseen@1'
unseen "protected upgrade"
check "the log says nobody could be asked" log_has "Nobody can see the password dialog: the password cannot be asked."
check "then Exit main" test "$(setup_log | tail -n1 | sed 's/^\[[^]]*\] \[[0-9a-f]*\] //')" = "Exit main"
check "password not taken" log_lacks "g_bExit = TRUE;"
check "nothing unpacked" nothing_unpacked

# A customization update runs: the refusal is logged, not shown.
reset_run
cp "$QX_WINE_BIN/KorvalUpdater.exe" "$C/dist/"
spawn updater 'C:\dist\KorvalUpdater.exe' --until 'C:\stop-updater'
need "updater runs" wait_file_line "$C/children.log" "start KorvalUpdater.exe"
unseen "update running"
check "the refusal is logged with its text" \
    log_has "Nobody can see the message: The client is updating its customization information. Please try again later."
check "nothing unpacked while the update runs" nothing_unpacked
touch "$C/stop-updater"
wait_exit "$PID_updater" 30 || true

finish
