#!/usr/bin/env bash
# `make lint`: clang-tidy (the checks in .clang-tidy) and cppcheck over the library and the
# tools, each file as its build compiles it: the native preset's compile database, and the
# win32 preset's for the Windows-only files. Any finding fails. Both presets must have been
# configured (the Makefile does it). JOBS files are checked at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
lint=build/lint
start=$SECONDS

scripts/lint-database.py "$PWD" build/native/compile_commands.json build/win32/compile_commands.json $lint
mapfile -t sources <$lint/sources.txt
mapfile -t windows_only <$lint/windows-only.txt

# clang-tidy writes each file's findings at its end; holding them until then keeps the
# files' reports apart.
echo "== clang-tidy: ${#sources[@]} files"
tidy_status=0
printf '%s\n' "${sources[@]}" | xargs -P "$jobs" -n 1 sh -c '
    if ! report=$(clang-tidy -p "$0" --quiet "$1" 2>&1); then
        printf "%s\n" "$report" | grep -Ev "^[0-9]+ (warning|error)s? (and [0-9]+ errors? )?generated"
        exit 1
    fi' $lint || tidy_status=1

# The Windows-only files against cppcheck's model of the Windows API as 32-bit Windows sees
# it, the others against POSIX and OpenSSL. useStlAlgorithm is not reported, for the reason
# .clang-tidy gives for readability-use-anyofallof (no Windows-only file has a loop it asks
# about, and a suppression nothing matches fails). cppcheck reads no system headers, as its
# manual advises; run as a single process it says so in a message that is not a finding.
echo "== cppcheck: ${#sources[@]} files"
cppcheck_options=(--project=$lint/compile_commands.json --std=c++17 -j "$jobs" -q --inline-suppr
                  --enable=warning,style,performance,portability,information --error-exitcode=1
                  --template='{file}:{line}:{column}: {severity}: {message} [{id}]')
[ "$jobs" -gt 1 ] || cppcheck_options+=(--suppress=missingIncludeSystem)
cppcheck_status=0
cppcheck "${cppcheck_options[@]}" "${windows_only[@]/#/-i}" --library=posix --library=openssl \
    --suppress=useStlAlgorithm 2>&1 || cppcheck_status=1
cppcheck "${cppcheck_options[@]}" "${windows_only[@]/#/--file-filter=}" --platform=win32W \
    --library=windows 2>&1 || cppcheck_status=1

elapsed=$((SECONDS - start))
if [ $tidy_status -ne 0 ] || [ $cppcheck_status -ne 0 ]; then
    echo "!! lint: findings above (clang-tidy $([ $tidy_status -eq 0 ] && echo clean || echo failed)," \
         "cppcheck $([ $cppcheck_status -eq 0 ] && echo clean || echo failed)), ${elapsed} s"
    exit 1
fi
echo "lint: no findings in ${#sources[@]} files, ${elapsed} s"
