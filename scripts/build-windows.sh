#!/usr/bin/env bash
# Builds the program for 64-bit Windows on this Debian machine, with Debian's MinGW-w64
# cross compiler, from the same sources and CMake project as the Linux build:
#
#   build/windows/dist/                                   what the installer installs:
#       CV_FU_TCompressor.exe, hidapi.dll (beside it), licences/ (every notice)
#   build/windows/CV_FU_TCompressor-<version>-setup.exe   the installer
#
# CORVELLA_FIRMWARE_IMAGE names the firmware image to build in: the device maker's, as a
# release carries it. Without it the build carries the committed stand-in image, which is
# for the tests only: the build then stops unless CORVELLA_ALLOW_STAND_IN_FIRMWARE=1 says
# so, and the installer is named CV_FU_TCompressor-<version>-STAND-IN-setup.exe.
#
# hidapi, libpng and libjpeg-turbo are built for Windows from Debian 12's own source
# packages, pinned below to an exact Debian version and the SHA-256 of its .dsc; the notices
# of the MinGW-w64 runtime and winpthreads, which the compiler links in, come from the
# pinned mingw-w64 source package. They are fetched with a private apt configuration under
# build/windows/deps/apt (the system's apt setup is not touched) that reads only the
# machine's entries for Debian's own archive, checked against Debian's archive keyring, and
# kept in build/windows/deps, so a second run reuses them.
# zlib is Debian's libz-mingw-w64-dev. The script installs its tools first with
# scripts/setup.sh --tests (root or sudo).
#
# Signing (Authenticode, SHA-256, with osslsigncode): set CORVELLA_SIGN_PKCS12 (a PKCS#12
# file with the certificate and its key) and CORVELLA_SIGN_PASSWORD_FILE (a file holding
# its password); CORVELLA_SIGN_TIMESTAMP_URL optionally names an RFC 3161 timestamp server.
# Without them the build is unsigned and says so.
#
# SOURCE_DATE_EPOCH (default: the time of the checked-out commit) is the one time the build
# writes into its files, so that two builds of one commit give the same bytes.
#
# CORVELLA_HOST_BUILD names a host build tree whose tools the cross build and its tests run
# (the firmware check, the screen probe, the kernel HID device of the guest test); without it
# one is made in build/windows/host. The script builds those tools there either way.
#
#   scripts/build-windows.sh --debian-sources   prints what Debian's archive offers now for
#                                               each pinned package (for moving a pin)
#   scripts/build-windows.sh --help             prints this text
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

case "${1:-}" in
    -h|--help) sed -n '2,/^set -euo pipefail$/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
    ""|--debian-sources) ;;
    *) echo "build-windows: unknown option '$1' (--help shows the usage)" >&2; exit 2 ;;
esac

# The image, given as a path that stays valid for CMake. The stand-in is known by its
# content, as cmake/Resources.cmake knows it: a copy under another name is still the stand-in.
image=$(realpath -m "${CORVELLA_FIRMWARE_IMAGE:-$root/resources/firmware.hex}")
content_hash() { tr -d '\r' <"$1" | tr '[:lower:]' '[:upper:]' | sha256sum | cut -d ' ' -f 1; }
allow_stand_in=OFF
case "${CORVELLA_ALLOW_STAND_IN_FIRMWARE:-}" in
    1|ON|on|yes|true) allow_stand_in=ON ;;
esac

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
die() { echo "build-windows: $*" >&2; exit 1; }

