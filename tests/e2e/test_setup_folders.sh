#!/usr/bin/env bash
# Started from any folder: the launcher finds and holds its own file by its
# Unicode path, also where the machine's ANSI code page has no letters for the
# folder's name (an English Windows in a folder named in Chinese), and installs.
source "$(dirname "$0")/launcher_lib.sh"

make_launcher "$WORK/good" Ostrevan.exe QorexSetup.exe

# ACP  FOLDER: 1252 lacks the Chinese letters, 936 has them; the box (outside
# the Basic Multilingual Plane) is in neither and is two UTF-16 units.
while read -r acp folder; do
  new_machine
  mkdir -p "$WORK/dl/$folder"
  cp "$WORK/good" "$WORK/dl/$folder/Setup.exe"
  QOREX_TEST_ACP=$acp run_setup "$WORK/dl/$folder/Setup.exe"
  expect_setup_log "The C free space is *" "is-stp started at *" "is-stp ended at *" "Exit main" \
    || fail "code page $acp, folder $folder"
  [[ $(children_log) == $'start Ostrevan.exe -setUpdInfo\nend Ostrevan.exe\nstart QorexSetup.exe\nend QorexSetup.exe' ]] \
    || fail "code page $acp, folder $folder: children: $(children_log)"
done <<'CASES'
1252 安装包
936 安装包
1252 📦 box
936 下载📦
CASES
echo "started from any folder: ok"
