# Sourced by the scripts that run the Windows build under Wine: `start_private_wine NAME` makes a scratch folder,
# $scratch, with a Wine prefix and a HOME of their own in it, and boots the prefix; when the calling script exits it
# ends the prefix's server, removes the folder and stops the private Xvfb of ensure_display, if any. The real home
# folder is never touched.
start_private_wine() {
    scratch=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    trap end_private_wine EXIT
    # No Mono or Gecko installers, and no ALSA behind the Windows audio devices: these programs play nothing.
    export WINEPREFIX="$scratch/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d"
    export HOME="$scratch/home"
    mkdir -p "$HOME"
    wine wineboot --init >"$scratch/wineboot.log" 2>&1 || { cat "$scratch/wineboot.log"; return 1; }
}

end_private_wine() {
    # The prefix's server outlives the programs it ran; end it before removing its folder.
    WINEPREFIX="$scratch/prefix" wineserver -k 2>/dev/null || true
    rm -rf "$scratch"
    [ -z "${klam_xvfb_pid:-}" ] || kill "$klam_xvfb_pid" 2>/dev/null || true
}