# Debian 12 source package, its exact Debian version, and the SHA-256 of that version's .dsc
# (which names the SHA-256 of each of its tarballs). Moving to another revision: BUILDING.md,
# "Moving a Windows dependency to a new Debian revision".
pins=(
    "hidapi         0.13.1-1          92ddd3bada49c1f58eef14fdd9172d0ac15abcfe216777890fae325ca4513ab0"
    "libpng1.6      1.6.39-2+deb12u5  7b86211030a34deb6b0a2cd7e1d9db0fe92443fd30cab537fb89b1e7f7c9f188"
    "libjpeg-turbo  1:2.1.5-2         d718ead0dfbcbc8523665c02a7f7152e31039ded641d022868722623bb3b486d"
    "mingw-w64      10.0.0-3          8ea9e74761e39cf6fc93be1f254ef105b847a85a1fc6fdb09cbf16d6e4411b8a"
)
# mingw-w64 is only read for its notices, which must be those of the runtime the installed
# compiler links in: that binary package must come from the pinned source version.
runtime_package=mingw-w64-x86-64-dev

pin_field() {   # $1: source package, $2: 2 (version) or 3 (SHA-256)
    local entry fields
    for entry in "${pins[@]}"; do
        read -r -a fields <<<"$entry"
        if [ "${fields[0]}" = "$1" ]; then
            echo "${fields[$(($2 - 1))]}"
            return 0
        fi
    done
    return 1
}

# Where a pinned package's files are kept: <name>_<version without epoch>, as Debian names them.
source_dir() { local version; version=$(pin_field "$1" 2); echo "$deps/src/$1_${version#*:}"; }
source_tree() { echo "$(source_dir "$1")/tree"; }

# ---- Debian's sources, through a private apt configuration --------------------------------

apt_dir=$deps/apt
apt_options=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State=$apt_dir/state"
    -o "Dir::State::status=$apt_dir/state/status"
    -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Sandbox::User=$(id -un)"
    -o "Acquire::AllowInsecureRepositories=false"
)
debian_keyring=/usr/share/keyrings/debian-archive-keyring.gpg

