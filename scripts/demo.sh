#!/usr/bin/env bash
# One session through the reference chain under Wine, without the product: zvservice.exe on a
# pipe of its own, then `zvhost all` (host -> kavrinzelvar_client.dll -> zvcom.dll -> pipe ->
# service), printed as a table. One line per step; what the steps print goes to build/demo.log,
# named when a step fails. Stops what it started on every path. `make demo` runs it.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=$root/build/win32
bin=$build/reference/bin
log=$root/build/demo.log
jobs=${JOBS:-$(nproc)}
# The session's one refusal by design: it asks to exit while the volume is still mounted.
expected_refusals=(pipe_ProcessExit_Client=7)

mkdir -p "$root/build"
: >"$log"
started=$(date +%s)
step_started=$started

# begin TEXT: the step's line, finished by done_step or by a failure.
begin() {
    printf 'demo: %s... ' "$1"
    printf '\n== %s\n' "$1" >>"$log"
    step_started=$(date +%s)
}
done_step() { echo "${1:-done} ($(( $(date +%s) - step_started )) s)"; }
failed() {
    echo "FAILED"
    echo "demo: $1; the log is $log. Its last lines:" >&2
    tail -15 "$log" >&2
    exit 1
}
# run COMMAND...: its output into the log.
run() { "$@" >>"$log" 2>&1; }

begin "installing packages (as root; quick when nothing is missing)"
run "$root/scripts/install-deps.sh" || failed "installing the packages failed"
done_step

begin "building (minutes the first time)"
run cmake --preset win32 || failed "configuring failed"
run cmake --build "$build" -j "$jobs" --target zvhost zvservice || failed "the build failed"
done_step

export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export ZELVAR_REFERENCE_PIPE=zelvar-demo-$$
begin "making the Wine prefix"
if [ -f "$WINEPREFIX/system.reg" ]; then
    done_step "already there"
else
    run "$root/scripts/wine-prefix.sh" "$WINEPREFIX" || failed "making the Wine prefix failed"
    done_step
fi

# shellcheck source=reference-service.sh
source "$root/scripts/reference-service.sh"
stop_everything() {
    local status=$?
    trap - EXIT INT TERM
    stop_reference_service "$bin"
    # Whatever Wine itself started for this prefix ends too.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    exit "$status"
}
trap stop_everything EXIT
trap 'exit 130' INT TERM

begin "starting the service on \\\\.\\pipe\\$ZELVAR_REFERENCE_PIPE"
service_log=$build/reference/demo-service.log
# No display is needed: with everything right the chain shows no message box, and without a
# display a box would fail at once instead of waiting for an answer.
start_reference_service "$bin" "$service_log" 2>>"$log" || { cat "$service_log" >>"$log"; failed "the service did not start"; }
done_step "listening"

echo "demo: running the session (zvhost all)"
echo
host_output=$build/reference/demo-host.txt
host_status=0
wine "$bin/zvhost.exe" all >"$host_output" 2>>"$log" || host_status=$?
stop_reference_service "$bin"
cat "$service_log" >>"$log"

# The table, each refusal marked: expected (the session asks for it) or not. A row: number,
# export, code, status, meaning; the queries answer states, not refusals.
tr -d '\r' <"$host_output" | awk -v expected="${expected_refusals[*]}" '
    BEGIN { n = split(expected, list, " "); for (i = 1; i <= n; ++i) wanted[list[i]] = 1 }
    $1 ~ /^[0-9]+$/ && $3 ~ /^0x/ && NF >= 5 &&
    $4 >= 1 && $4 <= 7 && $2 != "pipe_GetStatus_Client" && $2 != "pipe_GetDiskLetter_Client" {
        print $0 (($2 "=" $4) in wanted ? "   (refused, as expected)" : "   (refused: NOT EXPECTED)")
        next
    }
    { print }' | tee "$host_output.marked"
echo
unexpected=$(grep -c "NOT EXPECTED" "$host_output.marked" || true)
summary=$(grep -Eo '^[0-9]+ command\(s\), [0-9]+ answered' "$host_output" || true)
if [ "$host_status" -ne 0 ] || ! grep -Eq '^([0-9]+) command\(s\), \1 answered' "$host_output"; then
    # A library that refused its companion ends the host early, with status 0.
    echo "demo: FAILED: not every command was answered (${summary:-no summary line}; zvhost exit status $host_status); the log is $log" >&2
    exit 1
fi
if [ "$unexpected" -ne 0 ]; then
    echo "demo: FAILED: $unexpected refusal(s) the session does not expect; the log is $log" >&2
    exit 1
fi
echo "demo: ok: $summary, in $(( $(date +%s) - started )) s; the build's output and the service's log are in $log"
