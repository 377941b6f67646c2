#!/usr/bin/env bash
# The Linux Setup, stripped as qorexkit build and the demo take it, fits
# before the payload offset with room to grow in every build type CMake
# offers: each one is configured and built here (the Setup target only).
source "$(dirname "$0")/lib.sh"
: "${QX_SRC:?QX_SRC must name the source folder}"

OFFSET=307200
ROOM=65536   # kept free for what the launcher will still need
for type in Debug Release RelWithDebInfo MinSizeRel; do
  build=$WORK/build-$type
  cmake -S "$QX_SRC" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=$type -DBUILD_TESTING=OFF >"$WORK/$type.log" 2>&1 ||
    fail "$type: configure failed: $(tail -5 "$WORK/$type.log")"
  cmake --build "$build" -j 2 --target Setup >>"$WORK/$type.log" 2>&1 ||
    fail "$type: build failed: $(tail -5 "$WORK/$type.log")"
  strip -o "$WORK/Setup-$type" "$build/Setup"
  size=$(stat -c %s "$WORK/Setup-$type")
  echo "$type: $size bytes stripped"
  (( size + ROOM <= OFFSET )) || fail "$type: $size bytes leave less than $ROOM bytes before offset $OFFSET"
done
