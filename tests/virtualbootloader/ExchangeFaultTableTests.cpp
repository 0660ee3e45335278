// The command exchange against the virtual bootloader for the fault combinations that can
// make an updater claim success for a device without the whole image: replies that come
// after their resend, erases slower than the resend delay, frames lost on their way to the
// device, devices that answer only one of two identical writes, and images whose record
// pairs do not fit one report. One millisecond per pass, so every delay is met exactly.

#include "BinaryData.h"
#include "EmbeddedImageFlash.h"
#include "DeviceSettings.h"
#include "ExchangeRun.h"
#include "FirmwareImageCheck.h"
#include "SoakSchedule.h"
#include "TestFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>

namespace
{
    VirtualBootloaderFaults faultsWith (const std::function<void (VirtualBootloaderFaults&)>& change)
    {
        VirtualBootloaderFaults f;
        change (f);
        return f;
    }

    std::string joined (const std::vector<std::string>& lines)
    {
        std::string text;
        for (const auto& line : lines)
            text += "\n  " + line;
        return text;
    }

    /** The bytes of each record line of an Intel HEX text. */
    std::vector<TestFrames::Bytes> recordsOf (const std::string& image)
    {
        std::vector<TestFrames::Bytes> records;
        std::istringstream lines (image);

        for (std::string line; std::getline (lines, line);)
        {
            if (! line.empty() && line.back() == '\r')
                line.pop_back();

            TestFrames::Bytes bytes;
            for (std::size_t i = 1; i + 1 < line.size(); i += 2)
                bytes.push_back (static_cast<std::uint8_t> (std::stoul (line.substr (i, 2), nullptr, 16)));

            records.push_back (bytes);
        }

        return records;
    }
}

