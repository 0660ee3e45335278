#pragma once

#include <string>

/** Why the bootloader could not be opened: not there at all, there but refused, or held by
    this program already. The user can do something different about each, so the wizard tells
    them apart. Neither hidapi backend can tell that some other program holds the device, so
    that has no reason of its own and comes as otherError or not at all; only a holder that
    is this program, another copy or an earlier update in this one, is told, by its claim. */
struct DeviceOpenFailure
{
    enum class Reason
    {
        notFound,       ///< no bootloader to open (or it went away before the open)
        accessDenied,   ///< found, but this user may not open it
        claimed,        ///< another copy of this program is updating it
        otherError      ///< found, but the open failed for another reason, or cannot be written to
    };

    Reason reason = Reason::notFound;
    int errorNumber = 0;   ///< the system's error number (errno) of the failed open; 0 when none
    std::string detail;    ///< what the HID library said, when it said something

    /** The device found but not opened, as listed (serial cleaned); empty when none was. */
    std::string devicePath {}, serialNumber {};
};
