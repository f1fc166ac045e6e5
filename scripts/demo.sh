#!/usr/bin/env bash
# One session through the reference chain under Wine, without the product: zvservice.exe on
# a pipe of its own, then `zvhost all` (host -> kavrinzelvar_client.dll -> zvcom.dll -> pipe
# -> service). Stops what it started on every path. Run by `make demo` after the build.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/win32
bin=$build/reference/bin
for file in zvhost.exe zvservice.exe kavrinzelvar_client.dll zvcom.dll; do
    if [ ! -f "$bin/$file" ]; then
        echo "demo: $bin/$file is missing: build with 'make win32' first" >&2
        exit 1
    fi
done

export WINEPREFIX=$build/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export ZELVAR_REFERENCE_PIPE=zelvar-demo-$$
started=$(date +%s)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "demo: making the Wine prefix $WINEPREFIX"
    "$root/scripts/wine-prefix.sh" "$WINEPREFIX"
fi

log=$build/reference/demo-service.log
host_output=$build/reference/demo-host.txt
service_pid=
stop_everything() {
    local status=$?
    trap - EXIT INT TERM
    if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
        wine "$bin/zvservice.exe" --stop >/dev/null 2>&1 || true
        for _ in $(seq 50); do
            kill -0 "$service_pid" 2>/dev/null || break
            sleep 0.2
        done
        kill "$service_pid" 2>/dev/null || true
    fi
    # Whatever Wine itself started for this prefix ends too.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    exit "$status"
}
trap stop_everything EXIT
trap 'exit 130' INT TERM

# No display is needed: with everything right the chain shows no message box, and without a
# display a box would fail at once instead of waiting for an answer.
wine "$bin/zvservice.exe" >"$log" 2>&1 &
service_pid=$!
for _ in $(seq 150); do
    grep -q "listening on" "$log" 2>/dev/null && break
    if ! kill -0 "$service_pid" 2>/dev/null; then
        echo "demo: zvservice.exe ended before listening:" >&2
        cat "$log" >&2
        exit 1
    fi
    sleep 0.2
done
if ! grep -q "listening on" "$log"; then
    echo "demo: zvservice.exe did not start listening within 30 s" >&2
    exit 1
fi

echo "== zvhost all =="
host_status=0
wine "$bin/zvhost.exe" all | tee "$host_output" || host_status=$?
wine "$bin/zvservice.exe" --stop >/dev/null
wait "$service_pid" || true
service_pid=

echo
echo "== zvservice.exe log =="
cat "$log"
echo
answered=$(grep -Eo '^[0-9]+ command\(s\), [0-9]+ answered' "$host_output" || true)
echo "== what ran =="
echo "service:  $bin/zvservice.exe on \\\\.\\pipe\\$ZELVAR_REFERENCE_PIPE (stopped with --stop)"
echo "host:     $bin/zvhost.exe all, through kavrinzelvar_client.dll and zvcom.dll beside it"
echo "prefix:   $WINEPREFIX"
echo "result:   ${answered:-no result line: zvhost ended early} (zvhost exit status $host_status)"
echo "time:     $(( $(date +%s) - started )) s"
# A library that refused its companion ends the host early, with status 0.
if [ "$host_status" -ne 0 ] || ! grep -Eq '^([0-9]+) command\(s\), \1 answered' "$host_output"; then
    echo "demo: FAILED: not every command was answered" >&2
    exit 1
fi
echo "demo: ok"
