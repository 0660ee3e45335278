#!/usr/bin/env bash
# Builds the program for 64-bit Windows on this Debian machine, with Debian's MinGW-w64
# cross compiler, from the same sources and CMake project as the Linux build:
#
#   build/windows/dist/CV_FU_TCompressor.exe      the program
#   build/windows/dist/hidapi.dll                 hidapi's Windows backend, beside it
#   build/windows/CV_FU_TCompressor-<version>-setup.exe   the installer
#
# hidapi, libpng and libjpeg-turbo are built for Windows from Debian 12's own source
# packages, fetched with a private apt configuration under build/windows/deps/apt (the
# system's apt setup is not touched) and kept in build/windows/deps, so a second run reuses
# them.
# zlib is Debian's libz-mingw-w64-dev. scripts/setup.sh --tests installs the tools.
#
# CORVELLA_HOST_BUILD names a host build tree whose tools the cross build runs (the
# firmware check); without it one is made in build/windows/host.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

out=$root/build/windows
deps=$out/deps
prefix=$deps/prefix
host_build=$(realpath -m "${CORVELLA_HOST_BUILD:-$out/host}")
jobs=${JOBS:-$(nproc)}
toolchain=$root/cmake/toolchains/x86_64-w64-mingw32.cmake
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

step() { echo "== build-windows: $*"; }

# Source package and the upstream version Debian 12 ships. Debian's own revision (security
# fixes) is taken as it comes; another upstream version stops the build.
packages=(hidapi:0.13.1 libpng1.6:1.6.39 libjpeg-turbo:2.1.5)

source_of() {   # $1: source package; prints its unpacked directory
    local entry
    for entry in "${packages[@]}"; do
        if [ "${entry%%:*}" = "$1" ]; then
            echo "$deps/src/$1-${entry#*:}"
            return 0
        fi
    done
    return 1
}

# ---- Debian's sources, through a private apt configuration --------------------------------

apt_dir=$deps/apt
apt_options=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State=$apt_dir/state"
    -o "Dir::State::status=$apt_dir/state/status"
    -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Sandbox::User=$(id -un)"
)

