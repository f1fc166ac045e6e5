#!/usr/bin/env bash
# Line and branch coverage of the library's code from the native tests that have just run in
# the coverage build: an HTML report in build/coverage/ and the totals, then the simulated
# platform on its own (test code, so apart from the library's figures).
set -euo pipefail
cd "$(dirname "$0")/.."
objects=build/coverage-build
out=build/coverage
rm -rf "$out"
mkdir -p "$out/simulated"
# Branches GCC adds for what the source does not say (such as a static's guard) are left out.
common=(--root . --object-directory "$objects" --exclude-directories '.*/CMakeFiles/[0-9.]+' --exclude-unreachable-branches --exclude-throw-branches)
library=(--filter 'crypto/' --filter 'authenticity/' --filter 'companion/' --filter 'client/' --filter 'text/')

gcovr "${common[@]}" "${library[@]}" --html-details "$out/index.html" --txt "$out/lines.txt" \
      --print-summary | sed 's/^/library: /'
gcovr "${common[@]}" "${library[@]}" --branches --txt "$out/branches.txt"
gcovr "${common[@]}" --filter 'platform/simulated' --html-details "$out/simulated/index.html" \
      --print-summary | sed 's/^/simulated platform: /'
echo "report: $out/index.html (per file: $out/lines.txt, $out/branches.txt)"
