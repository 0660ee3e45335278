/*
 * Checks the text report on a virtual bootloader's state and the loading of the images it is
 * compared with. The report tests bring a device to a known state by writing raw output reports at
 * time 0, or leave it untouched, then pass it to formatDeviceReport with an expected image. They
 * search the result for single lines or parts of them, so the order of lines and any further ones
 * do not matter. The last test writes small HEX files and checks that sharedExpectedImage hands
 * out the same object for the same path.
 */
#include "DeviceReport.h"
#include "TestFrames.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

TEST (DeviceReport, SaysWhetherTheFlashMatchesTheImage)
{
    VirtualBootloader device;
    const std::uint8_t eraseReport[] { 0x00, 0x01, 0x02, 0x42, 0x20, 0x04 };
    ASSERT_EQ (device.write (eraseReport, sizeof (eraseReport), 0), 6);

    ExpectedImage empty;
    // An image that is given but empty is a real expectation and is compared. With given left
    // false the answer would be "unknown" instead.
    empty.given = true;
    ExpectedImage other = empty;
    other.flash = { { 0x1D009180, 0xAB } };
    // Loading a missing file still returns an image; its problem then appears in the report as a
    // mismatch with the reason, not as "unknown".
    ExpectedImage unreadable = loadExpectedImage ("/nonexistent/image.hex");

    // A null detail requires that no flashDifference line is present at all.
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

        if (c.detail != nullptr)
            EXPECT_NE (text.find (c.detail), std::string::npos) << text;
        else
            EXPECT_EQ (text.find ("flashDifference="), std::string::npos) << text;
    }
}

TEST (DeviceReport, NamesTheFaultsAndCountsWhatTheyDid)
{
    VirtualBootloaderFaults faults;
    // Writes are numbered from 1, so the first of the two erase reports below is lost and the
    // second is carried out slowly. That gives one lost write and one slow command.
    faults.lostWrites = { 1 };
    faults.eraseMs = 6000;
    VirtualBootloader device (faults);
    const std::uint8_t eraseReport[] { 0x00, 0x01, 0x02, 0x42, 0x20, 0x04 };
    // A lost write still returns its full length, so the sender cannot tell it from one that
    // arrived.
    ASSERT_EQ (device.write (eraseReport, sizeof (eraseReport), 0), 6);
    ASSERT_EQ (device.write (eraseReport, sizeof (eraseReport), 0), 6);

    const auto text = formatDeviceReport (device, true, DeviceHandleCounts {}, ExpectedImage {});

    // The faults appear as the settings that would produce them. lostWhileBusy stays 0 because the
    // write was lost by its number, not because the device was busy.
    for (const auto* line : { "faults=VBOOT_ERASE_MS=6000 VBOOT_LOSE_WRITES=1\n", "writesLost=1\n", "slowCommands=1\n",
                              "lostWhileBusy=0\n", "erasesAfterFirstProgram=0\n", "duplicatesUnanswered=0\n" })
        EXPECT_NE (text.find (line), std::string::npos) << line << "in\n" << text;

    EXPECT_NE (formatDeviceReport (VirtualBootloader(), true, {}, {}).find ("faults=none\n"), std::string::npos);
}

// A programmed device against images like its flash and not: only the equal one matches, and
// the others are told where they first differ.
TEST (DeviceReport, ComparesAProgrammedFlashByteForByte)
{
    VirtualBootloader device;
    // Four bytes from 0xFE to 0x101, so the data runs across 0x100. One of them is zero, which
    // must count as a programmed byte.
    const auto record = TestFrames::record (0x00, 0x00FE, { 0x11, 0x00, 0x33, 0x44 });
    const auto report = TestFrames::outputReport (TestFrames::programMessage ({ record }));
    ASSERT_EQ (device.write (report.data(), report.size(), 0), (int) report.size());
    ASSERT_EQ (device.getFlash().size(), 4u);

    const auto image = [] (FlashMap flash) { ExpectedImage e; e.given = true; e.flash = std::move (flash); return e; };
    const FlashMap same { { 0xFE, 0x11 }, { 0xFF, 0x00 }, { 0x100, 0x33 }, { 0x101, 0x44 } };
    // Each copy differs from the flash in one place. The added byte is zero, to show that an
    // address missing from the device is a difference whatever value the image has there.
    auto otherValue = same, lacking = same, extra = same;
    otherValue[0xFF] = 0x01;
    lacking.erase (0x101);
    extra[0x102] = 0x00;

    struct Case { const char* name; ExpectedImage image; const char* difference; };
    const Case cases[] {
        { "the same bytes", image (same), nullptr },
        { "one value unlike", image (otherValue), "flashDifference=at 0x000000FF device holds 0x00, image 0x01" },
        { "a byte fewer in the image", image (lacking), "flashDifference=device has extra byte at 0x00000101" },
        { "a zero more in the image", image (extra), "flashDifference=device lacks 0x00000102" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto text = formatDeviceReport (device, true, DeviceHandleCounts {}, c.image);

        EXPECT_NE (text.find (c.difference == nullptr ? "flashMatchesImage=yes\n" : "flashMatchesImage=no\n"), std::string::npos) << text;

        if (c.difference != nullptr)
        {
            EXPECT_NE (text.find (c.difference), std::string::npos) << text;
        }
    }
}

// Every device that compares with one file shares one copy of its image; another file is
// another image.
TEST (DeviceReport, ReadsEachExpectedImageOnce)
{
    // The process id keeps test processes that run at the same time from using each other's files.
    const auto base = testing::TempDir() + "vboot-expected-" + std::to_string (getpid());
    const std::string first = base + "-1.hex", second = base + "-2.hex";
    // The unnamed stream is destroyed at the end of the statement, which closes the file before it
    // is read below. The record holds one byte, 0x11, at address 0; its checksum 0xEE brings the
    // sum 01 + 00 + 00 + 00 + 11 to zero modulo 256.
    std::ofstream (first) << ":0100000011EE\n:00000001FF\n";
    std::ofstream (second) << ":0100000022DD\n:00000001FF\n";

    const auto a = sharedExpectedImage (first);
    const auto b = sharedExpectedImage (second);
    ASSERT_TRUE (a->problem.empty()) << a->problem;
    ASSERT_TRUE (b->problem.empty()) << b->problem;

    EXPECT_EQ (a->flash, (FlashMap { { 0, 0x11 } }));
    EXPECT_EQ (b->flash, (FlashMap { { 0, 0x22 } }));
    // Compares the pointers, not the contents: an equal image loaded afresh would fail here.
    EXPECT_EQ (sharedExpectedImage (first), a) << "read a second time";

    std::remove (first.c_str());
    std::remove (second.c_str());
}