TEST (ExchangeFaultTable, NeverUpToDateWithoutTheWholeImage)
{
    using Stat = std::uint32_t VirtualBootloaderStats::*;

    struct Row
    {
        const char* name;
        VirtualBootloaderFaults faults;
        ExchangeOutcome outcome;
        bool flashEqual;
        Stat faultFired;      // a counter the fault must have moved, so the row is not vacuous
    };

    // The row about program 2 needs the image's second pair to be a data record and then an
    // extended address record that changes the address.
    const auto records = recordsOf (std::string (BinaryData::firmware_hex, static_cast<std::size_t> (BinaryData::firmware_hexSize)));
    ASSERT_GE (records.size(), 4u);
    ASSERT_EQ (records[2][3], 0x00) << "line 3 is not a data record";
    ASSERT_EQ (records[3][3], 0x04) << "line 4 is not an extended address record";
    ASSERT_NE (records[3], records[1]) << "line 4 does not change the address set by line 2";

    const Row rows[] = {
        { "first check answered after 250 ms (resend queued), program frame 1900 lost on its way",
          faultsWith ([] (auto& f) { f.slowCommands = { { 1, 1, 250 } }; f.lostWrites = { 1900 }; }),
          ExchangeOutcome::upToDate, true, &VirtualBootloaderStats::writesLost },
        { "first check answered after 250 ms (resend lost while busy), program frame 1900 lost on its way",
          faultsWith ([] (auto& f) { f.slowCommands = { { 1, 1, 250 } }; f.whileBusy = WhileBusy::lose; f.lostWrites = { 1900 }; }),
          ExchangeOutcome::upToDate, true, &VirtualBootloaderStats::lostWhileBusy },
        { "erase takes 6 s, its resend queued",
          faultsWith ([] (auto& f) { f.eraseMs = 6000; }),
          ExchangeOutcome::upToDate, true, &VirtualBootloaderStats::slowCommands },
        { "erase takes 6 s, its resend lost while busy",
          faultsWith ([] (auto& f) { f.eraseMs = 6000; f.whileBusy = WhileBusy::lose; }),
          ExchangeOutcome::upToDate, true, &VirtualBootloaderStats::lostWhileBusy },
        { "erase takes 11 s, longer than all three tries; the resends queued",
          faultsWith ([] (auto& f) { f.eraseMs = 11000; }),
          ExchangeOutcome::upToDate, true, &VirtualBootloaderStats::slowCommands },
        // Its reply comes after the erase has been given up on; the queued resends keep the
        // device busy, so the replies to the first program's resends come late too.
        { "erase takes 11 s, the resends queued, program frame 1900 lost on its way",
          faultsWith ([] (auto& f) { f.eraseMs = 11000; f.lostWrites = { 1900 }; }),
          ExchangeOutcome::upToDate, true, &VirtualBootloaderStats::writesLost },
        { "program 1000 answered after 5.2 s, its resend queued",
          faultsWith ([] (auto& f) { f.slowCommands = { { 3, 1000, 5200 } }; }),
          ExchangeOutcome::upToDate, true, &VirtualBootloaderStats::slowCommands },
        { "program 1000 answered after 5.2 s, its resend lost while busy",
          faultsWith ([] (auto& f) { f.slowCommands = { { 3, 1000, 5200 } }; f.whileBusy = WhileBusy::lose; }),
          ExchangeOutcome::upToDate, true, &VirtualBootloaderStats::lostWhileBusy },
        // The second pair of the image is a data record and then an address record; the device
        // keeps the address across commands, so carrying out that command again stores its
        // data under the next address.
        { "program 2 (data, then an address record) answered after 5.2 s, its resend queued",
          faultsWith ([] (auto& f) { f.slowCommands = { { 3, 2, 5200 } }; }),
          ExchangeOutcome::upToDate, true, &VirtualBootloaderStats::slowCommands },
        { "first check after 250 ms, the repeated check ignored",
          faultsWith ([] (auto& f) { f.slowCommands = { { 1, 1, 250 } }; f.duplicates = DuplicateWrite::ignore; }),
          ExchangeOutcome::upToDate, true, &VirtualBootloaderStats::duplicatesUnanswered },
        { "program 1000 after 5.2 s, the repeat stored again without a reply",
          faultsWith ([] (auto& f) { f.slowCommands = { { 3, 1000, 5200 } }; f.duplicates = DuplicateWrite::redo; }),
          ExchangeOutcome::upToDate, true, &VirtualBootloaderStats::duplicatesUnanswered },
        { "erase after 6 s, the repeated erase ignored",
          faultsWith ([] (auto& f) { f.eraseMs = 6000; f.duplicates = DuplicateWrite::ignore; }),
          ExchangeOutcome::upToDate, true, &VirtualBootloaderStats::duplicatesUnanswered },
        { "the device check lost on its way",
          faultsWith ([] (auto& f) { f.lostWrites = { 1 }; }),
          ExchangeOutcome::upToDate, true, &VirtualBootloaderStats::writesLost },
        { "the erase lost on its way",
          faultsWith ([] (auto& f) { f.lostWrites = { 2 }; }),
          ExchangeOutcome::upToDate, true, &VirtualBootloaderStats::writesLost },
        { "a program frame lost on its way",
          faultsWith ([] (auto& f) { f.lostWrites = { 500 }; }),
          ExchangeOutcome::upToDate, true, &VirtualBootloaderStats::writesLost },
        { "one program frame lost on its way three times",
          faultsWith ([] (auto& f) { f.lostWrites = { 500, 501, 502 }; }),
          ExchangeOutcome::noResponse, false, &VirtualBootloaderStats::writesLost },
        { "wrong identity, answered after its resend",
          faultsWith ([] (auto& f) { f.identity = { 4, 2 }; f.slowCommands = { { 1, 1, 250 } }; }),
          ExchangeOutcome::wrongDevice, false, &VirtualBootloaderStats::slowCommands },
        // A reply that is waiting when the next command is written must not count for it.
        { "program reply 500 sent twice at once, program frame 501 lost on its way",
          faultsWith ([] (auto& f) { f.repeatedReplies = { { 502, 0 } }; f.lostWrites = { 503 }; }),
          ExchangeOutcome::upToDate, true, &VirtualBootloaderStats::repliesRepeated },
        { "program reply 500 sent twice 1 ms apart, program frame 501 lost on its way",
          faultsWith ([] (auto& f) { f.repeatedReplies = { { 502, 1 } }; f.lostWrites = { 503 }; }),
          ExchangeOutcome::upToDate, true, &VirtualBootloaderStats::repliesRepeated },
        // The last write of a command gets its whole retry delay: 30 checks 200 ms apart end
        // 6 s after the first, 3 program commands 5 s apart 15 s after the first.
        { "first check answered 5.99 s after it was first written, before the last try's delay ends",
          faultsWith ([] (auto& f) { f.slowCommands = { { 1, 1, 5990 } }; }),
          ExchangeOutcome::upToDate, true, &VirtualBootloaderStats::slowCommands },
        { "first check answered 6.1 s after it was first written, after no response was shown",
          faultsWith ([] (auto& f) { f.slowCommands = { { 1, 1, 6100 } }; }),
          ExchangeOutcome::upToDate, true, &VirtualBootloaderStats::slowCommands },
        { "program 1000 answered 14.99 s after it was first written, before the last try's delay ends",
          faultsWith ([] (auto& f) { f.slowCommands = { { 3, 1000, 14990 } }; }),
          ExchangeOutcome::upToDate, true, &VirtualBootloaderStats::slowCommands },
        { "program 1000 answered 15.1 s after it was first written, after no response was shown",
          faultsWith ([] (auto& f) { f.slowCommands = { { 3, 1000, 15100 } }; f.whileBusy = WhileBusy::lose; }),
          ExchangeOutcome::upToDate, true, &VirtualBootloaderStats::lostWhileBusy },
        { "all at once",
          faultsWith ([] (auto& f)
          {
              f.slowCommands = { { 1, 1, 250 }, { 3, 700, 5300 }, { 0, 2000, 300 } };
              f.eraseMs = 6000; f.lostWrites = { 1500, 2500 }; f.duplicates = DuplicateWrite::redo;
              f.latencyMs = 2; f.dropEvery = 997; f.splitReadSize = 9; f.noiseBytes = 5;
          }),
          ExchangeOutcome::upToDate, true, &VirtualBootloaderStats::duplicatesUnanswered },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (std::string (row.name) + " [" + formatFaultSettings (row.faults) + "]");

        const auto result = runExchange (BinaryData::firmware_hex, static_cast<std::size_t> (BinaryData::firmware_hexSize),
                                         embeddedImageFlash(), row.faults);

        EXPECT_EQ (describeOutcome (result.outcome), std::string (describeOutcome (row.outcome)))
            << "last text \"" << result.lastText << "\", " << result.device.commandsByCode[3] << " program commands";
        EXPECT_EQ (result.flashDifference.empty(), row.flashEqual) << result.flashDifference;
        EXPECT_EQ (invariantViolations (result), std::vector<std::string> {}) << joined (invariantViolations (result));
        EXPECT_GT (result.device.*row.faultFired, 0u) << "the fault never came into play";
    }
}

