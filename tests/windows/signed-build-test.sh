#!/usr/bin/env bash
# A signed build, with a throwaway certificate made here: the packaging step of the build
# (scripts/package-windows.sh) is run again on the program the build linked, with the
# signing settings a maker gives scripts/build-windows.sh. The program, hidapi.dll, the
# installer and the uninstaller it installs must each carry a signature that osslsigncode
# verifies against that certificate (and not against another one), and the password must
# appear neither on osslsigncode's command line nor in the build's output.
#
# Environment: PROGRAM and HIDAPI_DLL (as linked), LICENCES, VERSION, STRIP, MAKENSIS,
# WINEPREFIX (made by wine-prefix.sh), WORK. Runs on a display of its own.
set -euo pipefail

test_name=windows.signed_build
# shellcheck source=wine-common.sh
source "$(dirname "$0")/wine-common.sh"
for v in PROGRAM HIDAPI_DLL LICENCES VERSION STRIP MAKENSIS WINEPREFIX WORK; do
    [ -n "${!v:-}" ] || fail "$v is not set"
done
DIST=unused INSTALLER=unused
# shellcheck source=installer-common.sh
source "$(dirname "$0")/installer-common.sh"
trap stopWine EXIT
root=$(cd "$(dirname "$0")/../.." && pwd)

work=$WORK/signed-build
rm -rf "$work"
mkdir -p "$work/keys" "$work/bin"
keys=$work/keys

certificate() {   # $1: name; a self-signed code-signing certificate and its key
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$1/O=Corvella test" \
        -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
        -keyout "$keys/$1.key" -out "$keys/$1.pem" 2>"$keys/$1.log" || fail "openssl could not make a certificate: $(cat "$keys/$1.log")"
}
certificate "Corvella test signing"
certificate "Someone else"
password=$(openssl rand -hex 16)
printf '%s\n' "$password" >"$keys/password"
openssl pkcs12 -export -inkey "$keys/Corvella test signing.key" -in "$keys/Corvella test signing.pem" \
    -passout "file:$keys/password" -out "$keys/signing.p12" || fail "openssl could not write the PKCS#12 file"

# osslsigncode as the build finds it, writing down each command line it was given.
real=$(command -v osslsigncode) || fail "no osslsigncode"
cat >"$work/bin/osslsigncode" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$work/osslsigncode-calls.txt"
exec "$real" "\$@"
EOF
chmod +x "$work/bin/osslsigncode"

out=$work/out
PATH="$work/bin:$PATH" CORVELLA_SIGN_PKCS12="$keys/signing.p12" CORVELLA_SIGN_PASSWORD_FILE="$keys/password" \
    bash "$root/scripts/package-windows.sh" "$PROGRAM" "$HIDAPI_DLL" "$LICENCES" "$out" >"$work/build.log" 2>&1 ||
    fail "the signed packaging failed: $(tail -20 "$work/build.log")"

! grep -qF "$password" "$work/build.log" || fail "the password is in the build's output"
! grep -qF "$password" "$work/osslsigncode-calls.txt" || fail "the password is on osslsigncode's command line"
signings=$(grep -c '^sign .*-readpass ' "$work/osslsigncode-calls.txt" || true)
[ "$signings" = 5 ] || fail "osslsigncode signed $signings files, not 5 (two exes, DLL, uninstaller, installer): $(cat "$work/osslsigncode-calls.txt")"
grep -q 'NOT signed' "$work/build.log" && fail "the signed build says it is not signed"

verify() {   # FILE CERTIFICATE: osslsigncode's verdict
    "$real" verify -in "$1" -CAfile "$2" >"$work/verify.log" 2>&1
}
installer=$out/CV_FU_TCompressor-$VERSION-setup.exe
for file in "$out/dist/CV_FU_TCompressor.exe" "$out/dist/CV_FU_TCompressor-cli.exe" "$out/dist/hidapi.dll" "$installer"; do
    verify "$file" "$keys/Corvella test signing.pem" || fail "$(basename "$file") does not verify: $(cat "$work/verify.log")"
    grep -q 'CN=Corvella test signing' "$work/verify.log" || fail "$(basename "$file") is not signed by the test certificate: $(cat "$work/verify.log")"
done
verify "$out/dist/CV_FU_TCompressor.exe" "$keys/Someone else.pem" &&
    fail "the program verifies against a certificate that did not sign it"

# The uninstaller exists only inside the installer: installed, it must be signed too, and
# the signed installer must still install and uninstall.
INSTALLER=$installer
forgetInstalls
folder='C:\Signed\CVFU'
runInstaller "$work/install.log" /S "/D=$folder"
[ "$status" = 0 ] || fail "the signed installer failed with status $status: $(cat "$work/install.log")"
dir=$(unixPath "$folder")
verify "$dir/Uninstall.exe" "$keys/Corvella test signing.pem" || fail "the installed uninstaller does not verify: $(cat "$work/verify.log")"
cmp -s "$out/dist/CV_FU_TCompressor.exe" "$dir/CV_FU_TCompressor.exe" || fail "the installed program is not the signed one"
uninstall "$folder"
[ ! -e "$dir" ] || fail "the signed uninstaller left $(cd "$drive" && find Signed | head -5)"
rm -rf "$drive/Signed"
expectNoRecord

echo "$test_name passed"
