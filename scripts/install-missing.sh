# Sourced by the setup scripts: `install_missing WHAT PACKAGE...` installs the Debian packages that are
# not installed yet, as root; anyone else is told the command to run. WHAT names what needs them.
install_missing() {
    local what=$1
    shift
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local cmd="apt-get install -y --no-install-recommends ${missing[*]}"
    if [ "$(id -u)" -ne 0 ]; then
        echo "$what needs these Debian packages. Run as root:"
        echo "  apt-get update && $cmd"
        return 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    # Another package install may hold dpkg's lock for a while.
    local attempt
    for attempt in 1 2 3 4 5 6 7 8 9 10; do
        $cmd && return 0
        echo "apt-get failed (attempt $attempt); retrying in 15 s"
        sleep 15
    done
    return 1
}
