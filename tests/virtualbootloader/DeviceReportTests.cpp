/*
 * Writes erase commands to a virtual bootloader, formats its report as text and searches that text
 * for whole "key=value" lines. One test varies the expected image and keeps the device the same;
 * the other keeps no image and gives the device faults whose effects show up in the counters.
 */
#include "DeviceReport.h"

#include <gtest/gtest.h>

#include <string>

TEST (DeviceReport, SaysWhetherTheFlashMatchesTheImage)
{
    VirtualBootloader device;
    const std::uint8_t eraseReport[] { 0x00, 0x01, 0x02, 0x42, 0x20, 0x04 };
    // The write returns the full six bytes when taken; the assertion stops the test early, since
    // the commands.erase=1 check below depends on it.
    ASSERT_EQ (device.write (eraseReport, sizeof (eraseReport), 0), 6);

    // An image that is given but holds no bytes equals the flash of a device that was only erased,
    // whereas a default ExpectedImage counts as not given and yields "unknown".
    ExpectedImage empty;
    empty.given = true;
    ExpectedImage other = empty;
    other.flash = { { 0x1D009180, 0xAB } };
    ExpectedImage unreadable = loadExpectedImage ("/nonexistent/image.hex");

    struct Case { const char* name; ExpectedImage image; const char* match; const char* detail; };
    const Case cases[] = {
        { "no image given", ExpectedImage {}, "flashMatchesImage=unknown\n", nullptr },
        { "equal (both empty)", empty, "flashMatchesImage=yes\n", nullptr },
        { "device lacks data", other, "flashMatchesImage=no\n", "flashDifference=device lacks 0x1D009180" },
        { "image unreadable", unreadable, "flashMatchesImage=no\n", "flashDifference=cannot read /nonexistent/image.hex" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto text = formatDeviceReport (device, true, DeviceHandleCounts {}, c.image);

        EXPECT_NE (text.find (c.match), std::string::npos) << text;
        EXPECT_NE (text.find ("commands.erase=1\n"), std::string::npos) << text;

        // Without a detail the flashDifference key must be missing altogether, not just empty.
        if (c.detail != nullptr)
            EXPECT_NE (text.find (c.detail), std::string::npos) << text;
        else
            EXPECT_EQ (text.find ("flashDifference="), std::string::npos) << text;
    }
}

TEST (DeviceReport, NamesTheFaultsAndCountsWhatTheyDid)
{
    VirtualBootloaderFaults faults;
    // Write 1 is lost although the call still returns 6, so only the second erase reaches the
    // device and is slowed: writesLost=1 and slowCommands=1. The device was idle at write 1, hence
    // lostWhileBusy=0.
    faults.lostWrites = { 1 };
    faults.eraseMs = 6000;
    VirtualBootloader device (faults);
    const std::uint8_t eraseReport[] { 0x00, 0x01, 0x02, 0x42, 0x20, 0x04 };
    ASSERT_EQ (device.write (eraseReport, sizeof (eraseReport), 0), 6);
    ASSERT_EQ (device.write (eraseReport, sizeof (eraseReport), 0), 6);

    const auto text = formatDeviceReport (device, true, DeviceHandleCounts {}, ExpectedImage {});

    // The faults line has its own order: the erase time comes first although lostWrites was set
    // first.
    for (const auto* line : { "faults=VBOOT_ERASE_MS=6000 VBOOT_LOSE_WRITES=1\n", "writesLost=1\n", "slowCommands=1\n",
                              "lostWhileBusy=0\n", "erasesAfterFirstProgram=0\n", "duplicatesUnanswered=0\n" })
        EXPECT_NE (text.find (line), std::string::npos) << line << "in\n" << text;

    EXPECT_NE (formatDeviceReport (VirtualBootloader(), true, {}, {}).find ("faults=none\n"), std::string::npos);
}