// A busy USB device takes no reports, and the HID driver holds the write until it does (up to
// 5 s on Linux, 1 s on Windows). Held longer than its retry delay, a try still gets its whole
// delay after the write returns: no needless resend, and never the stopped screen while the
// answer is still on its way. Writes: 1 the check, 2 the erase, 2 + n program command n.
TEST (ExchangeFaultTable, AWriteHeldLongerThanItsDelayStillGetsItsWholeDelay)
{
    struct Case
    {
        const char* name;
        VirtualBootloaderFaults faults;
        std::map<std::uint32_t, std::uint32_t> heldWrites;
        std::uint32_t extraWrites;   // beyond a healthy update's
    };

    const Case cases[] = {
        { "the check held 250 ms, answered 150 ms after it returns",
          faultsWith ([] (auto& f) { f.slowCommands = { { 1, 1, 150 } }; }), { { 1, 250 } }, 0 },
        { "the erase held 5.5 s, the erase itself 4.9 s",
          faultsWith ([] (auto& f) { f.eraseMs = 4900; }), { { 2, 5500 } }, 0 },
        { "program 1000 held 5.5 s, answered 4.9 s after it returns",
          faultsWith ([] (auto& f) { f.slowCommands = { { 3, 1000, 4900 } }; }), { { 1002, 5500 } }, 0 },
        { "program 1000's first two tries lost, the last held 5.5 s and answered 4.9 s after it returns",
          faultsWith ([] (auto& f) { f.lostWrites = { 1002, 1003 }; f.slowCommands = { { 3, 1000, 4900 } }; }),
          { { 1004, 5500 } }, 2 },
    };

    constexpr std::uint32_t healthyWrites = 1 + 1 + 3755 + 1;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + " [" + formatFaultSettings (c.faults) + "]");
        ExchangeRunOptions options;
        options.heldWrites = c.heldWrites;

        const auto result = runExchange (BinaryData::firmware_hex, static_cast<std::size_t> (BinaryData::firmware_hexSize),
                                         embeddedImageFlash(), c.faults, options);

        EXPECT_EQ (describeOutcome (result.outcome), std::string (describeOutcome (ExchangeOutcome::upToDate)))
            << "last text \"" << result.lastText << "\"";
        EXPECT_EQ (result.flashDifference, "");
        EXPECT_EQ (result.timesStopped, 0) << "stopped while the answer was still on its way";
        EXPECT_EQ (result.hostWrites, healthyWrites + c.extraWrites) << "a try was resent before its delay after the write";
        EXPECT_GT (result.device.slowCommands, 0u) << "the device was never busy";
        EXPECT_EQ (invariantViolations (result), std::vector<std::string> {}) << joined (invariantViolations (result));
    }
}

