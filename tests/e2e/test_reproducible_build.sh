#!/usr/bin/env bash
# The Windows build is reproducible: the same sources, copied into two folders
# of different names and depths and each built cleanly with the mingw preset,
# give byte-identical programs (Setup.exe, qorexkit.exe and every other .exe and
# .dll of the build), and no program holds either folder's path.
# Exits 77 (skipped) when the MinGW tools are missing.
set -u
: "${QX_SRC:?QX_SRC must name the source folder}"
for tool in i686-w64-mingw32-g++-posix i686-w64-mingw32-windres ninja; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done
WORK=$(mktemp -d /tmp/qx-e2e-repro-XXXXXX)
trap 'rm -rf "$WORK"' EXIT
fail=0
ok() { echo "ok: $*"; }
bad() { echo "FAIL: $*"; fail=1; }

# copy_and_build DIR: the sources (without build folders or git data) in DIR,
# built there with the mingw preset into DIR/build/mingw.
copy_and_build() {
    local dir=$1
    mkdir -p "$dir"
    tar -C "$QX_SRC" --exclude=./build --exclude=./.git -cf - . | tar -C "$dir" -xf -
    (cd "$dir" && cmake --preset mingw >"$WORK/configure.$2.out" 2>&1 &&
        cmake --build --preset mingw -j2 >"$WORK/build.$2.out" 2>&1)
}
A=$WORK/a
B=$WORK/second-copy/of/the/sources
copy_and_build "$A" a || { tail -n 20 "$WORK"/*.a.out; echo "FAIL: first build"; exit 1; }
copy_and_build "$B" b || { tail -n 20 "$WORK"/*.b.out; echo "FAIL: second build"; exit 1; }

programs() { (cd "$1/build/mingw" && find . -path ./CMakeFiles -prune -o \( -name '*.exe' -o -name '*.dll' \) -type f -print | LC_ALL=C sort); }
list_a=$(programs "$A")
list_b=$(programs "$B")
if [[ $list_a == "$list_b" ]]; then ok "both builds made the same $(wc -l <<<"$list_a") programs"; else bad "the builds made different programs"; fi
for want in ./Setup.exe ./qorexkit.exe; do
    grep -qxF "$want" <<<"$list_a" || bad "$want not built"
done
while read -r f; do
    [[ -n $f ]] || continue
    if cmp -s "$A/build/mingw/$f" "$B/build/mingw/$f"; then
        ok "$f identical ($(stat -c %s "$A/build/mingw/$f") bytes)"
    else
        bad "$f differs: $(cmp -l "$A/build/mingw/$f" "$B/build/mingw/$f" | wc -l) bytes, the first at $(cmp "$A/build/mingw/$f" "$B/build/mingw/$f" | sed 's/.*byte \([0-9]*\).*/\1/')"
    fi
    for dir in "$A" "$B" "$WORK"; do
        if grep -qaF "$dir" "$A/build/mingw/$f" "$B/build/mingw/$f"; then bad "$f holds the path $dir"; fi
    done
done <<<"$list_a"
exit $fail
