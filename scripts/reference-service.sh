# Starts and stops zvservice.exe under Wine for the scripts that run the reference chain
# (sourced). The caller sets WINEPREFIX and Wine's settings, and ZELVAR_REFERENCE_PIPE.
reference_service_pid=

# start_reference_service BIN LOG [OPTION...]: zvservice.exe from BIN, its log in LOG;
# returns once it listens, or fails saying why.
start_reference_service() {
    local bin=$1 log=$2
    shift 2
    wine "$bin/zvservice.exe" "$@" >"$log" 2>&1 &
    reference_service_pid=$!
    for _ in $(seq 150); do
        grep -q "listening on" "$log" 2>/dev/null && return 0
        if ! kill -0 "$reference_service_pid" 2>/dev/null; then
            echo "zvservice.exe ended before listening:" >&2
            cat "$log" >&2
            reference_service_pid=
            return 1
        fi
        sleep 0.2
    done
    echo "zvservice.exe did not start listening within 30 s" >&2
    return 1
}

# stop_reference_service BIN: asks it to stop (it may have ended already), waits up to 10 s,
# then kills it.
stop_reference_service() {
    local bin=$1
    [ -n "$reference_service_pid" ] || return 0
    if kill -0 "$reference_service_pid" 2>/dev/null; then
        wine "$bin/zvservice.exe" --stop >/dev/null 2>&1 || true
        for _ in $(seq 50); do
            kill -0 "$reference_service_pid" 2>/dev/null || break
            sleep 0.2
        done
        kill "$reference_service_pid" 2>/dev/null || true
    fi
    wait "$reference_service_pid" 2>/dev/null || true
    reference_service_pid=
}