TEST (ExchangeFaultTable, AnImageFullOfFramingBytesUpdatesEndToEnd)
{
    struct Case { const char* name; HexImageShape shape; VirtualBootloaderFaults faults; };

    const Case cases[] = {
        { "CR LF lines", { 60, 100, false }, {} },
        { "LF lines", { 60, 100, true }, {} },
        { "half framing bytes, a slow program reply and a lost frame", { 60, 50, false },
          faultsWith ([] (auto& f) { f.slowCommands = { { 3, 7, 5200 } }; f.lostWrites = { 20 }; }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::mt19937_64 rng (0x5eed);
        const auto image = makeHexImage (rng, c.shape);

        const auto problem = checkFirmwareImage (image);
        ASSERT_FALSE (problem.found()) << "the build check refuses line " << problem.lineNumber << ": " << problem.reason;

        // The fixture must hold pairs whose frame does not fit one report, or it proves nothing.
        const auto records = recordsOf (image);
        std::size_t longestPairFrame = 0;
        for (std::size_t i = 0; i + 1 < records.size(); ++i)
            longestPairFrame = std::max (longestPairFrame,
                                         TestFrames::outputReport (TestFrames::programMessage ({ records[i], records[i + 1] })).size());
        ASSERT_GT (longestPairFrame, VirtualBootloader::maxWriteLength);

        FlashMap expected;
        std::string error;
        ASSERT_TRUE (flashFromIntelHex (image.data(), image.size(), expected, error)) << error;

        const auto result = runExchange (image.data(), image.size(), expected, c.faults);

        EXPECT_EQ (describeOutcome (result.outcome), std::string ("up-to-date")) << "last text \"" << result.lastText << "\"";
        EXPECT_EQ (result.flashDifference, "");
        EXPECT_LE (result.largestWrite, VirtualBootloader::maxWriteLength);
        EXPECT_EQ (result.device.refusedWrites + result.device.badFrames, 0u);
        EXPECT_EQ (result.lastFraction, 1.0);
        EXPECT_EQ (invariantViolations (result), std::vector<std::string> {}) << joined (invariantViolations (result));
    }
}
