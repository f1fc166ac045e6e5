#!/usr/bin/env bash
# Runs the fuzz targets side by side, each for SECONDS (default 300) on its corpus in the fuzz
# build folder, each in FORKS processes (default 1; more uses libFuzzer's -fork). Exits
# non-zero when any target finds something; the input is kept in findings/.
set -uo pipefail
seconds=${1:-300}
forks=${2:-1}
build=${FUZZ_BUILD_DIR:-build/fuzz}
here=$(dirname "$0")
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
targets=(fuzz_image_check fuzz_rsa_recover fuzz_pending_list)

run_target() {
    local target=$1 corpus=$build/corpus/$1 findings=$build/findings/$1
    local options=() dict=$here/${1#fuzz_}.dict
    [ -f "$dict" ] && options+=(-dict="$dict")
    [ "$forks" -gt 1 ] && options+=(-fork="$forks")
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$findings/" "${options[@]}" "$corpus" \
        >"$findings.log" 2>&1
    echo $? >"$findings.status"
}

for target in "${targets[@]}"; do
    mkdir -p "$build/findings/$target"
    rm -f "$build/findings/$target.status"
    echo "== $target: ${seconds} s, $forks process(es), from $(find "$build/corpus/$target" -type f | wc -l) corpus files"
    run_target "$target" &
done
wait

status=0
for target in "${targets[@]}"; do
    log=$build/findings/$target.log
    if [ "$(cat "$build/findings/$target.status" 2>/dev/null)" = 0 ]; then
        echo "== $target"
        grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1
        grep -E 'stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log"
        echo "   corpus now $(find "$build/corpus/$target" -type f | wc -l) files"
    else
        echo "!! $target found something (kept in $build/findings/$target/); the end of $log:"
        tail -60 "$log"
        status=1
    fi
done
exit $status
