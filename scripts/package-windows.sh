#!/usr/bin/env bash
# Makes the Windows x64 installer from a Windows build tree (scripts/build-windows.sh):
#   scripts/package-windows.sh [BUILD_DIR]     (default build-windows)
# writes BUILD_DIR/Klam-VERSION-win64-setup.exe with Debian's makensis (scripts/setup-windows.sh installs it).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath -m "${1:-$root/build-windows}")
artefacts=$dir/Klam_artefacts/Release

"$root/scripts/setup-windows.sh"

version=$(sed -n 's/^project(Klam VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "no x.y.z version in CMakeLists.txt's project()"; exit 1; }

bundle=$artefacts/VST3/Klam.vst3
standalone=$artefacts/Standalone/Klam.exe
render=$(find "$dir" -name klam-render.exe -not -path "$dir/installer/*" -print -quit)
for needed in "$bundle/Contents/x86_64-win/Klam.vst3" "$standalone" "$render"; do
    [ -f "$needed" ] || { echo "package-windows.sh: ${needed:-klam-render.exe} is missing in $dir"; exit 1; }
done

# The file list below quotes paths for NSIS as they are; a quote or a dollar sign would need its escapes.
case $dir in *'"'* | *'$'*) echo "package-windows.sh: $dir holds a quote or a dollar sign"; exit 1 ;; esac

# What the installer holds, laid out as it is installed: vst3/ goes to Common Files\VST3, programs/ to the
# program folder.
stage=$dir/installer/stage
rm -rf "$stage"
mkdir -p "$stage/vst3" "$stage/programs"
cp -R "$bundle" "$stage/vst3/"
cp "$standalone" "$render" "$stage/programs/"
cp "$root/resources/OFL.txt" "$stage/programs/"

# makensis takes the files one by one from this list, and the uninstaller removes the same list: files first,
# then their folders deepest first, each folder only when it is empty.
nsis_path() { printf '%s' "${1//\//\\}"; }
emit_part() {
    local macro=$1 from=$2 to=$3 path relative
    echo "!macro KlamInstall$macro"
    while IFS= read -r -d '' path; do
        relative=${path#"$from"}
        if [ -d "$path" ]; then
            echo "    CreateDirectory \"$to$(nsis_path "$relative")\""
        else
            echo "    SetOutPath \"$to$(nsis_path "${relative%/*}")\""
            echo "    File \"$path\""
        fi
    done < <(find "$from" -mindepth 1 -print0 | sort -z)
    echo "!macroend"
    echo "!macro KlamUninstall$macro"
    while IFS= read -r -d '' path; do
        echo "    Delete /REBOOTOK \"$to$(nsis_path "${path#"$from"}")\""
    done < <(find "$from" -mindepth 1 -type f -print0 | sort -z)
    while IFS= read -r -d '' path; do
        echo "    RMDir /REBOOTOK \"$to$(nsis_path "${path#"$from"}")\""
    done < <(find "$from" -mindepth 1 -type d -print0 | sort -rz)
    echo "!macroend"
}
files=$dir/installer/files.nsh
{
    emit_part Vst3 "$stage/vst3" '$COMMONFILES64\VST3'
    emit_part Programs "$stage/programs" '$INSTDIR'
    echo "!define KLAM_SIZE_KB $(du -sk "$stage" | cut -f1)"
} >"$files"
out=$dir/Klam-$version-win64-setup.exe
makensis -V2 -NOCD "-DKLAM_VERSION=$version" "-DKLAM_FILES=$files" "-DKLAM_OUTFILE=$out" \
    "$root/shells/windows/KlamInstaller.nsi"
echo "package-windows.sh: $out"
