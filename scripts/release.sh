#!/usr/bin/env bash
# Builds the release into dist/: the signed DLL, its .def, import libraries for MinGW and for
# Microsoft's linker, the header, zvsign for Linux, a README and SHA256SUMS.
# Keys and address come from the environment, as for CMake: ZELVAR_PUBLIC_KEY,
# ZELVAR_SIGNING_KEY, ZELVAR_INSTALLER_URL (all optional; without keys the development pair
# in build/dev-key is used).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${ZELVAR_RELEASE_BUILD:-$root/build/release-dist}
dist=${ZELVAR_DIST:-$root/dist}
jobs=$(nproc)

settings=(-DZELVAR_DEV_KEY_DIR="$root/build/dev-key")
[ -n "${ZELVAR_PUBLIC_KEY:-}" ] && settings+=(-DZELVAR_PUBLIC_KEY="$(realpath "$ZELVAR_PUBLIC_KEY")")
[ -n "${ZELVAR_SIGNING_KEY:-}" ] && settings+=(-DZELVAR_SIGNING_KEY="$(realpath "$ZELVAR_SIGNING_KEY")")
[ -n "${ZELVAR_INSTALLER_URL:-}" ] && settings+=(-DZELVAR_INSTALLER_URL="$ZELVAR_INSTALLER_URL")

cmake -S . -B "$build/win32" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release \
      --toolchain cmake/i686-w64-mingw32.cmake "${settings[@]}" >/dev/null
cmake --build "$build/win32" --target kavrinzelvar_client -j "$jobs"
# The keys the Windows build settled on (given, or the development pair).
cached() { sed -n "s/^$1:INTERNAL=//p" "$build/win32/CMakeCache.txt"; }
public_key=$(cached ZELVAR_PUBLIC_KEY_FILE)
signing_key=$(cached ZELVAR_SIGNING_KEY_FILE)
cmake -S . -B "$build/native" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release \
      -DZELVAR_HOST_TOOLS_ONLY=ON -DZELVAR_PUBLIC_KEY="$public_key" -DZELVAR_SIGNING_KEY="$signing_key" \
      >/dev/null
cmake --build "$build/native" --target zvsign -j "$jobs"

rm -rf "$dist"
mkdir -p "$dist"
cp "$build/win32/kavrinzelvar_client.dll" "$dist/"
cp "$build/win32/libkavrinzelvar_client.dll.a" "$dist/"
cp client/kavrinzelvar_client.def include/kavrinzelvar_client.h "$dist/"
llvm-dlltool -m i386 -d client/kavrinzelvar_client.def -l "$dist/kavrinzelvar_client.lib"
cp "$build/native/tools/zvsign" "$dist/"
cp "$public_key" "$dist/zelvar_public_key.pem"
cp scripts/dist-README "$dist/README"
"$dist/zvsign" verify --key "$public_key" "$dist/kavrinzelvar_client.dll"
(cd "$dist" && sha256sum -- * | grep -v ' SHA256SUMS$' > SHA256SUMS)
echo "release in $dist:"
(cd "$dist" && ls -l)
