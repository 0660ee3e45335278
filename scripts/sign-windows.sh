#!/usr/bin/env bash
# Signs Windows programs in place with Authenticode (SHA-256), using Debian's osslsigncode:
#
#   sign-windows.sh FILE...
#   sign-windows.sh --help   prints this text and does nothing else
#
# Environment:
#   CORVELLA_SIGN_PKCS12          the PKCS#12 file with the certificate (and its chain) and key
#   CORVELLA_SIGN_PASSWORD_FILE   a file holding that file's password; osslsigncode reads it
#                                 there (-readpass), so the password is on no command line
#   CORVELLA_SIGN_TIMESTAMP_URL   optional: an RFC 3161 timestamp server, so that the
#                                 signature stays valid after the certificate expires
#
# scripts/package-windows.sh runs it on the two programs, hidapi.dll, the uninstaller and the
# installer.
set -euo pipefail

die() { echo "sign-windows: $*" >&2; exit 1; }

case "${1:-}" in
    -h|--help) sed -n '2,/^set -euo pipefail$/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; exit 0 ;;
esac

[ $# -gt 0 ] || die "usage: sign-windows.sh FILE..."
[ -f "${CORVELLA_SIGN_PKCS12:-}" ] || die "CORVELLA_SIGN_PKCS12 does not name a PKCS#12 file"
[ -f "${CORVELLA_SIGN_PASSWORD_FILE:-}" ] || die "CORVELLA_SIGN_PASSWORD_FILE does not name a file"

timestamp=()
if [ -n "${CORVELLA_SIGN_TIMESTAMP_URL:-}" ]; then
    timestamp=(-ts "$CORVELLA_SIGN_TIMESTAMP_URL")
fi

for file in "$@"; do
    signed=$file.signing
    rm -f "$signed"
    if ! osslsigncode sign -pkcs12 "$CORVELLA_SIGN_PKCS12" -readpass "$CORVELLA_SIGN_PASSWORD_FILE" \
            -h sha256 -n "CV_FU_TCompressor" -i "https://corvella.example/cv-fu-tcompressor/" \
            "${timestamp[@]}" -in "$file" -out "$signed" >"$signed.log" 2>&1; then
        cat "$signed.log" >&2
        rm -f "$signed" "$signed.log"
        die "could not sign $file"
    fi
    rm -f "$signed.log"
    chmod --reference="$file" "$signed"
    mv "$signed" "$file"
    echo "sign-windows: signed $(basename "$file")"
done
