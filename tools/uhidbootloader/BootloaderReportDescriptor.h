#pragma once

#include <array>
#include <cstdint>

/** The bootloader's HID report descriptor, served by both transports (uhid and USB).

    One vendor-defined application collection with a 64-byte input report and a 64-byte
    output report. There is no Report ID item, so the reports are unnumbered: the host
    writes report number 0 in front of each output report, and input reports arrive
    without one. Its size is what it holds: the kernel reads every byte as items, and a
    std::array declared longer than its items would pad it with zero bytes.
*/
inline constexpr std::array<std::uint8_t, 25> bootloaderReportDescriptor {
    0x06, 0x00, 0xff,   // Usage Page (vendor defined 0xFF00)
    0x09, 0x01,         // Usage (1)
    0xa1, 0x01,         // Collection (Application)
    0x15, 0x00,         //   Logical Minimum (0)
    0x26, 0xff, 0x00,   //   Logical Maximum (255)
    0x75, 0x08,         //   Report Size (8 bits)
    0x95, 0x40,         //   Report Count (64)
    0x09, 0x01,         //   Usage (1)
    0x81, 0x02,         //   Input (Data, Variable, Absolute)
    0x09, 0x01,         //   Usage (1)
    0x91, 0x02,         //   Output (Data, Variable, Absolute)
    0xc0                // End Collection
};

static_assert (bootloaderReportDescriptor.back() == 0xc0, "the descriptor ends with its End Collection, not padding");
