# Shared helpers of the end-to-end scripts: a fresh sandbox per script.
set -euo pipefail
: "${QX_BIN:?QX_BIN must name the build folder}"
KIT=$QX_BIN/qorexkit
WORK=$(mktemp -d /tmp/qx-e2e-XXXXXX)
export QOREX_WINROOT=$WORK/machine
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

fail() { echo "FAIL: $*" >&2; exit 1; }
# expect_fail CODE-TEXT COMMAND...: the command must exit non-zero with one
# error line that contains CODE-TEXT.
expect_fail() {
  local want=$1; shift
  local out rc=0
  out=$("$@" 2>&1 >/dev/null) || rc=$?
  [[ $rc -ne 0 ]] || fail "expected failure: $*"
  [[ $(printf '%s\n' "$out" | wc -l) -eq 1 ]] || fail "expected one error line, got: $out"
  [[ $out == *"$want"* ]] || fail "expected '$want' in: $out"
}
