#pragma once

#include "VirtualBootloader.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/** Control of the virtual bootloaders that libhidapi_virtual's hidapi functions talk to,
    for tests that link the library in place of the real hidapi.

    At first use the device is set up from the environment (see README.md); reset replaces
    it. Every function is thread-safe; the handle counters are plain atomic reads.
*/
namespace VirtualHid
{
    /** Replaces the device with a fresh one (empty flash, zero counters) with these faults,
        present (enumerable and openable) or absent. Handles open at the time stay open and
        reach the new device; the open and close totals start again from zero, and opens
        are no longer refused (setOpenError 0). */
    void reset (const VirtualBootloaderFaults& faults = {}, bool present = true);

    /** Replaces every device with one fresh device per entry (at most 64), present, each with
        its own path, serial number ("0001", "0002"...), faults and flash, as VBOOT_DEVICES
        does. Otherwise as reset; the functions below without an index act on the first. */
    void resetDevices (const std::vector<VirtualBootloaderFaults>& faults);

    [[nodiscard]] std::size_t deviceCount();

    /** The path hid_enumerate gives the device at index. */
    [[nodiscard]] std::string devicePath (std::size_t index);

    /** Gives the device at index another path (until the next reset), as VBOOT_PATH does: a
        file that can be opened and locked, which a claim then locks. */
    void setDevicePath (std::size_t index, const std::string& path);

    /** Writes the report of the device at index to path at every hid_close and at exit, and
        that of each device it replaces at a plugging-in beside it (".plug<n>"), as
        VBOOT_REPORT does; a reset keeps it, as it keeps VBOOT_REPORT's. Empty: no report file. */
    void setDeviceReportPath (std::size_t index, const std::string& path);

    /** Gives the device at index this serial number and product string (until the next reset,
        which brings back its own), handed to the program code unit for code unit as a device
        could write them, as VBOOT_SERIAL and VBOOT_PRODUCT do. */
    void setDeviceStrings (std::size_t index, const std::wstring& serialNumber, const std::wstring& productName);

    /** Lets the device appear or disappear for hid_enumerate and hid_open*; open handles are
        not affected (setPlugged unplugs it as a whole). */
    void setPresent (bool present, std::size_t index = 0);

    /** Plugs the unit at index out or in, as a USB device at a port of its own. Unplugged, it
        is no longer listed or opened and every read and write on its handles fails, for good.
        Plugged in again, it is a new device at the same path: an empty flash, a new model and
        timing, its plugIns one more, its faults as before; the report of the device it
        replaces is written beside its own with ".plug<n>" appended. Nothing happens when it
        already is as asked. Its strings stay as set (setDeviceStrings), so set them before
        plugging it in. */
    void setPlugged (std::size_t index, bool plugged);

    /** Whether the unit at index is plugged in: listed, and not unplugged by a fault. */
    [[nodiscard]] bool isPlugged (std::size_t index);

    /** How many times the unit at index has been plugged in since the last reset, its first
        time included (0 for one that started absent and has not come). */
    [[nodiscard]] std::uint32_t plugIns (std::size_t index);

    /** Follows the control file at path from now on, as VBOOT_CONTROL does (README.md): it
        is applied at once and looked at again at every hid_enumerate, hid_open*, hid_read*
        and hid_write. An empty path stops following it; the units stay as they are. A reset
        applies the file afresh to the new devices. */
    void setControlFile (const std::string& path);

    /** Why the control file's last text could not be used (the units stay as they were);
        empty when it could. */
    [[nodiscard]] std::string controlError();

    /** From now on hid_open and hid_open_path find the device but fail, leaving this errno
        (EACCES for a user without access to the node, EBUSY...); 0 lets them open it again.
        Open handles are not affected. */
    void setOpenError (int errorNumber);

    /** Unplugs the device now: from here on reads and writes on it fail. */
    void unplug (std::size_t index = 0);

    /** Plugs the first device out and in again, as a new one with these faults (an empty
        flash): handles opened before stay dead, as on a new device node; new opens reach the
        new device. */
    void replug (const VirtualBootloaderFaults& faults = {});

    /** From now on every hid_write fails, as on a handle opened without write access. */
    void setWritesFail (bool fail);

    /** The nth hid_write call after the last reset (1 = the first) is held for ms before it
        is taken, without locking the device; 0 switches it off. */
    void holdWrite (std::uint32_t nth, std::uint32_t ms);

    /** hid_write calls since the last reset, held and failed ones included. */
    [[nodiscard]] std::uint32_t writeCalls();

    /** Runs fn on the device under the library's lock. fn must not call hidapi. */
    void withDevice (const std::function<void (VirtualBootloader&)>& fn, std::size_t index = 0);

    /** How promptly the host has dealt with the device since the last reset, in real time,
        as the report gives it (README.md). */
    struct HostTiming
    {
        std::int64_t writeSpanUs = 0;              ///< from the first write to the last
        std::uint32_t medianWriteIntervalUs = 0;   ///< between two writes
        std::uint32_t medianReadDelayUs = 0;       ///< from a report becoming readable to its read
        double meanReadDelayUs = 0;
    };

    [[nodiscard]] HostTiming hostTiming();

    /** Copies taken under the lock. */
    [[nodiscard]] VirtualBootloaderStats stats (std::size_t index = 0);
    [[nodiscard]] FlashMap flash (std::size_t index = 0);

    /** Handles open at once on the device at index since the last reset. */
    [[nodiscard]] int mostOpenAtOnce (std::size_t index);

    [[nodiscard]] int openHandles() noexcept;       ///< handles open now, on every device
    [[nodiscard]] int mostOpenAtOnce() noexcept;    ///< on every device together, since the last reset
    [[nodiscard]] std::uint32_t totalOpens() noexcept;
    [[nodiscard]] std::uint32_t totalCloses() noexcept;
    [[nodiscard]] std::uint32_t refusedOpens() noexcept;   ///< opens failed by setOpenError, since the last reset
    [[nodiscard]] int liveEnumerations() noexcept;  ///< lists from hid_enumerate not yet freed

    /** Writes the report (as at hid_close) to path. Returns false when it cannot be written. */
    [[nodiscard]] bool writeReport (const std::string& path);
}