# The machine's Debian 12 entries that belong to Debian's own archive, as source entries:
# those whose Signed-By is a keyring of debian-archive-keyring, or which name none (the
# classic form). Each is written with Signed-By set to Debian's archive keyring and nothing
# else of its options (no trusted=yes), so apt takes from it only what Debian signed; an
# entry that names any other keyring is left out.
write_source_list() {
    [ -f "$debian_keyring" ] || die "no $debian_keyring: install debian-archive-keyring"
    local keyrings
    keyrings=$(dpkg-query -L debian-archive-keyring | grep -E '\.(gpg|asc)$' | grep -v removed-keys | tr '\n' ' ')
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
    rm -f "$apt_dir/sources.list.d"/*
    : >"$apt_dir/state/status"
    : >"$apt_dir/sources.list"
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        awk -v keyrings=" $keyrings " -v keyring="$debian_keyring" -v file="$f" '
            $1 != "deb" { next }
            {
                # deb [ option=value ... ] URI suite component...
                by = ""; first = 2
                if ($2 ~ /^\[/) {
                    for (; first <= NF; first++) {
                        option = $first; gsub(/[][]/, "", option)
                        if (tolower(option) ~ /^signed-by=/) by = substr(option, 11)
                        if ($first ~ /\]$/) { first++; break }
                    }
                }
                if ($(first + 1) !~ /^bookworm(-updates|-security)?$/) next
                if (by != "" && index(keyrings, " " by " ") == 0) {
                    print "build-windows: not using " $first " " $(first + 1) " (" file "): signed by " by ", not by Debian" > "/dev/stderr"
                    next
                }
                line = "deb-src [signed-by=" keyring "]"
                for (i = first; i <= NF; i++) line = line " " $i
                print line
            }' "$f" >>"$apt_dir/sources.list"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        # deb822: stanzas separated by blank lines; a field may go on over indented lines.
        awk -v RS= -v keyrings=" $keyrings " -v keyring="$debian_keyring" -v file="$f" '
            function field(name,    n, i, value, lines) {
                n = split($0, lines, "\n"); value = ""
                for (i = 1; i <= n; i++) {
                    if (tolower(lines[i]) ~ "^" tolower(name) ":") {
                        value = lines[i]; sub(/^[^:]*:[ \t]*/, "", value)
                        while (i < n && lines[i + 1] ~ /^[ \t]/) { value = value "\n" lines[++i] }
                        return value
                    }
                }
                return ""
            }
            {
                gsub(/(^|\n)#[^\n]*/, "")
                if (tolower(field("Enabled")) == "no") next
                if ((" " field("Types") " ") !~ / deb /) next
                n = split(field("Suites"), suites, /[ \t]+/); kept = ""
                for (i = 1; i <= n; i++) if (suites[i] ~ /^bookworm(-updates|-security)?$/) kept = kept " " suites[i]
                if (kept == "") next
                by = field("Signed-By")
                if (by != "" && index(keyrings, " " by " ") == 0) {
                    print "build-windows: not using " field("URIs") " (" file "): not signed by Debian" > "/dev/stderr"
                    next
                }
                printf "Types: deb-src\nURIs: %s\nSuites:%s\nComponents: %s\nSigned-By: %s\n\n", field("URIs"), kept, field("Components"), keyring
            }' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
    done
    if ! grep -qs . "$apt_dir/sources.list" "$apt_dir"/sources.list.d/*; then
        die "no entry for Debian 12 (bookworm) from Debian's own archive in /etc/apt to fetch sources from"
    fi
}

apt_ready=""
prepare_apt() {
    [ -z "$apt_ready" ] || return 0
    write_source_list
    # An entry whose index Debian's keyring cannot verify fails here and contributes nothing;
    # what the others offer is still used, and a pin it cannot meet stops the build below.
    if ! apt-get "${apt_options[@]}" -qq update >"$apt_dir/update.log" 2>&1; then
        echo "build-windows: apt could not read every entry with Debian's keyring:" >&2
        sed 's/^/  /' "$apt_dir/update.log" >&2
    fi
    apt_ready=yes
}

offered_versions() { apt-cache "${apt_options[@]}" showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u -V | tr '\n' ' '; }

# Checks the .dsc against the pin and every file it names against the .dsc.
verify_source() {   # $1: source package
    local name=$1 version sha dir dsc actual
    version=$(pin_field "$name" 2)
    sha=$(pin_field "$name" 3)
    dir=$(source_dir "$name")
    dsc=$dir/${name}_${version#*:}.dsc
    [ -f "$dsc" ] || die "$name $version: no $(basename "$dsc") was fetched"
    actual=$(sha256sum "$dsc" | cut -d' ' -f1)
    [ "$actual" = "$sha" ] || die "$name $version: $(basename "$dsc") has SHA-256 $actual, but the pin in scripts/build-windows.sh says $sha"
    # Checksums-Sha256: lines of "<sha256> <size> <file>" up to the next field.
    awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF == 3 { print $1 "  " $3 }' "$dsc" >"$dir/files.sha256"
    [ -s "$dir/files.sha256" ] || die "$name $version: $(basename "$dsc") names no files with SHA-256"
    (cd "$dir" && sha256sum --quiet -c files.sha256) >&2 || die "$name $version: a file differs from what its .dsc says"
}

fetch_source() {   # $1: source package
    local name=$1 version dir
    version=$(pin_field "$name" 2)
    dir=$(source_dir "$name")
    if [ ! -f "$dir/fetched" ]; then
        step "fetching Debian's source of $name $version"
        prepare_apt
        rm -rf "$dir"
        mkdir -p "$dir"
        if ! (cd "$dir" && apt-get "${apt_options[@]}" -qq --download-only source "$name=$version") >"$dir/fetch.log" 2>&1; then
            sed 's/^/  /' "$dir/fetch.log" >&2
            die "$name $version cannot be fetched from Debian's archive (versions offered: $(offered_versions "$name")); see BUILDING.md on moving to a new revision"
        fi
        touch "$dir/fetched"
    fi
    verify_source "$name"
}

# Our own patches to a pinned package, applied after Debian's: cmake/patches/<package>-*.patch.
own_patches() { compgen -G "$root/cmake/patches/$1-*.patch" | sort || true; }
# What a tree and a build were made with: the SHA-256 of those patches, together; nothing
# for a package without any.
patches_sum() {
    local patches
    patches=$(own_patches "$1")
    [ -z "$patches" ] || while read -r patch; do cat "$patch"; done <<<"$patches" | sha256sum | cut -d' ' -f1
}

unpack_source() {   # $1: source package; the whole source tree, patched as Debian builds it, then by us
    local name=$1 tree sum patch
    tree=$(source_tree "$name")
    sum=$(patches_sum "$name")
    [ -d "$tree" ] && [ "$(cat "$tree.patches" 2>/dev/null)" = "$sum" ] && return 0
    rm -rf "$tree" "$tree.partial"
    # The files were checked against the pin above (dpkg-source would look for the
    # maintainer's signature in keyrings this machine does not need).
    dpkg-source --no-check -x "$(source_dir "$name")"/*.dsc "$tree.partial" >/dev/null
    while read -r patch; do
        [ -n "$patch" ] || continue
        patch -d "$tree.partial" -p1 --forward --batch --no-backup-if-mismatch --quiet <"$patch" >&2 ||
            die "${patch#"$root"/} does not apply to $name $(pin_field "$name" 2): make it anew against that version"
    done <<<"$(own_patches "$name")"
    mv "$tree.partial" "$tree"
    echo "$sum" >"$tree.patches"
}

if [ "${1:-}" = "--debian-sources" ]; then
    prepare_apt
    for entry in "${pins[@]}"; do
        read -r name version _ <<<"$entry"
        echo "$name (pinned: $version)"
        { apt-cache "${apt_options[@]}" showsrc "$name" 2>/dev/null || true; } |
            awk '/^Version:/ { v = $2 } /^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && $3 ~ /\.dsc$/ { print "  " v "  " $1 }' |
            sort -u
    done
    exit 0
fi

[ -f "$image" ] || { echo "build-windows: CORVELLA_FIRMWARE_IMAGE: no such file: $image" >&2; exit 1; }
if [ "$(content_hash "$image")" = "$(content_hash "$root/resources/firmware.hex")" ] && [ "$allow_stand_in" = OFF ]; then
    echo "build-windows: refusing to build an installer with the stand-in firmware image: set CORVELLA_FIRMWARE_IMAGE=<the image the device maker handed you> (a test build: CORVELLA_ALLOW_STAND_IN_FIRMWARE=1)" >&2
    exit 1
fi

# The cross compiler, NSIS, Wine and the signing tools come with the test tools; quick when
# they are there already.
bash "$root/scripts/setup.sh" --tests

# ---- the dependencies, built for Windows --------------------------------------------------

cross_cmake() {   # $1: name, $2: source dir, then CMake options
    local name=$1 source=$2; shift 2
    cmake -S "$source" -B "$deps/build/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCORVELLA_WINDOWS_DEPS="$prefix" -Wno-dev "${launcher[@]}" "$@" >"$deps/build/$name.log"
    cmake --build "$deps/build/$name" -j "$jobs" >>"$deps/build/$name.log"
    cmake --install "$deps/build/$name" >>"$deps/build/$name.log"
}

build_dependency() {   # $1: source package
    local name=$1 version source stamp
    version=$(pin_field "$name" 2)
    source=$(source_tree "$name")
    stamp=$deps/${name}_${version#*:}.built
    # A package without patches of ours has an empty sum, which a missing stamp must not match.
    [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(patches_sum "$name")" ] && return 0
    unpack_source "$name"
    step "building $name $version for Windows"
    mkdir -p "$deps/build"

    case $name in
        hidapi)
            # Only the Windows backend, as hidapi.dll (no "lib" prefix, as Windows programs
            # expect it), with the C runtime of Windows and no MinGW DLLs.
            # The prefixes are set after project(), where the platform's defaults are.
            # The link map lists what is linked into the DLL (tests/windows/notices-test.sh).
            printf 'set(CMAKE_SHARED_LIBRARY_PREFIX "")\nset(CMAKE_IMPORT_LIBRARY_PREFIX "")\n' \
                >"$deps/build/no-lib-prefix.cmake"
            # (LDFLAGS comes before the toolchain's flags instead of replacing them.)
            rm -rf "$deps/build/hidapi"
            mkdir -p "$prefix/share"
            LDFLAGS="-Wl,-Map=$prefix/share/hidapi.dll.map" cross_cmake hidapi "$source" -DBUILD_SHARED_LIBS=ON \
                -DCMAKE_PROJECT_INCLUDE="$deps/build/no-lib-prefix.cmake" \
                -DHIDAPI_BUILD_HIDTEST=OFF
            # The source the DLL was built from, for the test of its write
            # (tests/windows/HidWriteResultTest.c).
            rm -rf "$prefix/src/hidapi"
            mkdir -p "$prefix/src/hidapi"
            cp "$source/hidapi/hidapi.h" "$source"/windows/*.h "$source/windows/hid.c" "$prefix/src/hidapi/"
            ;;
        libpng1.6)
            rm -rf "$deps/build/libpng"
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
            rm -rf "$deps/build/libjpeg-turbo"
            cross_cmake libjpeg-turbo "$source" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
                -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF
            sed -i '/#ifndef __RPCNDR_H__/,/#endif/{/#ifndef __RPCNDR_H__/d;/#endif/d}' "$prefix/include/jconfig.h"
            # The framework's decoder uses the library's internal header too.
            install -m 644 "$source/jpegint.h" "$prefix/include/"
            ;;
    esac
    patches_sum "$name" >"$stamp"
}

# The notices of every part linked into the program or shipped beside it, one folder per
# part; the installer adds the program's own licence and the typeface's.
# tests/windows/notices-test.sh checks them against the link maps.
collect_licences() {
    local licences=$prefix/share/licences
    rm -rf "$licences"
    mkdir -p "$licences"/{hidapi,libpng,libjpeg-turbo,zlib,juce,gcc,mingw-w64,winpthreads}
    local hidapi png jpeg mingw
    hidapi=$(source_tree hidapi)
    png=$(source_tree libpng1.6)
    jpeg=$(source_tree libjpeg-turbo)
    cp "$hidapi"/LICENSE.txt "$hidapi"/LICENSE-bsd.txt "$hidapi"/LICENSE-gpl3.txt "$hidapi"/LICENSE-orig.txt "$licences/hidapi/"
    cp "$png/LICENSE" "$licences/libpng/LICENSE.txt"
    cp "$jpeg/LICENSE.md" "$jpeg/README.ijg" "$licences/libjpeg-turbo/"
    local name
    for name in hidapi:"$hidapi" libpng:"$png" libjpeg-turbo:"$jpeg"; do
        cp "${name#*:}/debian/copyright" "$licences/${name%%:*}/debian-copyright.txt"
    done
    cp /usr/share/doc/libz-mingw-w64-dev/copyright "$licences/zlib/debian-copyright.txt"
    # The framework's modules, compiled into the program (ISC and GPL-3.0; the GPL's text is
    # the program's own licence file).
    cp /usr/share/doc/juce-modules-source/copyright "$licences/juce/debian-copyright.txt"
    # libstdc++ and libgcc: GPL-3.0 with the GCC Runtime Library Exception, whose text is in
    # Debian's copyright file of the cross compiler.
    cp /usr/share/doc/gcc-mingw-w64-base/copyright "$licences/gcc/debian-copyright.txt"
    # The MinGW-w64 runtime (start-up code, C library glue, import libraries) and winpthreads,
    # read once out of the pinned upstream tarball.
    mingw=$(source_dir mingw-w64)
    local notices=$mingw/notices
    if [ ! -d "$notices" ]; then
        local tarball
        tarball=$(find "$mingw" -maxdepth 1 -name '*.orig.tar.*' ! -name '*.asc')
        mkdir -p "$notices.partial"
        tar -xf "$tarball" -C "$notices.partial" --strip-components=1 --wildcards \
            '*/COPYING.MinGW-w64-runtime/COPYING.MinGW-w64-runtime.txt' \
            '*/mingw-w64-libraries/winpthreads/COPYING'
        mv "$notices.partial" "$notices"
    fi
    cp "$notices/COPYING.MinGW-w64-runtime/COPYING.MinGW-w64-runtime.txt" "$licences/mingw-w64/"
    cp /usr/share/doc/$runtime_package/copyright "$licences/mingw-w64/debian-copyright.txt"
    cp "$notices/mingw-w64-libraries/winpthreads/COPYING" "$licences/winpthreads/COPYING.txt"
}

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) ||
        die "not a git checkout: set SOURCE_DATE_EPOCH to the time the build should write into its files"
