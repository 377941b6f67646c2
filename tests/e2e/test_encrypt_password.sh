#!/usr/bin/env bash
# qorexkit encrypt-password as an administrator uses it: TEXT on the command
# line, a line piped in (LF or CR LF), typed at a terminal with echo off, and
# the refusals. Expected texts were computed independently with
# `openssl enc -des-ecb -K 6d7a6f7270343137` (key "mzorp417") and base64.
set -euo pipefail

QX="${QX_BIN:?QX_BIN must name the build folder}/qorexkit"
failures=0
passes=0

pass() { passes=$((passes + 1)); echo "ok: $1"; }
fail() { failures=$((failures + 1)); echo "FAIL: $1" >&2; }

# expect_text NAME EXPECTED ACTUAL
expect_text() {
    if [[ "$3" == "$2" ]]; then pass "$1"; else fail "$1: expected '$2', got '$3'"; fi
}

# expect_refusal NAME STDERR_PATTERN COMMAND... (stdin from the caller)
expect_refusal() {
    local name=$1 pattern=$2 out err rc=0
    shift 2
    err=$(mktemp)
    out=$("$@" 2>"$err") || rc=$?
    if [[ $rc -eq 0 ]]; then
        fail "$name: exit status 0, output '$out'"
    elif [[ -n "$out" ]]; then
        fail "$name: printed '$out' on standard output"
    elif [[ $(wc -l <"$err") -ne 1 ]] || ! grep -q -- "$pattern" "$err"; then
        fail "$name: standard error was '$(cat "$err")'"
    else
        pass "$name (exit $rc: $(cat "$err"))"
    fi
    rm -f "$err"
}

# --- TEXT on the command line
expect_text "empty TEXT" "osadQVEPaPc=" "$("$QX" encrypt-password "")"
expect_text "TEXT abc" "SXxCcw7O8DQ=" "$("$QX" encrypt-password abc)"
expect_text "TEXT with spaces kept" "MTaFK5tix7OrB26ywQD5iw==" "$("$QX" encrypt-password "pass word ")"
expect_text "TEXT of 32 bytes" "JEZ/hCwMfo1CgLe6CtImFKExHvhcqge1tnzwCMVST2qixp1BUQ9o9w==" \
    "$("$QX" encrypt-password 0123456789ABCDEFGHIJKLMNOPQRSTUV)"
expect_text "TEXT after --" "$("$QX" encrypt-password -- "-x")" "$(printf -- '-x\n' | "$QX" encrypt-password)"
out=$("$QX" encrypt-password Qorex@2026)
expect_text "same password twice, same text" "$out" "$("$QX" encrypt-password Qorex@2026)"
expect_text "exactly one line on standard output" "1" "$("$QX" encrypt-password abc | wc -l | tr -d ' ')"

# --- one line on standard input
expect_text "piped line with LF" "enwFNwTx17V1j8+IRh0xVw==" "$(printf 'Qorex@2026\n' | "$QX" encrypt-password)"
expect_text "piped line with CR LF" "enwFNwTx17V1j8+IRh0xVw==" "$(printf 'Qorex@2026\r\n' | "$QX" encrypt-password)"
expect_text "piped line without line end" "enwFNwTx17V1j8+IRh0xVw==" "$(printf 'Qorex@2026' | "$QX" encrypt-password)"
expect_text "only the first line is read" "SXxCcw7O8DQ=" "$(printf 'abc\nsecond\n' | "$QX" encrypt-password)"
expect_text "empty line is the empty password" "osadQVEPaPc=" "$(printf '\n' | "$QX" encrypt-password)"
expect_text "stdin equals TEXT" "$("$QX" encrypt-password "pass word ")" "$(printf 'pass word \r\n' | "$QX" encrypt-password)"

# --- refusals: one line on standard error, nothing on standard output, nonzero exit
expect_refusal "33-byte TEXT" "at most 32" "$QX" encrypt-password 0123456789ABCDEFGHIJKLMNOPQRSTUVW </dev/null
expect_refusal "33-byte piped line" "at most 32" \
    bash -c 'printf "%s\r\n" 0123456789ABCDEFGHIJKLMNOPQRSTUVW | "$0" encrypt-password' "$QX"
expect_refusal "empty standard input" "no password" "$QX" encrypt-password </dev/null
expect_refusal "zero byte in the line" "zero byte" bash -c 'printf "ab\0c\n" | "$0" encrypt-password' "$QX"
expect_refusal "two TEXTs" "one TEXT at most" "$QX" encrypt-password a b </dev/null
expect_refusal "unknown option" "unknown option" "$QX" encrypt-password --bogus </dev/null

# --- help
if "$QX" encrypt-password --help | grep -q "usage: qorexkit encrypt-password"; then pass "--help"; else fail "--help"; fi
if "$QX" help | grep -q "encrypt-password"; then pass "listed by help"; else fail "listed by help"; fi

# --- typed at a terminal (a pseudo-terminal through script(1)): prompt on the
# terminal, no echo of the password, echo back on afterwards, also after Ctrl-C.
# at_terminal COMMAND KEYS: COMMAND at a terminal; KEYS are typed once it shows
# its prompt, and the terminal stays open until COMMAND has ended. Prints what
# the terminal showed.
at_terminal() {
    local dir out pid i
    dir=$(mktemp -d)
    out=$dir/screen
    mkfifo "$dir/keys"
    script -qec "$1; echo '[ended]'" /dev/null <"$dir/keys" >"$out" &
    pid=$!
    exec 8>"$dir/keys"
    for ((i = 0; i < 600; i++)); do grep -q "Password:" "$out" && break; sleep 0.1; done
    printf '%b' "$2" >&8
    for ((i = 0; i < 600; i++)); do grep -q "\[ended\]" "$out" && break; sleep 0.1; done
    exec 8>&-
    wait "$pid" || true
    tr -d '\r' <"$out"
    rm -rf "$dir"
}

if command -v script >/dev/null 2>&1; then
    tty_out=$(at_terminal "'$QX' encrypt-password; stty -a | grep -o -- '-\\?echo '" 'Qorex@2026\n')
    if [[ "$tty_out" == *"Password:"* && "$tty_out" == *"enwFNwTx17V1j8+IRh0xVw=="* ]]; then
        pass "terminal: prompt and text"
    else
        fail "terminal: prompt and text: '$tty_out'"
    fi
    if [[ "$tty_out" != *"Qorex@2026"* ]]; then pass "terminal: password not echoed"; else fail "terminal: password echoed"; fi
    if grep -qx "echo " <<<"$tty_out"; then pass "terminal: echo restored"; else fail "terminal: echo left off: '$tty_out'"; fi

    int_out=$(at_terminal "trap '' INT; '$QX' encrypt-password; echo rc=\$?; stty -a | grep -o -- '-\\?echo '" '\003')
    if [[ "$int_out" == *"rc=130"* ]] && grep -qx "echo " <<<"$int_out"; then
        pass "terminal: Ctrl-C ends it with echo restored"
    else
        fail "terminal: Ctrl-C: '$int_out'"
    fi
else
    echo "skip: script(1) not installed, terminal cases not run"
fi

echo "encrypt-password: $passes passed, $failures failed"
[[ $failures -eq 0 ]]
