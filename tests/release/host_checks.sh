#!/usr/bin/env bash
# Under Wine: a host that calls every export with a misaligned stack gets every status, and
# an Authenticode-signed companion (signed after zvsign) still loads and answers.
#   host_checks.sh misaligned|authenticode WORK DLL HOST COMPANION ZVSIGN PUBLIC_KEY
set -euo pipefail
check=$1 work=$2 dll=$3 host=$4 companion=$5 zvsign=$6 public_key=$7

rm -rf "$work"
mkdir -p "$work"
cp "$dll" "$host" "$work/"
cp "$companion" "$work/zvcom.dll"
fail() { echo "FAIL: $*" >&2; exit 1; }

if [ "$check" = authenticode ]; then
    # A test certificate made now; it signs nothing else.
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Zelvar test signer" \
        -keyout "$work/cert.key" -out "$work/cert.pem" 2>/dev/null
    osslsigncode sign -certs "$work/cert.pem" -key "$work/cert.key" -n "Zelvar test" \
        -in "$work/zvcom.dll" -out "$work/zvcom.signed.dll" >/dev/null
    mv "$work/zvcom.signed.dll" "$work/zvcom.dll"
    osslsigncode sign -certs "$work/cert.pem" -key "$work/cert.key" -n "Zelvar test" \
        -in "$work/$(basename "$dll")" -out "$work/client.signed.dll" >/dev/null
    mv "$work/client.signed.dll" "$work/$(basename "$dll")"
    for f in zvcom.dll "$(basename "$dll")"; do
        osslsigncode verify -CAfile "$work/cert.pem" -in "$work/$f" >"$work/verify-$f.log" 2>&1 ||
            fail "osslsigncode verify refused $f: $(tail -3 "$work/verify-$f.log")"
        "$zvsign" verify --key "$public_key" "$work/$f" | grep -q ": ok$" ||
            fail "zvsign verify refused the Authenticode-signed $f"
    done
    # The other order: zvsign would break the Authenticode signature, so it refuses.
    cp "$work/zvcom.dll" "$work/again.dll"
    if "$zvsign" sign --key "$ZELVAR_SIGNING_KEY_FILE" "$work/again.dll" 2>"$work/again.err"; then
        fail "zvsign signed over an Authenticode signature"
    fi
    grep -q "Authenticode" "$work/again.err" || fail "zvsign's refusal does not say why: $(cat "$work/again.err")"
    cmp -s "$work/zvcom.dll" "$work/again.dll" || fail "zvsign changed the file it refused"
fi

export ZV_TEST_STATUS=code+1000 ZV_TEST_LOG="$work/companion.log"
wine "$work/$(basename "$host")" "$(winepath -w "$work/$(basename "$dll")")" >"$work/out.txt" 2>"$work/err.txt" ||
    fail "the host failed: $(cat "$work/err.txt")"
tr -d '\r' <"$work/out.txt" >"$work/out.unix"

# The expected names and codes, as the host was built with them (tests/shared/export_table.h).
mapfile -t codes < <(wine "$work/$(basename "$host")" --table | tr -d '\r')
[ "${#codes[@]}" -gt 0 ] || fail "the host printed no table"
for entry in "${codes[@]}"; do
    name=${entry%=*}
    expected=$(( ${entry#*=} + 1000 ))
    line=$(grep "^$name=" "$work/out.unix") || fail "$name was not called: $(cat "$work/out.unix")"
    [[ "$line" == "$name=$expected stack%16=4" ]] || fail "expected '$name=$expected stack%16=4', got '$line'"
done
echo "${#codes[@]} exports answered ($check)"
