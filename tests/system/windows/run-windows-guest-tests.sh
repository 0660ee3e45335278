#!/usr/bin/env bash
# The real device path test of the Windows program: the exe and the real hidapi.dll as they
# ship, under Wine in the test guest, against the bootloader as a real kernel HID device,
# through Wine's HID stack (its hidraw backend). Prepares what the guest needs and hands over
# to ../run-guest-tests.sh, which boots the guest and judges the results. See
# tests/system/README.md.
#
#   run-windows-guest-tests.sh --dist DIR --standin DLL --repaint EXE --daemon BIN --probe BIN
#                              --image HEX --work DIR [--scenarios update,absent,silent,usb-update,usb-busy-erase,usb-silent,
#                                                                   usb-unplug,usb-arrives,usb-late,usb-station]
#                              [--timeout SECONDS]
#
# Exit code: 0 all checks passed, 1 a check failed, 77 it cannot run here (skipped).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../windows/error-trap.sh
source "$here/../../windows/error-trap.sh"
reportUncheckedFailures system_windows_real_hid
dist="" standin="" repaint="" daemon="" probe="" image="" work=""
scenarios=update,absent,silent,usb-update,usb-busy-erase,usb-silent,usb-unplug,usb-arrives,usb-late,usb-station
guestTimeout=3000

while [ $# -gt 0 ]; do
    case $1 in
        --dist)      dist=$2 ;;
        --standin)   standin=$2 ;;
        --repaint)   repaint=$2 ;;
        --daemon)    daemon=$2 ;;
        --probe)     probe=$2 ;;
        --image)     image=$2 ;;
        --work)      work=$2 ;;
        --scenarios) scenarios=$2 ;;
        --timeout)   guestTimeout=$2 ;;
        *) echo "run-windows-guest-tests.sh: unknown option $1" >&2; exit 2 ;;
    esac
    shift 2
done

for f in "$dist/CV_FU_TCompressor.exe" "$dist/CV_FU_TCompressor-cli.exe" "$dist/hidapi.dll" "$standin" "$repaint" "$probe" "$image"; do
    [ -f "$f" ] || { echo "run-windows-guest-tests.sh: missing file '$f'" >&2; exit 2; }
done
[ -n "$work" ] || { echo "run-windows-guest-tests.sh: --work is required" >&2; exit 2; }
# The device comes from the host build tree, where scripts/build-windows.sh builds it: one
# missing is a fault of the build, never a reason to skip.
[ -x "$daemon" ] || { echo "run-windows-guest-tests.sh: no uhid_bootloader in the host build tree ($daemon): run scripts/build-windows.sh again, which builds it there" >&2; exit 2; }

rm -rf "$work"
stage=$work/windows
mkdir -p "$stage/program"

# --- The programs as they ship, and beside them the test's cfgmgr32.dll ----------------------

cp "$dist/CV_FU_TCompressor.exe" "$dist/CV_FU_TCompressor-cli.exe" "$dist/hidapi.dll" "$stage/program/"
cp "$standin" "$stage/program/cfgmgr32.dll"
cp "$repaint" "$stage/wine_repaint.exe"
for f in CV_FU_TCompressor.exe CV_FU_TCompressor-cli.exe hidapi.dll; do
    cmp -s "$dist/$f" "$stage/program/$f" || { echo "FAIL: the copy of $f differs from the one that ships"; exit 1; }
done

# --- The Wine prefix --------------------------------------------------------------------------
# Made here, where Wine runs at full speed, and unpacked in the guest. Its settings:
# - the test's cfgmgr32.dll before Wine's own (it is found beside the program);
# - the HID bus driver with its hidraw backend, told of devices that come and go by the
#   guest's udev daemon (DisableUdevd 0, Wine's default; without a daemon it never saw a
#   device plugged in again), without SDL (which would take the place of the hidraw backend)
#   and without evdev devices.

prefix=$work/prefix
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -k 2> /dev/null || true
wineboot --init > "$work/wineboot.log" 2>&1 || { echo "FAIL: wineboot could not make the prefix $prefix"; exit 1; }
bus='HKLM\System\CurrentControlSet\Services\winebus'
for setting in "$bus:DisableHidraw:0" "$bus:DisableUdevd:0" "$bus:Enable SDL:0" "$bus:DisableInput:1"; do
    IFS=: read -r key name data <<< "$setting"
    wine reg add "$key" /v "$name" /t REG_DWORD /d "$data" /f > /dev/null 2>&1 \
        || { echo "FAIL: cannot set $key\\$name"; exit 1; }
done
wine reg add 'HKCU\Software\Wine\DllOverrides' /v cfgmgr32 /t REG_SZ /d native,builtin /f > /dev/null 2>&1 \
    || { echo "FAIL: cannot set the override of cfgmgr32"; exit 1; }
wineserver -w

# The prefix's system files are copies of Wine's own DLLs (700 MB); in the guest, links to
# the host's, which it shares, do as well and leave the prefix at about 15 MB.
wineLib=$(dirname "$(find /usr/lib -path '*/wine/x86_64-windows/kernel32.dll' | head -1)")
[ -d "$wineLib" ] || { echo "FAIL: Wine's own DLLs were not found under /usr/lib"; exit 1; }
while IFS= read -r -d '' file; do
    original=$wineLib/$(basename "$file")
    if [ -f "$original" ] && cmp -s "$file" "$original"; then
        ln -sf "$original" "$file"
    fi
done < <(find "$prefix/drive_c" -type f -size +16k -print0)
tar -cf "$stage/prefix.tar" -C "$prefix" .
echo "Wine prefix for the guest: $(du -h "$stage/prefix.tar" | cut -f1)"

# --- The guest --------------------------------------------------------------------------------

status=0
bash "$here/../run-guest-tests.sh" \
    --program "$stage/program/CV_FU_TCompressor.exe" \
    --daemon "$daemon" --probe "$probe" --image "$image" \
    --guest-script "$here/guest-windows-scenarios.sh" --stage "$stage" \
    --scenarios "$scenarios" --timeout "$guestTimeout" \
    --work "$work/guest" || status=$?

# Starts of the program that died before its window appeared, and were made again (see
# guest-windows-scenarios.sh): not a failure of the device path, but worth seeing.
for result in "$work"/guest/out/*/result.txt; do
    [ -f "$result" ] || continue
    died=$(sed -n 's/^startsDiedBeforeWindow=//p' "$result" | tail -1)
    [ "${died:-0}" = 0 ] || echo "Note: in $(basename "$(dirname "$result")"), $died start(s) of the program died before its window appeared (see its program.log)"
done
# A program that did not end when it should have: what it was doing then.
for stuck in "$work"/guest/out/*/stuck-*.txt; do
    [ -f "$stuck" ] || continue
    echo "In $(basename "$(dirname "$stuck")"), $(basename "$stuck" .txt):"
    sed 's/^/  /' "$stuck"
done
exit $status
