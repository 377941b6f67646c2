#!/usr/bin/env bash
# Installs what the project needs from Debian's packages, once. As root it runs
# apt-get; otherwise it names what is missing and stops.
#   scripts/setup.sh            build and test tools (native, sanitizers, MinGW)
#   scripts/setup.sh --demo     only what the demo needs
#   scripts/setup.sh --bench    the build and test tools and the benchmarks' own (bc, NSIS)
set -euo pipefail

want=(cmake ninja-build g++ make libgtest-dev libgmock-dev)
if [[ "${1:-}" != "--demo" ]]; then
  # Called by the tests' scripts: JSON checks (python3), byte edits (perl),
  # acting as another user (setpriv, util-linux), FIFOs and time-outs (coreutils).
  want+=(python3 perl util-linux coreutils)
  want+=(g++-mingw-w64-i686-posix)
  # The fuzz targets: clang with libFuzzer and the sanitizer runtimes.
  want+=(clang libclang-rt-14-dev)
  # The Windows build's tests under Wine: 32-bit Wine, and 64-bit Wine for the
  # 64-bit prefixes where the launcher runs under WOW64, with its fonts, a virtual
  # X server, screenshots, the zh_CN locale's sources and a font with Chinese glyphs.
  want+=(wine wine32:i386 wine64 libxrender1:i386 fonts-wine xvfb imagemagick locales fonts-wqy-microhei)
  # Signing launcher files (README, "Releasing a launcher file") and its tests.
  want+=(openssl osslsigncode)
fi
if [[ "${1:-}" == "--bench" ]]; then
  want+=(bc nsis)
fi

missing=()
for pkg in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
  echo "setup: missing Debian packages: ${missing[*]}" >&2
  echo "setup: install them as root: apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
