#!/usr/bin/env bash
# The installed layout and the Debian package, without touching the machine's own folders:
#   check-install.sh layout BUILD_DIR    per-user install into a temporary HOME, system install into DESTDIR
#   check-install.sh package BUILD_DIR   builds klam_1.0.3_amd64.deb in a temporary folder, reads it and
#                                        checks it with lintian and appstreamcli
set -euo pipefail
mode=$1
build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home
mkdir -p "$HOME"
status=0

expect_files() { # ROOT FILE...
    local root=$1
    shift
    for f in "$@"; do
        if [ ! -f "$root/$f" ]; then
            echo "missing: $root/$f"
            status=1
        fi
    done
}

if [ "$mode" = layout ]; then
    # Per user: a prefix of ~/.local puts the plug-ins in ~/.vst3 and ~/.lv2.
    cmake --install "$build" --prefix "$HOME/.local" >"$work/user.log"
    expect_files "$HOME" \
        .vst3/Klam.vst3/Contents/x86_64-linux/Klam.so \
        .lv2/Klam.lv2/manifest.ttl .lv2/Klam.lv2/dsp.ttl .lv2/Klam.lv2/ui.ttl .lv2/Klam.lv2/libKlam.so \
        .local/bin/Klam .local/bin/klam-render .local/share/applications/klam.desktop .local/share/icons/hicolor/scalable/apps/klam.svg \
        .local/share/man/man1/Klam.1.gz .local/share/man/man1/klam-render.1.gz \
        .local/share/metainfo/works.ferrule.klam.metainfo.xml
    grep -qx "Exec=$HOME/.local/bin/Klam" "$HOME/.local/share/applications/klam.desktop" \
        || { echo "per-user desktop entry does not name the installed program"; status=1; }
    [ -x "$HOME/.local/bin/Klam" ] || { echo "program not executable"; status=1; }
    LV2_PATH=$HOME/.lv2 lv2ls | grep -qx "urn:ferrule-works:klam" || { echo "lv2ls does not find ~/.lv2/Klam.lv2"; status=1; }

    # System-wide below /usr, staged.
    DESTDIR=$work/stage cmake --install "$build" --prefix /usr >"$work/system.log"
    expect_files "$work/stage" \
        usr/lib/vst3/Klam.vst3/Contents/x86_64-linux/Klam.so \
        usr/lib/lv2/Klam.lv2/manifest.ttl usr/lib/lv2/Klam.lv2/libKlam.so \
        usr/bin/Klam usr/bin/klam-render usr/share/applications/klam.desktop usr/share/icons/hicolor/scalable/apps/klam.svg \
        usr/share/man/man1/Klam.1.gz usr/share/man/man1/klam-render.1.gz usr/share/doc/klam/copyright \
        usr/share/doc/klam/changelog.gz usr/share/metainfo/works.ferrule.klam.metainfo.xml
    grep -qx "Exec=Klam" "$work/stage/usr/share/applications/klam.desktop" \
        || { echo "system desktop entry should run Klam from the PATH"; status=1; }
    grep -qx "Icon=klam" "$work/stage/usr/share/applications/klam.desktop" || { echo "desktop entry icon"; status=1; }
    extra=$(cd "$work/stage" && find . -type f | grep -v -E '^\./usr/(lib/(vst3|lv2)|bin|share/(applications|icons|man/man1|doc/klam|metainfo))/' || true)
    [ -z "$extra" ] || { echo "unexpected files: $extra"; status=1; }
elif [ "$mode" = package ]; then
    (cd "$build" && cpack -B "$work/pkg" >"$work/cpack.log") || { cat "$work/cpack.log"; exit 1; }
    deb=$work/pkg/klam_1.0.3_amd64.deb
    [ -f "$deb" ] || { echo "no $deb"; ls "$work/pkg"; exit 1; }
    dpkg-deb -f "$deb" Package Version Architecture Depends >"$work/fields"
    grep -qx "Package: klam" "$work/fields" || { echo "package name"; status=1; }
    grep -qx "Version: 1.0.3" "$work/fields" || { echo "version"; status=1; }
    grep -qx "Architecture: amd64" "$work/fields" || { echo "architecture"; status=1; }
    # Found by dpkg-shlibdeps from the binaries: the C++ runtime, ALSA and the FLAC codec at least.
    for dep in libc6 libstdc++6 libasound2 libflac12; do
        grep -q "Depends:.*\b$dep\b" "$work/fields" || { echo "no dependency on $dep"; status=1; }
    done
    dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' | grep -v '/$' | sort >"$work/contents"
    cat >"$work/expected" <<'LIST'
