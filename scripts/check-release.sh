#!/usr/bin/env bash
# Builds the release twice, from two copies of the tree in different folders with the same
# key, and checks that the DLLs are byte-identical and that the import library for
# Microsoft's linker names the 13 exports as such a host links against them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$root/build/release-check}
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

# Same key for both, made here unless one is given.
if [ -z "${ZELVAR_SIGNING_KEY:-}" ]; then
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out "$work/signing.pem" 2>/dev/null
    openssl pkey -in "$work/signing.pem" -pubout -out "$work/public.pem"
    export ZELVAR_SIGNING_KEY=$work/signing.pem ZELVAR_PUBLIC_KEY=$work/public.pem
fi

copy_tree() {
    mkdir -p "$2"
    (cd "$root" && git ls-files -co --exclude-standard -z | xargs -0 tar -cf - --) | tar -xf - -C "$2"
}
copy_tree "$root" "$work/first"
copy_tree "$root" "$work/second-copy-in-a-longer-folder"
for tree in first second-copy-in-a-longer-folder; do
    ZELVAR_RELEASE_BUILD=$work/$tree/build/release-dist ZELVAR_DIST=$work/$tree/dist \
        "$work/$tree/scripts/release.sh" >"$work/$tree.log" 2>&1 || fail "release build failed: $(tail -20 "$work/$tree.log")"
done
a=$work/first/dist/kavrinzelvar_client.dll
b=$work/second-copy-in-a-longer-folder/dist/kavrinzelvar_client.dll
cmp "$a" "$b" || fail "the two builds differ"
echo "reproducible: $(sha256sum "$a" | cut -d' ' -f1) from both trees"

(cd "$work/first/dist" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not match"
symbols=$(llvm-nm "$work/first/dist/kavrinzelvar_client.lib" 2>/dev/null)
for name in $(sed -n 's/^ *\([A-Za-z_]*\) @[0-9]*$/\1/p' "$root/client/kavrinzelvar_client.def"); do
    grep -q " T _$name\$" <<<"$symbols" || fail "the MSVC import library lacks _$name"
    grep -q " T __imp__$name\$" <<<"$symbols" || fail "the MSVC import library lacks __imp__$name"
done
readobj=$(llvm-readobj --coff-imports "$work/first/dist/kavrinzelvar_client.lib")
[ "$(grep -c 'Name type: noprefix' <<<"$readobj")" -eq 13 ] ||
    fail "the import library does not import the 13 undecorated names"
grep -q "kavrinzelvar_client.dll" <<<"$readobj" || fail "the import library names another DLL"
echo "the MSVC import library names the 13 exports"
