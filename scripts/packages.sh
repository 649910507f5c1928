# Debian packages the project needs, and a helper that installs the missing ones.
# Sourced by ./run and ./test.

# libproxy1-plugin-webkit is libproxy's PAC runner: without it a PAC file is ignored.
BUILD_PACKAGES="cmake ninja-build g++ pkg-config libcurl4-openssl-dev libssl-dev libproxy-dev
  libsecret-1-dev libproxy1-plugin-webkit"
TEST_PACKAGES="googletest libgtest-dev nginx-light libnginx-mod-http-echo nghttp2-server tinyproxy
  squid openssh-server openssh-client gnome-keyring libsecret-tools dbus-daemon dbus-bin python3 python3-httpbin
  python3-flask python3-werkzeug python3-gunicorn python3-pyftpdlib openssl ca-certificates util-linux mount
  passwd curl clang libclang-rt-14-dev"
# What bench/run measures with and against: what every run uses, callgrind
# for the instructions section, h2load and wrk, the peers of the many-calls section (and of
# a full run's large bodies), and the peer of a full run's large bodies alone.
BENCH_PACKAGES="nginx-light curl time openssl"
BENCH_CALLGRIND_PACKAGES="valgrind"
# The load generators that show what one connection and eight allow.
BENCH_LOAD_GENERATORS="nghttp2-client wrk"
BENCH_CALL_PEERS="python3-requests r-cran-curl"
BENCH_LARGE_PEERS="octave"
# The Windows cross build and the suite under Wine (scripts/windows-deps.sh).
WINDOWS_PACKAGES="cmake ninja-build dpkg-dev mingw-w64 gcc-mingw-w64-x86-64-posix
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine wine64"

# ensure_packages PKG...: installs what is missing (as root), or says the line to run.
ensure_packages() {
    local missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages. Install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        return 1
    fi
    echo "Installing ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >&2 && apt-get install -y -qq "${missing[@]}" >&2
}

# build_preset NAME: configures once and builds the preset.
build_preset() {
    local preset=$1 dir
    dir="build/$preset"
    if [ ! -f "$dir/build.ninja" ]; then
        cmake --preset "$preset" >&2 || return 1
    fi
    cmake --build --preset "$preset" >&2
}
