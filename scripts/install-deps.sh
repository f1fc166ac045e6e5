#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, as root, without a terminal.
# Quick when everything is present: it only asks dpkg.
set -euo pipefail

native_packages=(cmake make g++ googletest libgtest-dev libssl-dev openssl
                 g++-mingw-w64-i686 xvfb xauth fonts-wqy-microhei imagemagick
                 clang libclang-rt-14-dev llvm lld osslsigncode groff-base clang-tidy cppcheck
                 pkgconf unzip gcovr)
# libwine-dev:i386: the C runtime headers and import libraries the MSVC-ABI example links.
wine_packages=(wine wine32:i386 libwine-dev:i386)
# The 32-bit benchmark: the DLL's code built -m32 beside OpenSSL's own 32-bit build.
bench32_packages=(g++-multilib libssl-dev:i386)

missing=()
for p in "${native_packages[@]}" "${wine_packages[@]}" "${bench32_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]}; run this as root to install them" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi
echo "installing: ${missing[*]}"
apt-get update -qq
apt-get install -y -qq "${missing[@]}" </dev/null
