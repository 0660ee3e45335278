#pragma once

#include "VirtualBootloader.h"

#include <functional>
#include <optional>
#include <string>

/** How a front end of the virtual bootloader is set up: whether the device is there, its
    faults, the strings it reports, and where the report goes. */
struct VirtualDeviceSettings
{
    bool present = true;
    VirtualBootloaderFaults faults;
    std::string reportPath;       ///< empty: no report file
    std::string expectedHexPath;  ///< empty: the report does not compare the flash
    int openErrno = 0;            ///< hid_open* find the device but fail with this errno; 0: they open it
    bool writesFail = false;      ///< every hid_write fails: a handle opened without write access
    std::uint32_t blockWriteNth = 0;   ///< this write (1 = the first) blocks for blockWriteMs before it is taken
    std::uint32_t blockWriteMs = 0;

    /** The serial number and product string the HID layer hands over, code unit for code
        unit as a device could write them (unpaired surrogates, controls and all); unset: the
        front end's own. */
    std::optional<std::wstring> serialNumber, productName;
};

/** Far past the 126 of a real descriptor, for trying what the program does with more. */
constexpr std::size_t maxDeviceStringUnits = 8192;

/** A device string from a setting's text: characters from U+0020 to U+007E stand for
    themselves, except the backslash, which starts an escape: \\ a backslash, \xNN one code
    unit of that value (from 01 to FF), \uNNNN one code unit of that value as it is (a lone
    surrogate such as \uD800 included), \UNNNNNNNN a code point, one code unit where wchar_t
    has 32 bits (any value, so that one above U+10FFFF can be tried), a surrogate pair where it
    has 16 (up to 10FFFF). No zero: it would end the string. At most maxDeviceStringUnits code
    units. Returns false with the problem in error when the text cannot be used. */
[[nodiscard]] bool parseDeviceString (const std::string& text, std::wstring& value, std::string& error);

/** Reads the settings from named values, in practice the environment (the names are listed
    in README.md). lookup returns nullptr for a name that is not set; an empty value counts
    as not set. Returns false with the name and the problem in error when a value cannot be
    used; every other setting is still read. */
[[nodiscard]] bool readVirtualDeviceSettings (const std::function<const char* (const char*)>& lookup,
                                              VirtualDeviceSettings& settings, std::string& error);

/** The faults as the settings that make them, "VBOOT_NAME=value" separated by spaces (empty
    for a healthy device), so that a run can be repeated under the preloaded library. Read
    back with readVirtualDeviceSettings, it gives the same faults. */
[[nodiscard]] std::string formatFaultSettings (const VirtualBootloaderFaults& faults);
