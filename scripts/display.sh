# Sourced by the scripts that draw real windows: `ensure_display` starts a private Xvfb when there is
# no display and stops it when the calling script exits.
ensure_display() {
    [ -n "${DISPLAY:-}" ] && return 0
    local display=:$((90 + RANDOM % 100))
    Xvfb "$display" -screen 0 2200x1400x24 -nolisten tcp -noreset >/dev/null 2>&1 &
    klam_xvfb_pid=$!
    trap 'kill "$klam_xvfb_pid" 2>/dev/null || true' EXIT
    export DISPLAY=$display
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
}
