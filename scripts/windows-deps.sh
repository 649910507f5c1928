#!/usr/bin/env bash
# Cross-builds what the Windows build links, from Debian's own sources, with
# MinGW-w64: OpenSSL 3.0 (the upstream tarball Debian ships), libssh2 1.10
# with its OpenSSL back end, nghttp2 1.52 (HTTP/2) and libcurl 7.88.1 over
# both (all three with Debian's patches), static, over the zlib of
# libz-mingw-w64-dev; and GoogleTest from /usr/src/googletest for the test
# binary.
#
# The result goes once into a cache outside the build tree, one folder per
# set of versions (NETFETCH_DEPS_CACHE, default ~/.cache/netfetch/windows-deps),
# so a second run only checks the versions and takes seconds.  The link
# build/windows-deps points at the folder in use; the `windows` preset reads
# it.
#
# Usage: scripts/windows-deps.sh      (JOBS=N to limit parallel compiles)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/packages.sh
ensure_packages $WINDOWS_PACKAGES

CACHE=${NETFETCH_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/netfetch/windows-deps}
JOBS=${JOBS:-$(nproc)}
TRIPLET=x86_64-w64-mingw32
TOOLCHAIN=$root/cmake/mingw-w64.cmake
# Bump when a build step below changes, so that old builds are not reused.
RECIPE=5

log() { echo "windows-deps: $*" >&2; }

# ---- Debian's source packages, through a private apt configuration, so that
# the machine's own sources stay as they are.
APT_DIR=$CACHE/apt
SOURCES_DIR=$CACHE/sources
APT_OPTIONS=(-o Dir::Etc::SourceList="$APT_DIR/sources.list" -o Dir::Etc::SourceParts=/nonexistent
    -o Dir::State::Lists="$APT_DIR/lists" -o Dir::Cache="$APT_DIR/cache" -o APT::Sandbox::User=root)

# Writes a deb-src line for every Debian repository the machine uses.
write_source_list() {
    local repos
    repos=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' \
        'Created-By: Packages' 'Origin: Debian' | sort -u)
    if [ -z "$repos" ]; then
        apt-get update -qq >&2
        repos=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' \
            'Created-By: Packages' 'Origin: Debian' | sort -u)
    fi
    [ -n "$repos" ] || { log "no Debian repository configured"; return 1; }
    sed 's/^/deb-src /' <<<"$repos" >"$APT_DIR/sources.list.new"
    mv "$APT_DIR/sources.list.new" "$APT_DIR/sources.list"
}

update_source_lists() {
    mkdir -p "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial" "$SOURCES_DIR"
    write_source_list
    # The lists are refreshed once a day; without the network the old ones serve.
    if [ -z "$(find "$APT_DIR/lists" -maxdepth 1 -name '*Sources*' -mmin -1440 -print -quit)" ]; then
        apt-get "${APT_OPTIONS[@]}" update -qq >&2 || log "could not refresh the source lists; using the old ones"
    fi
}

# Prints PKG's source versions, newest first.
source_versions() {
    apt-cache "${APT_OPTIONS[@]}" showsrc --only-source "$1" 2>/dev/null | awk '/^Version:/ {print $2}' |
        sort -u | sort -r -V
}

# Prints the files of PKG VERSION that its build needs: the upstream tarball
# and Debian's changes with their patches.  The .dsc and the signatures are
# not needed: apt checks every file it fetches against the signed index.
needed_files() {
    apt-cache "${APT_OPTIONS[@]}" showsrc --only-source "$1" 2>/dev/null | awk -v version="$2" '
        /^Version:/ { mine = ($2 == version) }
        /^[^ ]/ { files = /^(Files|Checksums-Sha(1|256|512)):/ }
        mine && files && /^ / && $3 !~ /\.(dsc|asc)$/ { print $3 }' | sort -u
}

