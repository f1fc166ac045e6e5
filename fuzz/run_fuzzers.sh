#!/usr/bin/env bash
# Runs each fuzz target for SECONDS (default 300) on its corpus in the fuzz build folder.
# Exits non-zero when any target finds something; the input is kept in findings/.
set -uo pipefail
seconds=${1:-300}
build=${FUZZ_BUILD_DIR:-build/fuzz}
here=$(dirname "$0")
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

status=0
for target in fuzz_image_check fuzz_rsa_recover fuzz_pending_list; do
    corpus=$build/corpus/$target
    findings=$build/findings/$target
    log=$build/findings/$target.log
    mkdir -p "$findings"
    options=()
    dict=$here/${target#fuzz_}.dict
    [ -f "$dict" ] && options+=(-dict="$dict")
    echo "== $target: ${seconds} s from $(find "$corpus" -type f | wc -l) corpus files"
    if "$build/fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
            -print_final_stats=1 -artifact_prefix="$findings/" "${options[@]}" "$corpus" >"$log" 2>&1; then
        grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1
        grep -E 'stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log"
        echo "   corpus now $(find "$corpus" -type f | wc -l) files"
    else
        echo "!! $target found something (kept in $findings/); the end of $log:"
        tail -60 "$log"
        status=1
    fi
done
exit $status