# The system's Debian 12 entries (whatever mirror it uses), as source entries.
write_source_list() {
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
    : >"$apt_dir/state/status"
    : >"$apt_dir/sources.list"
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        if [ -f "$f" ]; then
            sed -n 's/^deb \(.* bookworm\(-updates\|-security\)\? .*\)$/deb-src \1/p' "$f" >>"$apt_dir/sources.list"
        fi
    done
    rm -f "$apt_dir/sources.list.d"/*
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        # deb822 stanzas are separated by blank lines; keep those for bookworm.
        awk -v RS= -v ORS='\n\n' '/Suites:[^\n]*bookworm/ && /Types:[^\n]*deb/ {
                sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
    done
    if ! grep -qs . "$apt_dir/sources.list" "$apt_dir"/sources.list.d/*; then
        echo "build-windows: no Debian 12 (bookworm) entry in /etc/apt to fetch sources from" >&2
        exit 1
    fi
}

fetch_sources() {
    local missing=() entry
    for entry in "${packages[@]}"; do
        [ -d "$deps/src/${entry%%:*}-${entry#*:}" ] || missing+=("$entry")
    done
    [ ${#missing[@]} -gt 0 ] || return 0

    step "fetching Debian sources: ${missing[*]}"
    write_source_list
    apt-get "${apt_options[@]}" -qq update
    mkdir -p "$deps/src"
    for entry in "${missing[@]}"; do
        local name=${entry%%:*} version=${entry#*:}
        # Newest Debian revision of that upstream version first; a mirror may lack the
        # newest one (security updates are not on every mirror), so older ones are tried.
        local revisions revision fetched=""
        revisions=$(apt-cache "${apt_options[@]}" showsrc "$name" | sed -n 's/^Version: //p' |
            grep -E "^([0-9]+:)?${version//./\\.}-" | sort -u | sort -r -V)
        for revision in $revisions; do
            if (cd "$deps/src" && apt-get "${apt_options[@]}" -qq source "$name=$revision" >/dev/null 2>&1); then
                fetched=$revision
                break
            fi
        done
        if [ -z "$fetched" ] || [ ! -d "$deps/src/$name-$version" ]; then
            echo "build-windows: no source of $name $version could be fetched (offered: ${revisions:-none})" >&2
            exit 1
        fi
        echo "$fetched" >"$deps/src/$name-$version.debian-version"
    done
}

# ---- the dependencies, built for Windows --------------------------------------------------

cross_cmake() {   # $1: name, $2: source dir, then CMake options
    local name=$1 source=$2; shift 2
    cmake -S "$source" -B "$deps/build/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCORVELLA_WINDOWS_DEPS="$prefix" -Wno-dev "${launcher[@]}" "$@" >"$deps/build/$name.log"
    cmake --build "$deps/build/$name" -j "$jobs" >>"$deps/build/$name.log"
    cmake --install "$deps/build/$name" >>"$deps/build/$name.log"
}

build_dependency() {   # $1: name:version
    local name=${1%%:*} version=${1#*:}
    local source=$deps/src/$name-$version stamp=$deps/$name-$version.built
    [ -f "$stamp" ] && return 0
    step "building $name $version for Windows"
    mkdir -p "$deps/build"

    case $name in
        hidapi)
            # Only the Windows backend, as hidapi.dll (no "lib" prefix, as Windows programs
            # expect it), with the C runtime of Windows and no MinGW DLLs.
            # The prefixes are set after project(), where the platform's defaults are.
            printf 'set(CMAKE_SHARED_LIBRARY_PREFIX "")\nset(CMAKE_IMPORT_LIBRARY_PREFIX "")\n' \
                >"$deps/build/no-lib-prefix.cmake"
            cross_cmake hidapi "$source" -DBUILD_SHARED_LIBS=ON \
                -DCMAKE_PROJECT_INCLUDE="$deps/build/no-lib-prefix.cmake" \
                -DHIDAPI_BUILD_HIDTEST=OFF
            ;;
        libpng1.6)
            cross_cmake libpng "$source" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
                -DPNG_EXECUTABLES=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON \
                -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a \
                -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include
            ;;
        libjpeg-turbo)
            # Without SIMD (no NASM needed). The Windows jconfig.h leaves out its boolean type
            # once rpcndr.h has been read, but the framework reads jpeglib.h inside a
            # namespace of its own, where the type must then be declared as well; both are
            # unsigned char.
            cross_cmake libjpeg-turbo "$source" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
                -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
            sed -i '/#ifndef __RPCNDR_H__/,/#endif/{/#ifndef __RPCNDR_H__/d;/#endif/d}' "$prefix/include/jconfig.h"
            # The framework's decoder uses the library's internal header too.
            install -m 644 "$source/jpegint.h" "$prefix/include/"
            ;;
    esac
    touch "$stamp"
}

# The licences the installer carries, from the same sources (and zlib's Debian copyright).
collect_licences() {
    local licences=$prefix/share/licences
    rm -rf "$licences"
    mkdir -p "$licences"/{hidapi,libpng,libjpeg-turbo,zlib}
    local hidapi png jpeg
    hidapi=$(source_of hidapi)
    png=$(source_of libpng1.6)
    jpeg=$(source_of libjpeg-turbo)
    cp "$hidapi"/LICENSE.txt "$hidapi"/LICENSE-bsd.txt "$hidapi"/LICENSE-gpl3.txt "$hidapi"/LICENSE-orig.txt "$licences/hidapi/"
    cp "$png/LICENSE" "$licences/libpng/LICENSE.txt"
    cp "$jpeg/LICENSE.md" "$jpeg/README.ijg" "$licences/libjpeg-turbo/"
    local name
    for name in hidapi:"$hidapi" libpng:"$png" libjpeg-turbo:"$jpeg"; do
        cp "${name#*:}/debian/copyright" "$licences/${name%%:*}/debian-copyright.txt"
    done
    cp /usr/share/doc/libz-mingw-w64-dev/copyright "$licences/zlib/debian-copyright.txt"
}

fetch_sources
for entry in "${packages[@]}"; do
    build_dependency "$entry"
done
collect_licences

# ---- the host's tools, which the cross build runs ------------------------------------------

step "host tools in $host_build"
if [ ! -f "$host_build/CMakeCache.txt" ]; then
    cmake -S . -B "$host_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$host_build" -j "$jobs" --target corvella_check_firmware screen_probe

# ---- the program, the virtual hidapi.dll, the tests and the installer ----------------------

step "the program for Windows in $out"
# The framework's CMake package is found where Debian installs it, outside the MinGW
# sysroot; its juceaide is a host program.
juce_dir=$(dirname "$(dpkg -L juce-modules-source | grep -m1 '/JUCEConfig.cmake$')")
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DJUCE_DIR="$juce_dir" \
    -DCORVELLA_WINDOWS_DEPS="$prefix" \
    -DCORVELLA_HOST_TOOLS="$host_build/CorvellaHostTools.cmake" >/dev/null
cmake --build "$out" -j "$jobs"