fi
export SOURCE_DATE_EPOCH

installed_runtime=$(dpkg-query -W -f='${source:Version}' "$runtime_package" 2>/dev/null) ||
    die "$runtime_package is not installed (scripts/setup.sh --tests)"
[ "$installed_runtime" = "$(pin_field mingw-w64 2)" ] ||
    die "the installed $runtime_package is from mingw-w64 $installed_runtime, but its notices are pinned to $(pin_field mingw-w64 2): move the pin (BUILDING.md)"

for entry in "${pins[@]}"; do
    read -r name _ <<<"$entry"
    fetch_source "$name"
done
for name in hidapi libpng1.6 libjpeg-turbo; do
    build_dependency "$name"
done
collect_licences

# ---- the host's tools, which the cross build runs ------------------------------------------

step "host tools in $host_build"
if [ ! -f "$host_build/CMakeCache.txt" ]; then
    cmake -S . -B "$host_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$host_build" -j "$jobs" --target corvella_check_firmware screen_probe uhid_bootloader

# ---- the program, the virtual hidapi.dll, the tests and the installer ----------------------

if [ -n "${CORVELLA_SIGN_PKCS12:-}" ] || [ -n "${CORVELLA_SIGN_PASSWORD_FILE:-}" ]; then
    [ -f "${CORVELLA_SIGN_PKCS12:-}" ] || die "CORVELLA_SIGN_PKCS12 must name the PKCS#12 file to sign with"
    [ -f "${CORVELLA_SIGN_PASSWORD_FILE:-}" ] || die "CORVELLA_SIGN_PASSWORD_FILE must name the file that holds its password"
    command -v osslsigncode >/dev/null || die "no osslsigncode to sign with (scripts/setup.sh --tests)"
    signing="signed with $(realpath "$CORVELLA_SIGN_PKCS12")"
