# Sourced by the scripts that draw real windows: `ensure_display` starts a private Xvfb when there is
# no display and stops it when the calling script exits. Xvfb picks a free display number itself, so
# several test runs on one machine never share (and then lose) one server.
ensure_display() {
    [ -n "${DISPLAY:-}" ] && return 0
    local number_file
    number_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 2200x1400x24 -nolisten tcp -noreset 3>"$number_file" >/dev/null 2>&1 &
    klam_xvfb_pid=$!
    trap 'kill "$klam_xvfb_pid" 2>/dev/null || true' EXIT
    # The number is written once the server accepts connections.
    for _ in $(seq 100); do [ -s "$number_file" ] && break; sleep 0.1; done
    export DISPLAY=:$(head -n 1 "$number_file")
    rm -f "$number_file"
    xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start"; return 1; }
}