usr/bin/Klam
usr/bin/klam-render
usr/lib/lv2/Klam.lv2/dsp.ttl
usr/lib/lv2/Klam.lv2/libKlam.so
usr/lib/lv2/Klam.lv2/manifest.ttl
usr/lib/lv2/Klam.lv2/ui.ttl
usr/lib/vst3/Klam.vst3/Contents/x86_64-linux/Klam.so
usr/share/applications/klam.desktop
usr/share/doc/klam/changelog.gz
usr/share/doc/klam/copyright
usr/share/icons/hicolor/scalable/apps/klam.svg
usr/share/man/man1/Klam.1.gz
usr/share/man/man1/klam-render.1.gz
usr/share/metainfo/works.ferrule.klam.metainfo.xml
LIST
    diff -u "$work/expected" "$work/contents" || { echo "package contents differ"; status=1; }

    # Debian's own checker at its default profile: not one error or warning.
    lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || status=1
    if [ $status -ne 0 ] || grep -q '^[EW]: ' "$work/lintian.log"; then
        cat "$work/lintian.log"
        echo "lintian finds errors or warnings"
        status=1
    fi

    # Software centres' checker, offline, on the metainfo file as installed and on the installed tree
    # (which also checks the desktop entry it names).
    dpkg-deb -x "$deb" "$work/root"
    appstreamcli validate --no-net "$work/root/usr/share/metainfo/works.ferrule.klam.metainfo.xml" \
        >"$work/appstream.log" 2>&1 || { cat "$work/appstream.log"; echo "appstreamcli validate fails"; status=1; }
    appstreamcli validate-tree --no-net "$work/root" >"$work/appstream-tree.log" 2>&1 \
        || { cat "$work/appstream-tree.log"; echo "appstreamcli validate-tree fails"; status=1; }

    # Stripped binaries, whose debug information the -dbgsym package keeps under their build IDs.
    dbgsym=$work/pkg/klam-dbgsym_1.0.3_amd64.ddeb
    [ -f "$dbgsym" ] || { echo "no $dbgsym"; status=1; }
    dpkg-deb -x "$dbgsym" "$work/dbg" 2>/dev/null || true
    if ! lintian --fail-on error,warning "$dbgsym" >"$work/lintian-dbgsym.log" 2>&1 \
        || grep -q '^[EW]: ' "$work/lintian-dbgsym.log"; then
        cat "$work/lintian-dbgsym.log"
        echo "lintian finds errors or warnings in $dbgsym"
        status=1
    fi
    for binary in usr/bin/Klam usr/bin/klam-render usr/lib/lv2/Klam.lv2/libKlam.so \
        usr/lib/vst3/Klam.vst3/Contents/x86_64-linux/Klam.so; do
        file -b "$work/root/$binary" | grep -q ', stripped' || { echo "not stripped: $binary"; status=1; }
        id=$(file -b "$work/root/$binary" | sed -n 's/.*BuildID\[sha1\]=\([0-9a-f]*\).*/\1/p')
        debug=$work/dbg/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
        readelf -S "$debug" 2>/dev/null | grep -q '\.debug_line' || { echo "no line table for $binary in $dbgsym"; status=1; }
    done

    # The manual page holds every option klam-render's --help lists, each as an item of its own.
    options=$("$build/render/klam-render" --help | grep -c '^  --' || true)
    items=$(zcat "$work/root/usr/share/man/man1/klam-render.1.gz" | grep -c '^\\fB\\-\\-' || true)
    if [ "$options" -le 10 ] || [ "$options" != "$items" ]; then
        echo "klam-render(1) has $items option items, --help $options options"
        status=1
    fi
else
    echo "usage: $0 layout|package BUILD_DIR"
    exit 2
fi

[ $status -eq 0 ] && echo "ok: $mode"
exit $status
