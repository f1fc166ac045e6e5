#!/usr/bin/env bash
# Builds the release into dist/ with the install rules and CPack:
#   kavrinzelvar_client-VERSION-win32.zip      the SDK as `cmake --install` lays it out
#   zvsign-VERSION-linux-x86_64.tar.gz         zvsign for Linux
#   README                                     what they hold, and the built-in key's fingerprint
#   SHA256SUMS
# From the environment: ZELVAR_PUBLIC_KEY and ZELVAR_SIGNING_KEY, the product's key pair as
# PEM files (required), and ZELVAR_INSTALLER_URL (optional). ZELVAR_DEVELOPMENT_RELEASE=1
# makes a development release instead, with the development pair of build/dev-key when no
# keys are given: then the archive's name and the README's first line say "development".
# SOURCE_DATE_EPOCH (by default the last commit's time) is the time of every archived file.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${ZELVAR_RELEASE_BUILD:-$root/build/release-dist}
dist=${ZELVAR_DIST:-$root/dist}
log=$build/release.log
jobs=${JOBS:-$(nproc)}

development=${ZELVAR_DEVELOPMENT_RELEASE:-0}
if [ "$development" != 0 ] && [ "$development" != 1 ]; then
    echo "release: ZELVAR_DEVELOPMENT_RELEASE must be 1 or 0, not '$development'" >&2
    exit 2
fi
missing=()
[ -n "${ZELVAR_PUBLIC_KEY:-}" ] || missing+=(ZELVAR_PUBLIC_KEY)
[ -n "${ZELVAR_SIGNING_KEY:-}" ] || missing+=(ZELVAR_SIGNING_KEY)
if [ "${#missing[@]}" -gt 0 ] && { [ "$development" = 0 ] || [ "${#missing[@]}" -eq 1 ]; }; then
    cat >&2 <<EOF
release: not built: ${missing[*]} $([ "${#missing[@]}" -eq 1 ] && echo "is" || echo "are") not set.
A release is signed with the product's key pair, two PEM files given as
  ZELVAR_PUBLIC_KEY    the public key the DLL verifies zvcom.dll with
  ZELVAR_SIGNING_KEY   its private half, which signs the DLL
Make the pair once, and keep the private key where only release builds can read it:
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out zelvar-signing.pem
  openssl pkey -in zelvar-signing.pem -pubout -out zelvar-public.pem
  ZELVAR_PUBLIC_KEY=\$PWD/zelvar-public.pem ZELVAR_SIGNING_KEY=\$PWD/zelvar-signing.pem make release
For a development release, signed with this tree's development key (build/dev-key) or the
pair given: ZELVAR_DEVELOPMENT_RELEASE=1 make release
EOF
    exit 2
fi

settings=(-DZELVAR_DEV_KEY_DIR="$root/build/dev-key" -DZELVAR_TEST_MODULES=OFF)
# Each setting given or reset: the build folder's cache must not keep an earlier run's.
for setting in ZELVAR_PUBLIC_KEY ZELVAR_SIGNING_KEY; do
    file=${!setting:-}
    if [ -n "$file" ]; then
        [ -f "$file" ] || { echo "release: $setting: no file $file" >&2; exit 2; }
        file=$(realpath "$file")
    fi
    settings+=(-D"$setting=$file")
done
if [ -n "${ZELVAR_INSTALLER_URL:-}" ]; then
    settings+=(-DZELVAR_INSTALLER_URL="$ZELVAR_INSTALLER_URL")
else
    settings+=(-UZELVAR_INSTALLER_URL)
fi
der_key() { openssl pkey -pubin -in "$1" -outform DER; }
if [ "$development" = 0 ] && [ -f build/dev-key/public.pem ] &&
   cmp -s <(der_key "$ZELVAR_PUBLIC_KEY") <(der_key build/dev-key/public.pem); then
    echo "release: ZELVAR_PUBLIC_KEY is this tree's development key; give the product's key," \
         "or ZELVAR_DEVELOPMENT_RELEASE=1" >&2
    exit 2
fi
if [ "$development" = 1 ]; then
    settings+=(-DZELVAR_DEVELOPMENT_RELEASE=ON)
else
    settings+=(-DZELVAR_DEVELOPMENT_RELEASE=OFF)
fi

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || true)
    [ -n "$SOURCE_DATE_EPOCH" ] || { echo "release: no git history here: set SOURCE_DATE_EPOCH" >&2; exit 2; }
fi
export SOURCE_DATE_EPOCH

mkdir -p "$build"
: >"$log"
step() {
    local what=$1
    shift
    "$@" >>"$log" 2>&1 || { echo "release: $what failed; the log is $log:" >&2; tail -20 "$log" >&2; exit 1; }
}
echo "release: building (output in $log)"
step "configuring" cmake -S . -B "$build/win32" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release \
     --toolchain cmake/i686-w64-mingw32.cmake "${settings[@]}"
step "building" cmake --build "$build/win32" -j "$jobs"
# The key the build settled on (given, or the development pair).
public_key=$(sed -n 's/^ZELVAR_PUBLIC_KEY_FILE:INTERNAL=//p' "$build/win32/CMakeCache.txt")

packages=$build/packages
rm -rf "$packages"
step "packaging the SDK" cpack --config "$build/win32/CPackConfig.cmake" -B "$packages"
step "packaging zvsign" cpack --config "$build/win32/host/CPackConfig.cmake" -B "$packages"
sdk_archive=$(cd "$packages" && ls kavrinzelvar_client-*-win32.zip)
zvsign_archive=$(cd "$packages" && ls zvsign-*.tar.gz)

# What was archived is what the build signed, and the archived zvsign says so.
check=$build/check
rm -rf "$check"
mkdir -p "$check"
step "unpacking the SDK" unzip -q "$packages/$sdk_archive" -d "$check"
step "unpacking zvsign" tar -xzf "$packages/$zvsign_archive" -C "$check"
sdk_folder=$check/${sdk_archive%.zip}
cmp -s "$sdk_folder/bin/kavrinzelvar_client.dll" "$build/win32/kavrinzelvar_client.dll" ||
    { echo "release: the archived DLL is not the one the build signed" >&2; exit 1; }
"$check/${zvsign_archive%.tar.gz}/bin/zvsign" verify --strict --key "$public_key" "$sdk_folder/bin/kavrinzelvar_client.dll" |
    grep -q ": ok$" || { echo "release: the archived DLL does not verify with $public_key" >&2; exit 1; }

fingerprint=$(der_key "$public_key" | sha256sum | cut -d' ' -f1)
version=$(sed -n 's/^#define KAVRINZELVAR_CLIENT_VERSION_STRING "\(.*\)"$/\1/p' include/kavrinzelvar_client.h)
if [ "$development" = 1 ]; then
    kind="development release, not for shipping"
else
    kind="release"
fi

rm -rf "$dist"
mkdir -p "$dist"
cp "$packages/$sdk_archive" "$packages/$zvsign_archive" "$dist/"
sed -e "s|@VERSION@|$version|g" -e "s|@KIND@|$kind|g" -e "s|@SDK_ARCHIVE@|$sdk_archive|g" \
    -e "s|@ZVSIGN_ARCHIVE@|$zvsign_archive|g" -e "s|@FINGERPRINT@|$fingerprint|g" \
    scripts/dist-README >"$dist/README"
(cd "$dist" && sha256sum -- "$sdk_archive" "$zvsign_archive" README >SHA256SUMS)
echo "release: $version, $kind, in $dist:"
(cd "$dist" && ls -l)
echo "release: built-in public key, SHA-256 of its DER form: $fingerprint"
