#pragma once

/** The compressor in its firmware-update mode: how it shows on USB. Plain constants, so that
    the program, its command line, the tools and the tests all take them from here; how the user
    puts it there from its front panel is said in the texts (frontPanelSteps, cliNoBootloader). */
namespace CompressorUpdateMode
{
    /** The bootloader's USB HID identity. */
    constexpr unsigned short vendorId = 0x04D8;
    constexpr unsigned short productId = 0xF045;
}
