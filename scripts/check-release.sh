#!/usr/bin/env bash
# Checks `make release`: it refuses to build without the product's keys; two release builds
# from two copies of the tree in different folders, with the same key, at different times and
# from files of different times, give byte-identical archives; the import library for Microsoft's linker names the 13
# exports as such a host links against them; and a development release says so.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build/release-check}
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

# Without keys nothing is built, and the message names what is missing.
refusal() {
    local status=0
    env -u ZELVAR_DEVELOPMENT_RELEASE ZELVAR_RELEASE_BUILD="$work/refused" "$@" \
        "$root/scripts/release.sh" >"$work/refusal.log" 2>&1 || status=$?
    [ "$status" -eq 2 ] || fail "release.sh without its keys: exit status $status: $(cat "$work/refusal.log")"
    [ ! -e "$work/refused" ] || fail "release.sh built something without its keys"
}
refusal env -u ZELVAR_PUBLIC_KEY -u ZELVAR_SIGNING_KEY
grep -q "ZELVAR_PUBLIC_KEY ZELVAR_SIGNING_KEY are not set" "$work/refusal.log" || fail "$(cat "$work/refusal.log")"
grep -q "openssl genpkey" "$work/refusal.log" || fail "the refusal does not say how to make a key"
refusal env -u ZELVAR_SIGNING_KEY ZELVAR_PUBLIC_KEY=/nonexistent.pem
grep -q "ZELVAR_SIGNING_KEY is not set" "$work/refusal.log" || fail "$(cat "$work/refusal.log")"
echo "release.sh refuses to build without ZELVAR_PUBLIC_KEY and ZELVAR_SIGNING_KEY"

# Same key for both, made here unless one is given.
if [ -z "${ZELVAR_SIGNING_KEY:-}" ]; then
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out "$work/signing.pem" 2>/dev/null
    openssl pkey -in "$work/signing.pem" -pubout -out "$work/public.pem"
    export ZELVAR_SIGNING_KEY=$work/signing.pem ZELVAR_PUBLIC_KEY=$work/public.pem
fi
# The copies have no history to take the archives' time from.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct)}
export SOURCE_DATE_EPOCH
unset ZELVAR_DEVELOPMENT_RELEASE

copy_tree() {
    mkdir -p "$2"
    (cd "$root" && git ls-files -co --exclude-standard -z | xargs -0 tar -cf - --) | tar -xf - -C "$2"
}
release() {
    ZELVAR_RELEASE_BUILD=$work/$1/build/release-dist ZELVAR_DIST=$work/$1/${2:-dist} \
        "$work/$1/scripts/release.sh" >"$work/$1.log" 2>&1 || fail "release build failed: $(tail -20 "$work/$1.log")"
}
copy_tree "$root" "$work/first"
release first
# The second copy's files as a later checkout has them: times of their own.
copy_tree "$root" "$work/second-copy-in-a-longer-folder"
find "$work/second-copy-in-a-longer-folder" -exec touch -d "@$((SOURCE_DATE_EPOCH - 86400))" {} +
release second-copy-in-a-longer-folder
a=$work/first/dist
b=$work/second-copy-in-a-longer-folder/dist
listing() { (cd "$1" && ls); }
[ "$(listing "$a")" = "$(listing "$b")" ] || fail "the two releases hold different files: $(listing "$a") / $(listing "$b")"
for file in $(listing "$a"); do
    cmp "$a/$file" "$b/$file" || fail "the two releases differ in $file"
done
(cd "$a" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not match"
sdk_archive=$(cd "$a" && ls kavrinzelvar_client-*-win32.zip)
[[ "$sdk_archive" == kavrinzelvar_client-*[0-9]-win32.zip ]] || fail "a release named $sdk_archive"
echo "reproducible: $(cd "$a" && sha256sum -- *.zip *.tar.gz | awk '{print $2 " " $1}' | tr '\n' ' ')from both trees"

fingerprint=$(openssl pkey -pubin -in "$ZELVAR_PUBLIC_KEY" -outform DER | sha256sum | cut -d' ' -f1)
grep -q "^    $fingerprint$" "$a/README" || fail "dist/README does not state the key's fingerprint $fingerprint"
grep -q "SHA-256 of its DER form: $fingerprint" "$work/first.log" || fail "the release does not print the key's fingerprint"

unpacked=$work/unpacked
mkdir -p "$unpacked"
unzip -q "$a/$sdk_archive" -d "$unpacked"
lib=$unpacked/${sdk_archive%.zip}/lib/kavrinzelvar_client.lib
symbols=$(llvm-nm "$lib" 2>/dev/null)
for name in $(sed -n 's/^ *\([A-Za-z_]*\) @[0-9]*$/\1/p' "$root/client/kavrinzelvar_client.def"); do
    grep -q " T _$name\$" <<<"$symbols" || fail "the MSVC import library lacks _$name"
    grep -q " T __imp__$name\$" <<<"$symbols" || fail "the MSVC import library lacks __imp__$name"
done
readobj=$(llvm-readobj --coff-imports "$lib")
[ "$(grep -c 'Name type: noprefix' <<<"$readobj")" -eq 13 ] ||
    fail "the import library does not import the 13 undecorated names"
grep -q "kavrinzelvar_client.dll" <<<"$readobj" || fail "the import library names another DLL"
echo "the MSVC import library names the 13 exports"

# The same build, asked for a development release.
ZELVAR_DEVELOPMENT_RELEASE=1 release first dist-development
development=$work/first/dist-development
ls "$development"/kavrinzelvar_client-*-development-win32.zip >/dev/null 2>&1 ||
    fail "a development release named $(listing "$development" | tr '\n' ' ')"
head -1 "$development/README" | grep -q "development" || fail "dist/README begins: $(head -1 "$development/README")"
echo "a development release says so: $(cd "$development" && ls ./*.zip | sed 's|^\./||')"
