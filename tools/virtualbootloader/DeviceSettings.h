#pragma once

#include "VirtualBootloader.h"

#include <functional>
#include <string>

/** How a front end of the virtual bootloader is set up: whether the device is there, its
    faults, and where the report goes. */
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
};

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
