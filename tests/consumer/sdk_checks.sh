#!/usr/bin/env bash
# The SDK as an integrator uses it, in three steps, each needing the one before:
#   sdk_checks.sh install WORK    cmake --install of the build into WORK/prefix, checked
#   sdk_checks.sh consumer WORK   tests/consumer/project and the examples built against it with
#                                 MinGW-w64, a host built from the .pc flags; the hosts run
#                                 under Wine with the examples' loopback zvcom.dll
#   sdk_checks.sh examples WORK   the examples under Wine against the reference chain, the
#                                 session host built for the MSVC ABI too
# From the environment (tests/consumer/CMakeLists.txt): ZELVAR_SOURCE, ZELVAR_BUILD,
# ZELVAR_ZVSIGN, ZELVAR_SIGNING_KEY_FILE, ZELVAR_PUBLIC_KEY_FILE, ZELVAR_REFERENCE_BIN, and
# Wine's settings.
set -euo pipefail
check=$1 work=$2
prefix=$work/prefix
consumer=$work/consumer
fail() { echo "FAIL: $*" >&2; exit 1; }

# run_logged LOG COMMAND...: the command's output goes to LOG, shown when it fails.
run_logged() {
    local log=$1
    shift
    "$@" >"$log" 2>&1 || fail "$* failed:
$(tail -30 "$log")"
}

# --strict: sections after the resources, outside the signed range, fail too.
verifies() { "$ZELVAR_ZVSIGN" verify --strict --key "$ZELVAR_PUBLIC_KEY_FILE" "$1" | grep -q ": ok$"; }

# run_wine FOLDER PROGRAM [ARGUMENT...]: sets output to what the program printed, without
# carriage returns; fails with it when the program does.
output=
run_wine() {
    local folder=$1 program=$2 status=0
    shift 2
    output=$(cd "$folder" && wine "./$program" "$@" 2>&1) || status=$?
    output=$(tr -d '\r' <<<"$output")
    [ "$status" -eq 0 ] || fail "$program $* ended with $status:
$output"
}

# expect_lines WHAT EXPECTED ACTUAL: the same lines, blanks between words folded.
expect_lines() {
    diff <(tr -s ' ' <<<"$2") <(tr -s ' ' <<<"$3") >/dev/null ||
        fail "$1: expected
$2
got
$3"
}

# A fresh folder with the files named, copied in; NAME=FILE copies FILE as NAME.
stage() {
    local folder=$1 entry
    shift
    rm -rf "$folder"
    mkdir -p "$folder"
    for entry in "$@"; do
        if [[ "$entry" == *=* ]]; then cp "${entry#*=}" "$folder/${entry%%=*}"; else cp "$entry" "$folder/"; fi
    done
}

check_install() {
    rm -rf "$prefix"
    run_logged "$work/install.log" cmake --install "$ZELVAR_BUILD" --prefix "$prefix"
    local expected=(
        bin/kavrinzelvar_client.dll
        include/kavrinzelvar_client.h
        lib/cmake/KavrinZelvarClient/KavrinZelvarClientConfig.cmake
        lib/cmake/KavrinZelvarClient/KavrinZelvarClientConfigVersion.cmake
        lib/cmake/KavrinZelvarClient/KavrinZelvarSignedModule.cmake
        lib/kavrinzelvar_client.def
        lib/kavrinzelvar_client.lib
        lib/libkavrinzelvar_client.dll.a
        lib/pkgconfig/kavrinzelvar_client.pc
        share/doc/kavrinzelvar_client/CHANGELOG.md
        share/doc/kavrinzelvar_client/README.md
        share/kavrinzelvar_client/MakeLinkerScript.cmake
        share/kavrinzelvar_client/module_version.rc.in
        share/kavrinzelvar_client/signature_placeholder.rc
        share/kavrinzelvar_client/zelvar_public_key.pem
    )
    local installed
    installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
    expect_lines "installed files" "$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)" "$installed"
    # The install copies what the build signed; it neither links nor signs.
    cmp -s "$prefix/bin/kavrinzelvar_client.dll" "$ZELVAR_BUILD/kavrinzelvar_client.dll" ||
        fail "the installed DLL is not the one the build signed"
    verifies "$prefix/bin/kavrinzelvar_client.dll" || fail "the installed DLL does not verify"
    cmp -s "$prefix/share/kavrinzelvar_client/zelvar_public_key.pem" "$ZELVAR_PUBLIC_KEY_FILE" ||
        fail "the installed public key is not the build's"
    echo "installed into $prefix: ${#expected[@]} files, the DLL as signed"
}

