#pragma once

/** The compressor in its firmware-update mode: how it shows on USB, and how the user puts it
    there from its front panel. Plain constants, so that the program, its command line, the
    tools and the tests all take them from here. */
namespace CompressorUpdateMode
{
    /** The bootloader's USB HID identity. */
    constexpr unsigned short vendorId = 0x04D8;
    constexpr unsigned short productId = 0xF045;

    /** The two front-panel steps without their verbs ("select", then "press"): the wizard
        starts a line with each verb, the command line writes both steps in one sentence. */
    constexpr const char* toSelect = "\"F/W UPDATE\" by turning SET knob";
    constexpr const char* toPress = "ENGAGE and SET knob simultaneously";
}
