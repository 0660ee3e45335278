#!/usr/bin/env bash
# How scripts/build-windows.sh gets its dependencies' sources, run on a copy of the script in
# a scratch checkout, without the network:
#   - which of the machine's apt entries it reads (Debian's archive only, checked with
#     Debian's keyring whatever the entry said), from a made-up /etc/apt;
#   - a .dsc that differs from its pin stops the build, naming the package and both hashes;
#   - a pinned version the archive does not offer stops the build, naming it.
#
# Environment: DEPS (build/windows/deps of the real build: the fetched .dsc of hidapi).
set -euo pipefail

fail() { echo "FAIL (windows.debian_sources): $*" >&2; exit 1; }
# shellcheck source=error-trap.sh
source "$(dirname "$0")/error-trap.sh"
reportUncheckedFailures windows.debian_sources
[ -n "${DEPS:-}" ] || fail "DEPS is not set"
root=$(cd "$(dirname "$0")/../.." && pwd)
script=$root/scripts/build-windows.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

keyring=/usr/share/keyrings/debian-archive-keyring.gpg
hidapiPin=$(grep -E '^ *"hidapi +' "$script") || fail "no pin of hidapi in $script"
read -r _ hidapiVersion hidapiSha <<<"${hidapiPin//\"/}"

# scratch CHECKOUT SED-EXPRESSION...: a checkout with the script changed by the expressions,
# reading its apt entries from CHECKOUT/etc-apt. (Not a git checkout: the runs give
# SOURCE_DATE_EPOCH and the firmware image themselves.)
scratch() {
    local checkout=$1
    shift
    mkdir -p "$checkout/scripts" "$checkout/etc-apt/sources.list.d"
    cp "$root/scripts/setup.sh" "$checkout/scripts/"
    sed -e "s#/etc/apt/#$checkout/etc-apt/#g" "$@" "$script" >"$checkout/scripts/build-windows.sh"
}

# ---- the entries read -----------------------------------------------------------------------
checkout=$work/entries
scratch "$checkout"
cat >"$checkout/etc-apt/sources.list" <<EOF
# Debian's archive, the classic way (no Signed-By): kept, checked with Debian's keyring
deb file:/nonexistent/mirror/debian bookworm main contrib
deb [arch=amd64 trusted=yes] file:/nonexistent/mirror/debian-security bookworm-security main
deb [ signed-by=/usr/share/keyrings/debian-archive-bookworm-stable.gpg ] file:/nonexistent/other/debian bookworm-updates main
# another release, backports, a source entry, a third party: left out
deb file:/nonexistent/mirror/debian bullseye main
deb file:/nonexistent/mirror/debian bookworm-backports main
deb-src file:/nonexistent/mirror/debian bookworm main
deb [signed-by=/usr/share/keyrings/vendor.gpg] file:/nonexistent/vendor/apt bookworm stable
EOF
cat >"$checkout/etc-apt/sources.list.d/mixed.sources" <<EOF
Types: deb
# a comment inside the stanza
URIs: file:/nonexistent/deb/debian
Suites: bookworm bookworm-updates bookworm-backports
Components: main
Signed-By: $keyring

Types: deb
URIs: file:/nonexistent/vendor/apt
Suites: bookworm
Components: stable
Signed-By: /usr/share/keyrings/vendor.gpg

Types: deb
URIs: file:/nonexistent/vendor/inline
Suites: bookworm
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBF
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb
URIs: file:/nonexistent/off/debian
Suites: bookworm
Components: main
Enabled: no
EOF
# Only the entries are wanted: --debian-sources reads them, and the made-up mirrors (local
# folders that do not exist, so that apt gives up at once) answer nothing.
bash "$checkout/scripts/build-windows.sh" --debian-sources >"$work/entries.log" 2>&1 ||
    fail "build-windows.sh --debian-sources failed: $(cat "$work/entries.log")"
apt=$checkout/build/windows/deps/apt
expected="deb-src [signed-by=$keyring] file:/nonexistent/mirror/debian bookworm main contrib
deb-src [signed-by=$keyring] file:/nonexistent/mirror/debian-security bookworm-security main
deb-src [signed-by=$keyring] file:/nonexistent/other/debian bookworm-updates main"
[ "$(cat "$apt/sources.list")" = "$expected" ] ||
    fail "the classic entries were read as:
$(cat "$apt/sources.list")
expected:
$expected"
expected="Types: deb-src
URIs: file:/nonexistent/deb/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: $keyring"
[ "$(cat "$apt/sources.list.d/mixed.sources")" = "$expected" ] ||
    fail "the deb822 entries were read as:
$(cat "$apt/sources.list.d/mixed.sources")
expected:
$expected"
grep -q 'not using file:/nonexistent/vendor/apt bookworm.*vendor.gpg' "$work/entries.log" ||
    fail "leaving out the third-party entry is not said: $(cat "$work/entries.log")"

# ---- a .dsc that is not the pinned one ------------------------------------------------------
checkout=$work/mismatch
wrong=$(printf '%064d' 0)
scratch "$checkout" -e "/^ *\"hidapi /s/$hidapiSha/$wrong/"
dir=$checkout/build/windows/deps/src/hidapi_$hidapiVersion
mkdir -p "$dir"
cp "$DEPS/src/hidapi_$hidapiVersion/hidapi_$hidapiVersion.dsc" "$dir/" || fail "the real build fetched no hidapi .dsc"
touch "$dir/fetched"
status=0
SOURCE_DATE_EPOCH=1 CORVELLA_FIRMWARE_IMAGE="$root/resources/firmware.hex" CORVELLA_ALLOW_STAND_IN_FIRMWARE=1 \
    bash "$checkout/scripts/build-windows.sh" >"$work/mismatch.log" 2>&1 || status=$?
[ "$status" != 0 ] || fail "the build went on with a .dsc that differs from its pin"
grep -q "hidapi $hidapiVersion: hidapi_$hidapiVersion.dsc has SHA-256 $hidapiSha, but the pin .* says $wrong" "$work/mismatch.log" ||
    fail "the mismatch is not named: $(cat "$work/mismatch.log")"
[ ! -e "$checkout/build/windows/deps/build" ] || fail "something was built after the mismatch"

# ---- a version the archive does not have ----------------------------------------------------
checkout=$work/missing
scratch "$checkout" -e "/^ *\"hidapi /s/$hidapiVersion/$hidapiVersion+gone1/"
echo "deb file:/nonexistent/mirror/debian bookworm main" >"$checkout/etc-apt/sources.list"
status=0
SOURCE_DATE_EPOCH=1 CORVELLA_FIRMWARE_IMAGE="$root/resources/firmware.hex" CORVELLA_ALLOW_STAND_IN_FIRMWARE=1 \
    bash "$checkout/scripts/build-windows.sh" >"$work/missing.log" 2>&1 || status=$?
[ "$status" != 0 ] || fail "the build went on without the pinned version"
grep -q "hidapi $hidapiVersion+gone1 cannot be fetched from Debian's archive" "$work/missing.log" ||
    fail "the missing version is not named: $(cat "$work/missing.log")"

echo "windows.debian_sources passed"