# consumer_host in FOLDER, with the loopback zvcom.dll, which answers each command with its code.
expect_all_codes() {
    run_wine "$1" consumer_host.exe
    grep -qx "13 of 13 exports answered with their codes" <<<"$output" || fail "consumer_host in $1:
$output"
}

check_consumer() {
    rm -rf "$consumer"
    # zvsign from PATH, as kavrinzelvar_add_signed_module() finds it without KAVRINZELVAR_ZVSIGN.
    PATH="$(dirname "$ZELVAR_ZVSIGN"):$PATH" run_logged "$work/consumer-configure.log" \
        cmake -S "$ZELVAR_SOURCE/tests/consumer/project" -B "$consumer" -DCMAKE_BUILD_TYPE=Release \
              --toolchain "$ZELVAR_SOURCE/cmake/i686-w64-mingw32.cmake" -DCMAKE_FIND_ROOT_PATH="$prefix" \
              -DKAVRINZELVAR_EXAMPLES="$ZELVAR_SOURCE/examples" -DEXAMPLE_SIGNING_KEY="$ZELVAR_SIGNING_KEY_FILE" \
              -DZELVAR_TEST_SOURCE="$ZELVAR_SOURCE"
    run_logged "$work/consumer-build.log" cmake --build "$consumer" -j 4
    local loopback=$consumer/examples/zvcom/zvcom.dll
    verifies "$loopback" || fail "the kit's zvcom.dll does not verify"

    # A host built from the .pc file's flags alone, as without CMake.
    local project=$ZELVAR_SOURCE/tests/consumer/project pc=$work/pc-host
    rm -rf "$pc"
    mkdir -p "$pc"
    local cflags libs
    cflags=$(PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" pkg-config --cflags kavrinzelvar_client)
    libs=$(PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" pkg-config --libs kavrinzelvar_client)
    # shellcheck disable=SC2086
    {
        run_logged "$pc/build.log" i686-w64-mingw32-g++ -std=c++98 -pedantic-errors -Werror $cflags -I"$ZELVAR_SOURCE" \
            -c "$project/commands_cxx.cpp" -o "$pc/commands_cxx.o"
        run_logged "$pc/build.log" i686-w64-mingw32-gcc -std=c89 -pedantic-errors -Werror $cflags -I"$ZELVAR_SOURCE" \
            -c "$project/commands_c89.c" -o "$pc/commands_c89.o"
        run_logged "$pc/build.log" i686-w64-mingw32-gcc -std=c99 -Werror $cflags -static-libgcc \
            "$project/consumer_host.c" "$pc/commands_c89.o" "$pc/commands_cxx.o" $libs -o "$pc/consumer_host.exe"
    }

    stage "$work/run-cmake" "$consumer/consumer_host.exe" "$consumer/version_check.exe" \
          "$consumer/kavrinzelvar_client.dll" "$loopback"
    stage "$work/run-pc" "$pc/consumer_host.exe" "$prefix/bin/kavrinzelvar_client.dll" "$loopback"
    expect_all_codes "$work/run-cmake"
    expect_all_codes "$work/run-pc"
    run_wine "$work/run-cmake" version_check.exe
    echo "$output"
    echo "consumer_host (CMake and .pc builds): 13 of 13 statuses from the kit's zvcom.dll"
}

# run_with_service FOLDER PROGRAM [ARGUMENT...]: run_wine, served by a fresh reference service
# that ends with its one client.
run_with_service() {
    start_reference_service "$ZELVAR_REFERENCE_BIN" "$work/service.log" --once ||
        fail "the reference service did not start"
    run_wine "$@"
    stop_reference_service "$ZELVAR_REFERENCE_BIN"
}

check_examples() {
    # shellcheck source=../../scripts/reference-service.sh
    source "$ZELVAR_SOURCE/scripts/reference-service.sh"
    export ZELVAR_REFERENCE_PIPE=zelvar-sdk-examples-$$
    trap 'stop_reference_service "$ZELVAR_REFERENCE_BIN"' EXIT

    local msvc=$work/examples-msvc
    rm -rf "$msvc"
    run_logged "$work/examples-msvc-configure.log" \
        cmake -S "$ZELVAR_SOURCE/examples" -B "$msvc" -DCMAKE_BUILD_TYPE=Release \
              --toolchain "$ZELVAR_SOURCE/examples/msvc_abi/i686-pc-windows-msvc.cmake" -DCMAKE_PREFIX_PATH="$prefix"
    run_logged "$work/examples-msvc-build.log" cmake --build "$msvc"
    llvm-readobj --coff-imports "$msvc/session_host.exe" | grep -q "Name: ucrtbase.dll" ||
        fail "the MSVC-ABI session_host does not use the Universal C Runtime"

    local examples=$consumer/examples run=$work/examples-run
    stage "$run" "$examples/session_host.exe" "session_host_msvc.exe=$msvc/session_host.exe" \
          "$examples/loadlibrary_host.exe" "$prefix/bin/kavrinzelvar_client.dll" "$ZELVAR_REFERENCE_BIN/zvcom.dll"
    # A fresh service's answers: the letter is Z (90); 7 is logged in, a volume, mounted.
    local session="kavrinzelvar_client 1.3.0.1001
pipe_GetStatus_Client 0
PIPE_Login_Client 0
PIPE_CreateVolume_Client 0
PIPE_MountVolume_Client 0
pipe_GetDiskLetter_Client 90
pipe_GetStatus_Client 7
PIPE_UnLogin_Client 0"
    local host
    for host in session_host.exe session_host_msvc.exe; do
        run_with_service "$run" "$host"
        expect_lines "$host" "$session" "$output"
    done
    run_with_service "$run" loadlibrary_host.exe PIPE_Login_Client pipe_GetStatus_Client PIPE_UnLoginForce_Client
    expect_lines "loadlibrary_host.exe" "PIPE_Login_Client 0
pipe_GetStatus_Client 1
PIPE_UnLoginForce_Client 0" "$output"

    # The loopback zvcom.dll in place of the reference one: each export's own code comes back.
    stage "$work/examples-loopback" "$examples/loadlibrary_host.exe" "$prefix/bin/kavrinzelvar_client.dll" \
          "$examples/zvcom/zvcom.dll"
    # The tests' one table of the exports and their codes, read through the preprocessor.
    local table names=() expected="" name code
    table=$(printf '#include "tests/shared/export_list.h"\n#define ROW(name, code) name code\nZELVAR_EXPECTED_EXPORTS(ROW)\n' |
            cpp -P -I"$ZELVAR_SOURCE" -)
    # shellcheck disable=SC2086
    set -- $table
    [ $# -eq 26 ] || fail "tests/shared/export_list.h gave no table of 13 exports: $table"
    while [ $# -gt 0 ]; do
        name=$1 code=$(($2))
        shift 2
        names+=("$name")
        expected+="$name $code"$'\n'
    done
    run_wine "$work/examples-loopback" loadlibrary_host.exe "${names[@]}"
    expect_lines "loadlibrary_host.exe with the loopback zvcom.dll" "${expected%$'\n'}" "$output"
    echo "examples: session_host (MinGW and MSVC ABI) and loadlibrary_host against the reference chain, the loopback zvcom.dll"
}

case "$check" in
    install) check_install ;;
    consumer) check_consumer ;;
    examples) check_examples ;;
    *) fail "unknown check '$check'" ;;
esac
