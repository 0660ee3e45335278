#!/usr/bin/env bash
# The Debian package, checked the way a user meets it.
#
#   DebianPackageTest.sh build      make the package from the build tree with cpack
#   DebianPackageTest.sh contents   its files, their modes and contents, its metadata, one version
#                                   everywhere, the AppStream file and the manual page, the
#                                   maintainer scripts without udev, lintian
#   DebianPackageTest.sh install    install it on this machine, start the installed program to its
#                                   window under a virtual display, close it, remove the package
#                                   and look for anything left behind (root only; else skipped)
#   DebianPackageTest.sh tree       `cmake --install` of the build tree into a scratch DESTDIR,
#                                   under two prefixes, as a packager of another system runs it
#
# Settings come from the environment (see CMakeLists.txt beside this file): CMAKE, CPACK, BUILD_DIR,
# DEB_DIR, PACKAGE, VERSION, PROGRAM, UDEV_RULES_DIR, SOURCE_DIR, RESOURCE_SCRIPT, SCREEN_PROBE,
# METAINFO, LANGUAGE_CODES and LANGUAGE_NAMES (the build's languages, comma-separated).
set -euo pipefail

readonly SKIP=77
failures=0

fail()
{
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

finish()
{
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
}

the_deb()
{
    local debs=("$DEB_DIR"/"$PACKAGE"_*.deb)
    if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
        echo "expected exactly one $PACKAGE package in $DEB_DIR, found: ${debs[*]}" >&2
        exit 1
    fi
    echo "${debs[0]}"
}

build_package()
{
    rm -rf "$DEB_DIR"
    mkdir -p "$DEB_DIR"
    # A test tree carries the stand-in firmware image, which cpack packages only when told.
    "$CPACK" -G DEB -D CORVELLA_ALLOW_STAND_IN_FIRMWARE=ON --config "$BUILD_DIR/CPackConfig.cmake" -B "$DEB_DIR"
    the_deb
}

# --- contents -------------------------------------------------------------------------------

readonly doc_dir="usr/share/doc/$PACKAGE"

# path in the package | mode | file it must equal ("" when it is built)
expected_files()
{
    echo "usr/bin/$PROGRAM|-rwxr-xr-x|"
    echo "usr/share/applications/$PACKAGE.desktop|-rw-r--r--|resources/linux/$PACKAGE.desktop"
    for size in 16 32 48 64 128 256; do
        echo "usr/share/icons/hicolor/${size}x${size}/apps/$PACKAGE.png|-rw-r--r--|resources/icons/$PACKAGE-$size.png"
    done
    echo "${UDEV_RULES_DIR#/}/70-corvella-bootloader.rules|-rw-r--r--|resources/linux/70-corvella-bootloader.rules"
    echo "$doc_dir/copyright|-rw-r--r--|cmake/debian/copyright"
    echo "$doc_dir/changelog.gz|-rw-r--r--|"
    echo "$doc_dir/LICENSE|-rw-r--r--|LICENSE"
    echo "$doc_dir/LatoRegular-OFL.txt|-rw-r--r--|resources/LatoRegular-OFL.txt"
    echo "$doc_dir/NotoSansJapanese-OFL.txt|-rw-r--r--|resources/NotoSansJapanese-OFL.txt"
    echo "$doc_dir/CHANGELOG.md|-rw-r--r--|CHANGELOG.md"
    echo "usr/share/metainfo/$METAINFO|-rw-r--r--|"
    echo "usr/share/man/man1/$PROGRAM.1.gz|-rw-r--r--|"
}

png_size()
{
    # Width and height are the big-endian words at bytes 16 and 20 of a PNG.
    local w h
    w=$(od -An -tu1 -j16 -N4 "$1" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }')
    h=$(od -An -tu1 -j20 -N4 "$1" | awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }')
    echo "${w}x${h}"
}

desktop_key()
{
    awk -v key="$2" 'index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' "$1"
}

field()
{
    dpkg-deb -f "$deb" "$1"
}

check_files()
{
    local listing
    listing=$(dpkg-deb -c "$deb")

    # Only regular files: the directories come with them.
    local actual expected
    actual=$(awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' <<<"$listing" | sort)
    expected=$(expected_files | cut -d'|' -f1 | sort)
    if [ "$actual" != "$expected" ]; then
        fail "the package's files differ from the expected set:"
        diff <(echo "$expected") <(echo "$actual") >&2 || true
    fi

    local not_root
    not_root=$(awk '$2 != "root/root"' <<<"$listing")
    [ -z "$not_root" ] || fail "not owned by root: $not_root"

    local path mode source actual_mode
    while IFS='|' read -r path mode source; do
        [ -e "$root/$path" ] || continue    # already reported above
        actual_mode=$(awk -v p="./$path" '$6 == p { print $1 }' <<<"$listing")
        [ "$actual_mode" = "$mode" ] || fail "$path has mode $actual_mode, expected $mode"
        if [ -n "$source" ] && ! cmp -s "$root/$path" "$SOURCE_DIR/$source"; then
            fail "$path is not $source"
        fi
    done < <(expected_files)
}

check_icons_and_entry()
{
    local size file
    for size in 16 32 48 64 128 256; do
        file="$root/usr/share/icons/hicolor/${size}x${size}/apps/$PACKAGE.png"
        [ -f "$file" ] || continue
        [ "$(png_size "$file")" = "${size}x${size}" ] \
            || fail "the ${size}x${size} icon is $(png_size "$file")"
    done

    local entry="$root/usr/share/applications/$PACKAGE.desktop"
    [ -f "$entry" ] || return 0
    local exec icon
    exec=$(desktop_key "$entry" Exec)
    icon=$(desktop_key "$entry" Icon)
    [ "${exec%% *}" = "$PROGRAM" ] || [ "${exec%% *}" = "/usr/bin/$PROGRAM" ] \
        || fail "the desktop entry starts '$exec', not the installed /usr/bin/$PROGRAM"
    [ "$icon" = "$PACKAGE" ] || fail "the desktop entry's icon '$icon' is not the installed $PACKAGE"
}

check_stripped()
{
    local binary="$root/usr/bin/$PROGRAM"
    [ -f "$binary" ] || return 0
    local sections
    sections=$(readelf -S -W "$binary")
    if grep -Eq '\.symtab|\.debug_' <<<"$sections"; then
        fail "usr/bin/$PROGRAM still has its symbol table or debug information"
    fi
}

check_metadata()
{
    [ "$(field Package)" = "$PACKAGE" ] || fail "Package is '$(field Package)'"
    [ "$(field Architecture)" = "$(dpkg --print-architecture)" ] \
        || fail "Architecture is '$(field Architecture)', this machine is $(dpkg --print-architecture)"
    grep -Eq '^.+ <[^@ ]+@[^@ ]+>$' <<<"$(field Maintainer)" \
        || fail "Maintainer '$(field Maintainer)' is not a name with an e-mail address"
    [ -n "$(field Section)" ] || fail "no Section"
    local description
    description=$(field Description)
    [ "$(wc -l <<<"$description")" -gt 1 ] || fail "the Description has no long text"
    awk 'length($0) > 80 { exit 1 }' <<<"$description" \
        || fail "the Description has lines over 80 characters: $description"

    # What the program links (found by dpkg-shlibdeps) and what the framework opens at run time.
    local depends names name
    depends=$(field Depends)
    names=$(tr ',' '\n' <<<"$depends" | sed -e 's/(.*)//' -e 's/[[:space:]]//g')
    for name in libc6 libstdc++6 libhidapi-hidraw0 libsystemd0 libfreetype6 libpng16-16 libx11-6 libxext6; do
        grep -Fxq "$name" <<<"$names" || fail "Depends lacks $name: $depends"
    done
}

check_versions()
{
    # The package, its Debian changelog, the Windows version block and the program must all
    # say $VERSION.
    [ "$(field Version)" = "$VERSION" ] || fail "the package's Version is '$(field Version)', not $VERSION"
    local changelog="$root/$doc_dir/changelog.gz" first_entry
    if [ -f "$changelog" ]; then
        first_entry=$(gzip -dc "$changelog" | head -n 1) || true
        [[ "$first_entry" == "$PACKAGE ($VERSION) "* ]] \
            || fail "the Debian changelog starts '$first_entry', not $PACKAGE ($VERSION)"
    fi

    local rc_numbers="${VERSION//./,},0" key
    for key in FILEVERSION PRODUCTVERSION; do
        grep -Eq "^$key[[:space:]]+$rc_numbers[[:space:]]*$" "$RESOURCE_SCRIPT" \
            || fail "the resource script's $key is not $rc_numbers"
    done
    for key in FileVersion ProductVersion; do
        grep -Eq "VALUE \"$key\",[[:space:]]*\"$VERSION\"" "$RESOURCE_SCRIPT" \
            || fail "the resource script's $key is not \"$VERSION\""
    done

    # The installed program says its own version, without a display.
    local binary="$root/usr/bin/$PROGRAM" said
    [ -f "$binary" ] || return 0
    said=$(env -u DISPLAY "$binary" --version 2>&1 | head -n 1) || true
    [ "$said" = "$PROGRAM $VERSION" ] || fail "$PROGRAM --version begins '$said', not '$PROGRAM $VERSION'"

    # The program, the description and the AppStream file name the same languages: the build's.
    # (In any order: the program lists English first.)
    said=$(env -u DISPLAY LANGUAGE=en "$binary" --version 2>&1 | sed -n 's/^Languages: //p') || true
    [ "$(tr ' ' '\n' <<<"$said" | sort | paste -sd,)" = "$(tr ',' '\n' <<<"$LANGUAGE_CODES" | sort | paste -sd,)" ] \
        || fail "$PROGRAM --version says the languages '$said', the build's are $LANGUAGE_CODES"
    local name description
    description=$(field Description)
    while read -r -d , name; do
        grep -Fq "$name" <<<"$(tr '\n' ' ' <<<"$description" | tr -s ' ')" \
            || fail "the Description does not name the language $name: $description"
    done <<<"$LANGUAGE_NAMES,"
}

check_appstream()
{
    local metainfo="$root/usr/share/metainfo/$METAINFO"
    [ -f "$metainfo" ] || return 0

    # Errors and warnings fail; notes for information do not. The screenshots' addresses are
    # not fetched.
    local report
    report=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1) \
        || fail "appstreamcli refuses $METAINFO: $report"
    if grep -Eq '^[EW]:' <<<"$report"; then
        fail "appstreamcli warns about $METAINFO: $report"
    fi

    local id launchable
    id=$(sed -n 's:.*<id>\(.*\)</id>.*:\1:p' "$metainfo")
    [ "$id.metainfo.xml" = "$METAINFO" ] || fail "$METAINFO holds the id '$id'"
    launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")
    [ -n "$launchable" ] && [ -f "$root/usr/share/applications/$launchable" ] \
        || fail "$METAINFO launches '$launchable', which the package does not install"
    grep -Fq "<release version=\"$VERSION\"" "$metainfo" || fail "$METAINFO has no release $VERSION"
    local langs
    langs=$(sed -n 's:.*<lang>\(.*\)</lang>.*:\1:p' "$metainfo" | sort | paste -sd,)
    [ "$langs" = "$(tr ',' '\n' <<<"$LANGUAGE_CODES" | sort | paste -sd,)" ] || fail "$METAINFO lists the languages '$langs', the build's are $LANGUAGE_CODES"

    # Software centres match the plugged-in device against the modalias: it must name the
    # device the udev rule opens.
    local rules="$root/${UDEV_RULES_DIR#/}/70-corvella-bootloader.rules" vendor product modalias
    vendor=$(grep -o 'idVendor}=="[0-9a-fA-F]\{4\}"' "$rules" | head -n 1 | cut -d'"' -f2)
    product=$(grep -o 'idProduct}=="[0-9a-fA-F]\{4\}"' "$rules" | head -n 1 | cut -d'"' -f2)
    modalias="usb:v${vendor^^}p${product^^}d*"
    grep -Fq "<modalias>$modalias</modalias>" "$metainfo" \
        || fail "$METAINFO does not provide the modalias $modalias of the udev rule's device"

    # Each screenshot is one of the README's, under its own name and at its real size, with a
    # caption.
    local images shots captions file size
    images=$(grep -o '<image[^>]*>[^<]*</image>' "$metainfo") || true
    shots=$(grep -c '<screenshot[ >]' "$metainfo") || true
    captions=$(grep -c '<caption>[^<]\+</caption>' "$metainfo") || true
    [ "$shots" -gt 0 ] || fail "$METAINFO has no screenshots"
    [ "$captions" -eq "$shots" ] || fail "$METAINFO has $captions captions for $shots screenshots"
    [ "$(grep -c . <<<"$images")" -eq "$shots" ] || fail "$METAINFO has not one image per screenshot: $images"
    while read -r image; do
        [ -n "$image" ] || continue
        file=$(sed 's:.*/\([^/<]*\)</image>:\1:' <<<"$image")
        size=$(sed -n 's:.*width="\([0-9]*\)" height="\([0-9]*\)".*:\1x\2:p' <<<"$image")
        if [ ! -f "$SOURCE_DIR/docs/screenshots/$file" ]; then
            fail "$METAINFO shows $file, which is not in docs/screenshots"
        elif [ "$(png_size "$SOURCE_DIR/docs/screenshots/$file")" != "$size" ]; then
            fail "$METAINFO gives $file the size '$size'; it is $(png_size "$SOURCE_DIR/docs/screenshots/$file")"
        fi
        grep -q '^<image type="source" width="[0-9]*" height="[0-9]*">https://' <<<"$image" \
            || fail "$METAINFO: $image is not a sized source image at an https address"
    done <<<"$images"
}

check_manual_page()
{
    local page="$root/usr/share/man/man1/$PROGRAM.1.gz"
    [ -f "$page" ] || return 0

    # The same check of the page's source that lintian makes.
    local warnings
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
        man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || true
    [ -z "$warnings" ] || fail "man warns about $PROGRAM.1: $warnings"

    local text
    text=$(MANWIDTH=200 man -l "$page" 2>/dev/null) || true
    grep -Eq "^ +$PROGRAM - " <<<"$text" || fail "$PROGRAM.1 has no NAME line for $PROGRAM"
    grep -Fq "$PROGRAM $VERSION" <<<"$text" || fail "$PROGRAM.1 does not state version $VERSION"

    # Every option the program's own usage lists is described, and the udev rule is named.
    local binary="$root/usr/bin/$PROGRAM" option
    if [ -f "$binary" ]; then
        while read -r option; do
            grep -Eq "^ +(-[a-z], )?$option\b" <<<"$text" || fail "$PROGRAM.1 does not describe $option"
        done < <(env -u DISPLAY "$binary" --help | grep -oE '^ +-[^ ].*' | grep -oE -- '--?[a-z][a-z-]*')
    fi
    grep -Fq "$UDEV_RULES_DIR/70-corvella-bootloader.rules" <<<"$text" \
        || fail "$PROGRAM.1 does not name the udev rule $UDEV_RULES_DIR/70-corvella-bootloader.rules"
}

check_maintainer_scripts()
{
    local control="$scratch/control"
    dpkg-deb -e "$deb" "$control"

    # A stand-in udevadm that records its calls and answers with the status it is given.
    local fake_bin="$scratch/fake-bin" calls="$scratch/udevadm-calls"
    mkdir -p "$fake_bin"
    printf '#!/bin/sh\necho "$*" >>"%s"\nexit "$UDEVADM_STATUS"\n' "$calls" >"$fake_bin/udevadm"
    chmod 755 "$fake_bin/udevadm"

    # case | PATH | udevadm's status | must it be asked to reload?
    local cases="no udev (container)|$scratch/empty|0|no
udevadm without a daemon (chroot)|$fake_bin|1|yes
running udev|$fake_bin|0|yes"

    local script action name search_path status reload
    for script in postinst postrm; do
        if [ ! -x "$control/$script" ]; then
            fail "no executable $script"
            continue
        fi
        [ "$script" = postinst ] && action=configure || action=remove
        while IFS='|' read -r name search_path status reload; do
            rm -f "$calls"
            UDEVADM_STATUS=$status PATH="$search_path" /bin/sh "$control/$script" "$action" \
                || fail "$script $action fails with $name"
            if [ "$reload" = yes ] && ! grep -qx 'control --reload-rules' "$calls" 2>/dev/null; then
                fail "$script $action does not reload udev's rules with $name"
            fi
        done <<<"$cases"
    done
}

check_policy()
{
    # Debian's own package checker catches what the checks above do not name.
    lintian --fail-on error,warning --tag-display-limit 0 "$deb" \
        || fail "lintian finds errors or warnings in the package"
}

check_contents()
{
    deb=$(the_deb)
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    root="$scratch/root"
    dpkg-deb -x "$deb" "$root"
    mkdir -p "$scratch/empty"

    check_files
    check_icons_and_entry
    check_stripped
    check_metadata
    check_versions
    check_appstream
    check_manual_page
    check_maintainer_scripts
    check_policy
    finish
}

# --- cmake --install into a DESTDIR ---------------------------------------------------------

# Every file lands under DESTDIR and the prefix, with the package's names and modes, but the
# udev rule, which stays in the directory udev reads whatever the prefix.
check_install_tree()
{
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    local prefix dest expected actual path mode source outside said
    for prefix in /usr /opt/corvella; do
        dest="$scratch/dest${prefix//\//-}"
        if ! DESTDIR="$dest" "$CMAKE" --install "$BUILD_DIR" --prefix "$prefix" >"$scratch/log" 2>&1; then
            fail "cmake --install with prefix $prefix failed: $(cat "$scratch/log")"
            continue
        fi
        expected=$(expected_files | sed -e "s|^usr/|${prefix#/}/|" | sort)
        actual=$(cd "$dest" && find . ! -type d | sed 's|^\./||' | sort)
        if [ "$(cut -d'|' -f1 <<<"$expected")" != "$actual" ]; then
            fail "prefix $prefix: the installed files differ from the package's:"
            diff <(cut -d'|' -f1 <<<"$expected") <(echo "$actual") >&2 || true
        fi
        while IFS='|' read -r path mode source; do
            [ -e "$dest/$path" ] || continue    # already reported above
            [ "$(stat -c %A "$dest/$path")" = "$mode" ] \
                || fail "prefix $prefix: $path has mode $(stat -c %A "$dest/$path"), expected $mode"
            if [ -n "$source" ] && ! cmp -s "$dest/$path" "$SOURCE_DIR/$source"; then
                fail "prefix $prefix: $path is not $source"
            fi
        done <<<"$expected"
        # What CMake wrote down as installed (without DESTDIR) is what is under DESTDIR: a
        # file installed past DESTDIR, onto the machine itself, would be missing there.
        outside=$(sort "$BUILD_DIR/install_manifest.txt" | sed 's|^/||' | comm -23 - <(echo "$actual"))
        [ -z "$outside" ] || fail "prefix $prefix: installed, but not under DESTDIR: $outside"
        said=$(env -u DISPLAY "$dest$prefix/bin/$PROGRAM" --version 2>&1 | head -n 1) || true
        [ "$said" = "$PROGRAM $VERSION" ] \
            || fail "prefix $prefix: the installed $PROGRAM --version begins '$said', not '$PROGRAM $VERSION'"
    done
    finish
}

# --- install, run, remove -------------------------------------------------------------------

owner_of()
{
    # With merged /usr a library is loaded from /usr/lib but may be registered under /lib.
    local path=$1 found candidate
    for candidate in "$path" "${path#/usr}"; do
        found=$(dpkg-query -S "$candidate" 2>/dev/null | grep -v '^diversion' | head -n 1 | cut -d: -f1) || true
        if [ -n "$found" ]; then
            echo "$found"
            return
        fi
    done
}

# Every package this one needs, directly or through others.
dependency_closure()
{
    local -A seen=()
    local queue=("$1") next name
    while [ ${#queue[@]} -gt 0 ]; do
        next=${queue[0]}
        queue=("${queue[@]:1}")
        [ -z "${seen[$next]:-}" ] || continue
        seen[$next]=1
        echo "$next"
        while read -r name; do
            [ -n "$name" ] && queue+=("$name")
        done < <(dpkg-query -W -f='${Depends}, ${Pre-Depends}\n' "$next" 2>/dev/null \
                    | tr ',|' '\n\n' | sed -e 's/(.*)//' -e 's/:.*//' -e 's/[[:space:]]//g')
    done
}

# Runs under the virtual display: the installed program, found through PATH as the desktop
# entry starts it, must show its window, load only libraries the package depends on, and
# quit cleanly when the window is asked to close.
run_installed_program()
{
    # The display has no window manager: make the atoms one would have made (the display
    # runs with -noreset, so they stay).
    if ! "$SCREEN_PROBE" prepare; then
        fail "cannot prepare the display"
        finish
    fi

    if [ "$(command -v "$PROGRAM")" != "/usr/bin/$PROGRAM" ]; then
        fail "$PROGRAM on the PATH is '$(command -v "$PROGRAM")', not the installed one"
        finish
    fi
    "$PROGRAM" &
    local pid=$!

    local window
    window=$(timeout 60 xdotool search --sync --onlyvisible --name "^$PROGRAM\$" | head -n 1) || true
    if [ -z "$window" ]; then
        kill "$pid" 2>/dev/null || true
        fail "the installed program showed no window named $PROGRAM within 60 s"
        finish
    fi
    echo "window $window is up"

    local closure lib owner
    closure=$(dependency_closure "$PACKAGE")
    while read -r lib; do
        owner=$(owner_of "$lib")
        if [ -z "$owner" ]; then
            fail "the program loaded $lib, which no package provides"
        elif ! grep -Fxq "${owner%%:*}" <<<"$closure"; then
            fail "the program loaded $lib from $owner, which the package does not depend on"
        fi
    done < <(awk '$6 ~ /\.so(\.|$)/ { print $6 }' "/proc/$pid/maps" | sort -u)

    "$SCREEN_PROBE" close "$window"
    local waited=0
    while kill -0 "$pid" 2>/dev/null && [ "$waited" -lt 300 ]; do
        sleep 0.1
        waited=$((waited + 1))
    done
    if kill -0 "$pid" 2>/dev/null; then
        kill -9 "$pid"
        fail "the program did not quit within 30 s of the close request"
    else
        local status=0
        wait "$pid" || status=$?
        [ "$status" -eq 0 ] || fail "the program quit with status $status"
    fi
    finish
}

install_run_remove()
{
    if [ "$(id -u)" -ne 0 ]; then
        echo "installing a package needs root; skipped"
        exit "$SKIP"
    fi
    deb=$(the_deb)

    # The package is installed on the whole machine: a second test run on it (another build
    # tree, another clone) waits for its turn here rather than removing the package under this
    # one, and apt waits for whatever else holds the package database (an upgrade running).
    exec 9>"/run/lock/$PACKAGE-package-test.lock"
    flock -w 480 9 || { echo "FAIL: another test run held the package test's lock for 8 minutes" >&2; exit 1; }
    local apt=(apt-get -o DPkg::Lock::Timeout=240 -y -q)

    export DEBIAN_FRONTEND=noninteractive
    trap 'dpkg --purge "$PACKAGE" >/dev/null 2>&1 || true' EXIT
    "${apt[@]}" install --no-install-recommends --reinstall "$deb"

    local installed directories
    installed=$(dpkg-query -L "$PACKAGE" | while read -r path; do
        [ -d "$path" ] || echo "$path"
    done)
    directories=$(dpkg-query -L "$PACKAGE" | while read -r path; do
        [ ! -d "$path" ] || echo "$path"
    done)
    [ -n "$installed" ] || fail "dpkg lists no files for $PACKAGE"
    [ -x "/usr/bin/$PROGRAM" ] || fail "/usr/bin/$PROGRAM is not installed"

    bash "$SOURCE_DIR/scripts/with-xvfb.sh" "$0" run-installed || fail "the installed program failed"

    "${apt[@]}" remove "$PACKAGE"
    local path
    while read -r path; do
        [ ! -e "$path" ] && [ ! -L "$path" ] || fail "$path is left after removal"
    done <<<"$installed"
    # A directory only this package needed, such as its documentation, goes with it.
    while read -r path; do
        dpkg-query -S "$path" >/dev/null 2>&1 || [ ! -e "$path" ] || fail "directory $path is left after removal"
    done <<<"$directories"

    # The package keeps no configuration, so purging only makes dpkg forget it.
    "${apt[@]}" purge "$PACKAGE"
    trap - EXIT
    local status
    status=$(dpkg-query -W -f='${db:Status-Status}' "$PACKAGE" 2>/dev/null) || true
    [ -z "$status" ] || [ "$status" = "not-installed" ] || fail "after purging $PACKAGE is '$status'"
    finish
}

case "${1:-}" in
    build)         build_package ;;
    contents)      check_contents ;;
    install)       install_run_remove ;;
    tree)          check_install_tree ;;
    run-installed) run_installed_program ;;
    *)             echo "usage: $0 build | contents | install | tree" >&2; exit 2 ;;
esac