else
    signing="NOT signed (set CORVELLA_SIGN_PKCS12 and CORVELLA_SIGN_PASSWORD_FILE to sign)"
fi

step "the program for Windows in $out, $signing"
# The framework's CMake package is found where Debian installs it, outside the MinGW
# sysroot; its juceaide is a host program.
juce_dir=$(dirname "$(dpkg -L juce-modules-source | grep -m1 '/JUCEConfig.cmake$')")
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DJUCE_DIR="$juce_dir" \
    -DCORVELLA_WINDOWS_DEPS="$prefix" \
    -DCORVELLA_HOST_TOOLS="$host_build/CorvellaHostTools.cmake" \
    -DCORVELLA_FIRMWARE_IMAGE="$image" \
    -DCORVELLA_ALLOW_STAND_IN_FIRMWARE="$allow_stand_in" \
    -DCORVELLA_SIGN_PKCS12="${CORVELLA_SIGN_PKCS12:+$(realpath "$CORVELLA_SIGN_PKCS12")}" \
    -DCORVELLA_SIGN_PASSWORD_FILE="${CORVELLA_SIGN_PASSWORD_FILE:+$(realpath "$CORVELLA_SIGN_PASSWORD_FILE")}" \
    -DCORVELLA_SIGN_TIMESTAMP_URL="${CORVELLA_SIGN_TIMESTAMP_URL:-}" >/dev/null
cmake --build "$out" -j "$jobs"
step "done: the program and its installer are $signing"