# fetch_source PKG UPSTREAM: the newest version of PKG whose upstream version
# starts with UPSTREAM, which is the one with the latest security fixes.
# Prints that version.  When a file it needs cannot be fetched (a mirror may
# list a version whose files it does not hold), this fails: an older version
# would lack those fixes.  NETFETCH_OLDER_DEPS=1 says to build the newest
# version that can be had instead; each version passed over is recorded in
# $SOURCES_DIR/passed-over, for the licence file of the build.
fetch_source() {
    local pkg=$1 upstream=$2 version dir missing file
    for version in $(source_versions "$pkg"); do
        case $version in "$upstream"*) ;; *) continue ;; esac
        dir=$SOURCES_DIR/$pkg/$version
        if [ ! -f "$dir/.complete" ]; then
            rm -rf "$dir" && mkdir -p "$dir"
            # apt fetches what it can, each file checked, and fails for the rest.
            (cd "$dir" && apt-get "${APT_OPTIONS[@]}" source --download-only "$pkg=$version" \
                >"$dir/../fetch.log" 2>&1) || true
            missing=()
            for file in $(needed_files "$pkg" "$version"); do
                [ -f "$dir/$file" ] || missing+=("$file")
            done
            if [ ${#missing[@]} -eq 0 ]; then
                touch "$dir/.complete"
            else
                rm -rf "$dir"
                log "$pkg $version: cannot fetch ${missing[*]}"
            fi
        fi
        if [ -f "$dir/.complete" ]; then
            echo "$version"
            return 0
        fi
        if [ "${NETFETCH_OLDER_DEPS:-0}" != 1 ]; then
            log "$pkg $version is the newest version, with the latest security fixes; stopping" \
                "rather than building an older one (NETFETCH_OLDER_DEPS=1 builds the newest one" \
                "that can be fetched, and the build's licence file names what it lacks)"
            return 1
        fi
        log "$pkg $version: passed over as NETFETCH_OLDER_DEPS=1 says; trying an older version"
        echo "$pkg $version" >>"$PASSED_OVER"
    done
    log "no source of $pkg $upstream can be fetched"
    return 1
}

# ---- The builds.
toolchain_flags=()
cmake_build() {  # cmake_build SRC BUILD [options]
    local src=$1 build=$2
    shift 2
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
        -DNETFETCH_WINDOWS_DEPS="$PREFIX" -DCMAKE_INSTALL_PREFIX="$PREFIX" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF "$@" >"$build.log" 2>&1 &&
        cmake --build "$build" -j "$JOBS" >>"$build.log" 2>&1 &&
        cmake --install "$build" >>"$build.log" 2>&1 ||
        { tail -40 "$build.log" >&2; log "building $(basename "$build") failed (log: $build.log)"; return 1; }
}

# unpack_debian_source PKG VERSION DEST: the upstream tarball with Debian's
# patches applied, as dpkg-source would unpack it (without needing the .dsc).
unpack_debian_source() {
    local src=$SOURCES_DIR/$1/$2 file name options
    mkdir -p "$3"
    for file in "$src"/*.orig.tar.* "$src"/*.debian.tar.*; do
        case $file in
        *.asc) ;;
        *.orig.tar.*) tar -xf "$file" -C "$3" --strip-components=1 ;;
        *) tar -xf "$file" -C "$3" ;;
        esac
    done
    [ -f "$3/debian/patches/series" ] || return 0
    sed 's/#.*//' "$3/debian/patches/series" | while read -r name options; do
        [ -n "$name" ] || continue
        patch -d "$3" -s -N ${options:--p1} -i "debian/patches/$name" >>"$3.unpack.log" 2>&1 ||
            { cat "$3.unpack.log" >&2; log "$1 $2: Debian's patch $name does not apply"; return 1; }
    done
}

# What neither libcurl nor libssh2 can use here is left out, which also
# shortens the longest build of the set: engines and the legacy provider
# (neither library loads one), TLS compression and SRP (the plug-in offers
# neither), and ciphers and digests no SSH or TLS peer of today negotiates.
# DES and MD4 stay: libcurl's NTLM takes them from OpenSSL.
openssl_options=(no-shared no-module no-tests no-engine no-legacy no-comp no-srp
    no-idea no-mdc2 no-whirlpool no-seed no-camellia no-aria no-sm2 no-sm3 no-sm4 no-gost)

build_openssl() {
    unpack_debian_source openssl "$1" "$WORK/openssl"
    (cd "$WORK/openssl" &&
        CC=gcc-posix ./Configure mingw64 --cross-compile-prefix=$TRIPLET- "${openssl_options[@]}" \
            --prefix="$PREFIX" --libdir=lib &&
        make -j "$JOBS" build_libs && make install_dev) >"$WORK/openssl.log" 2>&1 ||
        { tail -40 "$WORK/openssl.log" >&2; log "building OpenSSL failed (log: $WORK/openssl.log)"; return 1; }
}

zlib_options=(-DZLIB_LIBRARY=/usr/$TRIPLET/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$TRIPLET/include)

build_libssh2() {
    unpack_debian_source libssh2 "$1" "$WORK/libssh2"
    # WinCNG offers only ssh-rsa and ssh-dss host keys, which current OpenSSH refuses.
    cmake_build "$WORK/libssh2" "$WORK/libssh2-build" -DCRYPTO_BACKEND=OpenSSL \
        -DOPENSSL_ROOT_DIR="$PREFIX" -DENABLE_ZLIB_COMPRESSION=ON "${zlib_options[@]}" \
        -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF
}

build_nghttp2() {
    unpack_debian_source nghttp2 "$1" "$WORK/nghttp2"
    # The library alone: the tools and examples need libev, c-ares and more.
    # Its clock is GetTickCount64: with MinGW's clock_gettime found as well,
    # nghttp2 1.52 leaves its fallback clock undefined.
    cmake_build "$WORK/nghttp2" "$WORK/nghttp2-build" -DENABLE_LIB_ONLY=ON \
        -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF -DHAVE_CLOCK_GETTIME=OFF
}

build_curl() {
    unpack_debian_source curl "$1" "$WORK/curl"
    # TLS through OpenSSL as on Linux: Schannel under Wine accepts an untrusted
    # certificate and a wrong host name.  No CA path is built in; the plug-in
    # says where its trust comes from.  With ENABLE_UNICODE, libcurl reads
    # file names (file:// URLs) as UTF-8 and opens them with the wide API.
    # NGHTTP2_STATICLIB: nghttp2's header declares its functions as DLL
    # imports otherwise.
    cmake_build "$WORK/curl" "$WORK/curl-build" -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF \
        -DOPENSSL_ROOT_DIR="$PREFIX" -DCURL_USE_LIBSSH2=ON -DCURL_ZLIB=ON "${zlib_options[@]}" \
        -DUSE_NGHTTP2=ON -DCMAKE_C_FLAGS=-DNGHTTP2_STATICLIB \
        -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_DISABLE_LDAP=ON \
        -DUSE_LIBIDN2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_MANUAL=OFF -DENABLE_UNICODE=ON \
        -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DCURL_STATICLIB=ON
}

build_googletest() {
    cmake_build /usr/src/googletest "$WORK/googletest-build" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON \
        -Dgtest_disable_pthreads=OFF
}

timed() {
    local begun=$SECONDS
    "$@"
    log "$1: $((SECONDS - begun)) s"
}

# Links and runs a small libcurl program under Wine: the set is whole when it
# reports OpenSSL, libssh2, nghttp2 and zlib.
check_prefix() {
    local probe=$WORK/probe
    mkdir -p "$probe"
    cat >"$probe/probe.c" <<'EOF'
#include <curl/curl.h>
#include <stdio.h>
int main(void) {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    printf("%s %s %s nghttp2/%s %s\n", info->version, info->ssl_version, info->libssh_version,
           (info->features & CURL_VERSION_HTTP2) ? info->nghttp2_version : "none", info->libz_version);
    return 0;
}
EOF
    $TRIPLET-gcc-posix -static -DCURL_STATICLIB -I"$PREFIX/include" "$probe/probe.c" -o "$probe/probe.exe" \
        -L"$PREFIX/lib" -lcurl -lnghttp2 -lssh2 -lssl -lcrypto /usr/$TRIPLET/lib/libz.a \
        -lbcrypt -lcrypt32 -lws2_32 -lwldap32 -ladvapi32 -luser32 ||
        { log "a program cannot link the new libcurl"; return 1; }
    local report
    export WINEPREFIX=$WORK/wine WINEDEBUG=-all
    wineboot --init >/dev/null 2>&1
    report=$(wine "$probe/probe.exe" | tr -d '\r')
    # The prefix's server would still be writing into it while it is removed.
    wineserver -k 2>/dev/null || true
    wineserver -w
    log "built: libcurl $report"
    case $report in
    *OpenSSL/*libssh2/*nghttp2/[0-9]*) ;;
    *) log "libcurl lacks OpenSSL, libssh2 or nghttp2"; return 1 ;;
    esac
}

started=$(date +%s)
update_source_lists
PASSED_OVER=$(mktemp)
trap 'rm -f "$PASSED_OVER"' EXIT
# Stopped (as CI stops it when its run fails), it still removes its scratch files.
trap 'exit 130' INT
trap 'exit 143' TERM
openssl_version=$(fetch_source openssl 3.0.)
libssh2_version=$(fetch_source libssh2 1.10.)
nghttp2_version=$(fetch_source nghttp2 1.52.)
curl_version=$(fetch_source curl 7.88.1)
zlib_version=$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)
gtest_version=$(dpkg-query -W -f='${Version}' googletest)
compiler_version=$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)
runtime_version=$(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev)
key="openssl-$openssl_version+libssh2-$libssh2_version+nghttp2-$nghttp2_version"
key+="+curl-$curl_version+zlib-$zlib_version"
key+="+gtest-$gtest_version+gcc-$compiler_version+r$RECIPE"
key=${key//[~:]/_}
PREFIX=$CACHE/$key

if [ ! -f "$PREFIX/.complete" ]; then
    log "building $key with $JOBS jobs"
    rm -rf "$PREFIX"
    WORK=$(mktemp -d "$CACHE/work.XXXXXX")
    trap 'rm -rf "$WORK" "$PASSED_OVER"' EXIT
    timed build_openssl "$openssl_version"
    timed build_libssh2 "$libssh2_version"
    timed build_nghttp2 "$nghttp2_version"
    timed build_curl "$curl_version"
    timed build_googletest
    timed check_prefix
    touch "$PREFIX/.complete"
    rm -rf "$WORK"
fi
# The exact Debian versions inside, for the build's licence file: one
# "package version" a line, and a "passed-over package version" line for
# each newer version left out.
{
    echo "openssl $openssl_version"
    echo "libssh2 $libssh2_version"
    echo "nghttp2 $nghttp2_version"
    echo "curl $curl_version"
    echo "zlib $zlib_version"
    echo "mingw-w64 $runtime_version"
    echo "gcc $compiler_version"
    sed 's/^/passed-over /' "$PASSED_OVER"
} >"$PREFIX/versions.txt.new"
mv "$PREFIX/versions.txt.new" "$PREFIX/versions.txt"
# The Windows build's configure reads the set the last run made ready.
ln -sfn "$key" "$CACHE/current"
log "ready in $(($(date +%s) - started)) s: $CACHE/current -> $key"
