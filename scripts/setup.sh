# Sourced by run.sh and test.sh: installs what is missing, then configures and
# builds the given preset incrementally. Quiet when there is nothing to do.

PACKAGES=(
    cmake ninja-build ccache g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-svg-dev
    qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-translations-l10n libgl-dev
    ffmpeg xvfb xauth
    fonts-noto-cjk fonts-noto-color-emoji
    help2man desktop-file-utils appstream dpkg-dev lintian
)

ensure_packages() {
    local missing=()
    if command -v dpkg-query >/dev/null 2>&1; then
        local p
        for p in "${PACKAGES[@]}"; do
            dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
        done
    else
        echo "This set-up script knows Debian and Ubuntu only. Please install:" >&2
        echo "  CMake >= 3.22, Ninja, ccache, a C++20 compiler, Qt 6 (Core Gui Widgets" >&2
        echo "  Multimedia Concurrent Svg Test LinguistTools), ffmpeg with ffprobe, Xvfb," >&2
        echo "  help2man, desktop-file-validate and appstreamcli for the install checks" >&2
        echo "Debian package names: ${PACKAGES[*]}" >&2
        exit 1
    fi
    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            sudo=(sudo)
        else
            echo "Missing packages: ${missing[*]}" >&2
            echo "Run as root or install sudo, or install them yourself." >&2
            exit 1
        fi
    fi
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

build_preset() {
    local preset=$1
    # Paths inside the checkout are hashed relative to it, so another clone
    # of the same sources reuses the compiled objects.
    export CCACHE_BASEDIR="$ROOT"
    export CCACHE_NOHASHDIR=1
    local dir="$ROOT/build/$preset"
    if [ ! -f "$dir/build.ninja" ]; then
        cmake --preset "$preset" -S "$ROOT" >/dev/null || cmake --preset "$preset" -S "$ROOT"
    fi
    # Ninja prints only what it rebuilds; nothing when up to date.
    cmake --build "$dir" -- --quiet 2>/dev/null || cmake --build "$dir"
}
