#!/usr/bin/env bash
# Runs the README's two commands on a bare Debian 12, as a new machine would:
# a minimal base system made with debootstrap (from the package registry this
# machine's apt uses; cached after the first run), plus git, a clone of this
# repository in /root/main (mode 700, where root's clones usually go), then
# `bash scripts/demo.sh` and `bash scripts/test.sh` with no standard input.
# Prints each command's exit status and time; exits 0 only when both pass.
#
#   scripts/bare_machine.sh [--keep] [REVISION]    as root; REVISION defaults to HEAD
#
# The base system is cached in $QX_BARE_CACHE (default /var/cache/qorex-bare);
# each run unpacks it into a fresh folder under $QX_BARE_WORK (default /var/tmp),
# removed at the end unless --keep. The two commands' output is kept beside the
# report in that folder's parent as bare-demo.log and bare-test.log.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
keep=0
[[ ${1:-} == --keep ]] && { keep=1; shift; }
rev=$(git -C "$repo" rev-parse "${1:-HEAD}")
[[ $(id -u) -eq 0 ]] || { echo "bare_machine: run as root (debootstrap and chroot)" >&2; exit 2; }

cache=${QX_BARE_CACHE:-/var/cache/qorex-bare}
base=$cache/bookworm-minbase-git.tar
out=${QX_BARE_WORK:-/var/tmp}
mkdir -p "$cache" "$out"

# The mirror this machine's apt reads Debian 12 from: the first "deb" source
# of the suite bookworm, in either of apt's two source formats.
mirror() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    awk 'BEGIN { RS = ""; FS = "\n" }
         /Suites:[^\n]*bookworm( |\n|$)/ && /Types:[^\n]*deb( |\n|$)/ {
           for (i = 1; i <= NF; i++) if ($i ~ /^URIs:/) { split($i, u, " "); print u[2]; exit } }' "$f"
  done
  awk '$1 == "deb" && $0 ~ / bookworm / { for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) { print $i; exit } }' \
    /etc/apt/sources.list 2>/dev/null || true
}

if [[ ! -s $base ]]; then
  command -v debootstrap >/dev/null || { apt-get update -qq && apt-get install -y -qq debootstrap >/dev/null; }
  url=$(mirror | head -1)
  [[ -n $url ]] || { echo "bare_machine: no Debian 12 (bookworm) source in this machine's apt" >&2; exit 1; }
  tmp=$(mktemp -d "$out/qx-bare-base.XXXXXX")
  echo "bare_machine: debootstrap --variant=minbase bookworm from $url (once; cached in $base)"
  debootstrap --variant=minbase bookworm "$tmp" "$url" >"$tmp.log" 2>&1 ||
    { tail -20 "$tmp.log" >&2; rm -rf "$tmp"; exit 1; }
  # A new machine as the issue's was: the base system plus git to clone with.
  cp /etc/resolv.conf "$tmp/etc/resolv.conf"
  chroot "$tmp" /bin/sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq git >/dev/null && apt-get clean' \
    >>"$tmp.log" 2>&1 || { tail -20 "$tmp.log" >&2; rm -rf "$tmp"; exit 1; }
  rm -rf "$tmp"/var/lib/apt/lists/*
  tar -C "$tmp" -cf "$base.new" . && mv "$base.new" "$base"
  rm -rf "$tmp" "$tmp.log"
fi

root=$(mktemp -d "$out/qx-bare.XXXXXX")
mounts=()
cleanup() {
  local i p
  # What the tests left running inside (a virtual X server, wineserver) first.
  for p in /proc/[0-9]*; do
    [[ $(readlink "$p/root" 2>/dev/null) == "$root" ]] && kill -9 "${p#/proc/}" 2>/dev/null || true
  done
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -R -l "${mounts[$i]}" 2>/dev/null || true; done
  if [[ $keep -eq 1 ]]; then echo "bare_machine: kept $root"
  elif grep -q " $root/" /proc/mounts; then
    # Never remove through a mount that is still there: /dev is the host's.
    echo "bare_machine: $root still has mounts; not removed" >&2
  else rm -rf "$root"; fi
}
trap cleanup EXIT
tar -C "$root" -xf "$base"
chmod 755 "$root"   # the machine's /: every user reaches what is below it (tar gave it the cache's 700)
cp /etc/resolv.conf "$root/etc/resolv.conf"
bind() { mkdir -p "$root$2"; mount "${@:3}" "$1" "$root$2"; mounts+=("$root$2"); }
bind proc /proc -t proc
bind sysfs /sys -t sysfs
bind /dev /dev --rbind
bind tmpfs /dev/shm -t tmpfs
bind tmpfs /tmp -t tmpfs
bind "$repo" /mnt/repo --bind -o ro

in_chroot() {
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin /bin/bash -c "$1" </dev/null
}
in_chroot "git config --global --add safe.directory '*' && git clone -q /mnt/repo /root/main && cd /root/main && git checkout -q $rev" ||
  { echo "bare_machine: the clone failed" >&2; exit 1; }

report=()
status=0
for cmd in demo test; do
  log=$out/bare-$cmd.log
  t0=$(date +%s)
  rc=0
  in_chroot "cd /root/main && bash scripts/$cmd.sh" >"$log" 2>&1 || rc=$?
  t=$(($(date +%s) - t0))
  report+=("$(printf 'bash scripts/%s.sh: exit %d, %d min %02d s (output: %s)' "$cmd" "$rc" $((t / 60)) $((t % 60)) "$log")")
  [[ $rc -eq 0 ]] || { status=1; tail -30 "$log" >&2; }
done
echo "bare Debian 12 (debootstrap minbase + git), revision ${rev:0:12}:"
printf '  %s\n' "${report[@]}"
exit $status
