/*
 * Drives a VirtualBootloader directly, without hidapi, and compares its replies, flash contents
 * and counters with expectations worked out by hand. Commands are framed by the host side in
 * TestFrames and written with an explicit time in milliseconds; the tests then drain what is
 * readable at a chosen time and decode it back into messages. No real clock is involved, so reply
 * times can be checked to the millisecond. The table tests build a new device for each case,
 * because flash, counters and the fault schedule carry over from one command to the next.
 */
#include "TestFrames.h"
#include "VirtualBootloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

using TestFrames::Bytes;

namespace
{
    const Bytes checkDevice { 0x01 };
    // The device answers an erase with this same single byte, so the tests use the constant both
    // as the command and as the expected reply.
    const Bytes erase { 0x02 };
    const Bytes finish { 0x05 };

    // Fills a frame up to a whole report with zeros. resize would cut a longer one, so callers
    // pass frames that fit.
    Bytes padded (Bytes bytes)
    {
        bytes.resize (VirtualBootloader::reportSize, 0);
        return bytes;
    }

    // Frames the message and returns what the device's write returns: the framed length if it was
    // taken, -1 if it was refused or the device is unplugged. Callers therefore test for a result
    // above 0.
    int send (VirtualBootloader& device, const Bytes& message, std::uint32_t nowMs = 0)
    {
        const auto report = TestFrames::outputReport (message);
        return device.write (report.data(), report.size(), nowMs);
    }

    /** Everything readable at nowMs, one entry per read. */
    std::vector<Bytes> readAll (VirtualBootloader& device, std::uint32_t nowMs = 0)
    {
        std::vector<Bytes> reads;

        // The bound keeps a device that never runs dry from hanging the test.
        for (int i = 0; i < 10000; ++i)
        {
            std::uint8_t buffer[256] {};
            const auto n = device.read (buffer, 245, nowMs);

            // 0 means that nothing is readable yet and -1 that the device is unplugged. Both end
            // the drain, so a test that must tell them apart calls read itself.
            if (n <= 0)
                break;

            reads.emplace_back (buffer, buffer + n);
        }

        return reads;
    }

    Bytes joined (const std::vector<Bytes>& reads)
    {
        Bytes all;
        for (const auto& r : reads)
            all.insert (all.end(), r.begin(), r.end());
        return all;
    }

    // One decoder takes all the reads, so a frame or an escape cut in two by a read boundary still
    // decodes. Frames with a bad CRC are left out without a sign; a test that counts them needs
    // its own decoder.
    std::vector<Bytes> decodedReplies (const std::vector<Bytes>& reads)
    {
        TestFrames::StreamDecoder decoder;
        for (const auto& r : reads)
            decoder.feed (r.data(), r.size());
        return decoder.messages;
    }
}

TEST (TestFrames, HostReportsMatchKnownEncodings)
{
    // 0x31C3 is the well-known check value for these nine digits with polynomial 0x1021 and start
    // value 0, so the table is tested against something outside this code.
    EXPECT_EQ (TestFrames::crc16 ({ '1', '2', '3', '4', '5', '6', '7', '8', '9' }), 0x31C3);
    // The CRC of the single byte 01 is 0x1021, sent low byte first as 21 10. The message byte 01
    // and the CRC byte 10 are both control values, so each gets a 10 in front. The erase frame
    // below has CRC 0x2042 and needs no escape.
    EXPECT_EQ (TestFrames::outputReport (checkDevice), (Bytes { 0x00, 0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04 }));
    EXPECT_EQ (TestFrames::outputReport (erase), (Bytes { 0x00, 0x01, 0x02, 0x42, 0x20, 0x04 }));
}

TEST (VirtualBootloader, RepliesAreExactPaddedReports)
{
    struct Case { const char* name; VirtualBootloaderFaults faults; Bytes command; Bytes report; };
    VirtualBootloaderFaults wrongIdentity;
    wrongIdentity.identity = { 4, 2 };

    // Replies start at SOH, without the report number 00 that leads the host's writes. Identity 01
    // 04 01 has three bytes to escape and fills 10 bytes; with 02 at the end one escape falls away
    // and the frame is 9 bytes long.
    const Case cases[] = {
        { "identity 01 04 01", {}, checkDevice, { 0x01, 0x10, 0x01, 0x10, 0x04, 0x10, 0x01, 0xD5, 0xEB, 0x04 } },
        { "wrong identity 01 04 02", wrongIdentity, checkDevice, { 0x01, 0x10, 0x01, 0x10, 0x04, 0x02, 0xB6, 0xDB, 0x04 } },
        { "erase", {}, erase, { 0x01, 0x02, 0x42, 0x20, 0x04 } },
        { "program", {}, TestFrames::programMessage ({ TestFrames::record (0, 0x1000, { 0xAA }) }),
          { 0x01, 0x03, 0x63, 0x30, 0x04 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VirtualBootloader device (c.faults);
        EXPECT_EQ (send (device, c.command), static_cast<int> (TestFrames::outputReport (c.command).size()));
        // Comparing the whole list checks three things at once: one reply per command, one read
        // per reply, and zeros up to the end of the report.
        EXPECT_EQ (readAll (device), (std::vector<Bytes> { padded (c.report) }));
    }
}

TEST (VirtualBootloader, FinishIsRecordedAndNotAnswered)
{
    VirtualBootloader device;
    ASSERT_GT (send (device, finish), 0);

    EXPECT_TRUE (device.getStats().finishSeen);
    EXPECT_EQ (device.getStats().commandsByCode[5], 1u);
    // Reading 100 seconds later also rules out a reply that is merely late.
    EXPECT_TRUE (readAll (device, 100000).empty());
}

TEST (VirtualBootloader, ProgramStoresAtThirtyTwoBitAddressesAcrossExtendedAddressRecords)
{
    using TestFrames::record;
    VirtualBootloader device;

    // Two records per command, as the host sends them; the address record of one command
    // still applies to the data records of the next.
    ASSERT_GT (send (device, TestFrames::programMessage ({ record (4, 0, { 0x1F, 0xC0 }),
                                                           record (0, 0x2FF0, { 0x11, 0x22, 0x33, 0x44 }) })), 0);
    // The order inside the command matters: the data record comes before the new address record,
    // so it still belongs to 1FC0 and lands at 0x1FC0FFFE and 0x1FC0FFFF. 1D00 applies from the
    // next command on.
    ASSERT_GT (send (device, TestFrames::programMessage ({ record (0, 0xFFFE, { 0x55, 0x66 }),
                                                           record (4, 0, { 0x1D, 0x00 }) })), 0);
    // The end-of-file record, type 01, is accepted as part of a command and stores nothing.
    ASSERT_GT (send (device, TestFrames::programMessage ({ record (0, 0x9180, { 0x77 }),
                                                           record (1, 0, {}) })), 0);

    const FlashMap expected { { 0x1FC02FF0, 0x11 }, { 0x1FC02FF1, 0x22 }, { 0x1FC02FF2, 0x33 }, { 0x1FC02FF3, 0x44 },
                              { 0x1FC0FFFE, 0x55 }, { 0x1FC0FFFF, 0x66 }, { 0x1D009180, 0x77 } };
    EXPECT_EQ (device.getFlash(), expected);
    // Only data records count as stored: three of the six records sent. The replies below come one
    // per command, not one per record.
    EXPECT_EQ (device.getStats().recordsStored, 3u);
    EXPECT_EQ (decodedReplies (readAll (device)), (std::vector<Bytes> (3, Bytes { 0x03 })));

    // A resent command (its reply was lost) writes the same bytes again: no conflict.
    ASSERT_GT (send (device, TestFrames::programMessage ({ record (0, 0x9180, { 0x77 }) })), 0);
    EXPECT_EQ (device.getStats().conflictingBytes, 0u);
    // The upper half 1D00 is still in force, so this hits 0x1D009180 again, now with 78 where 77
    // is stored, and that one byte counts as a conflict.
    ASSERT_GT (send (device, TestFrames::programMessage ({ record (0, 0x9180, { 0x78 }) })), 0);
    EXPECT_EQ (device.getStats().conflictingBytes, 1u);
}

TEST (VirtualBootloader, EraseClearsFlashAndExtendedAddress)
{
    using TestFrames::record;
    VirtualBootloader device;

    ASSERT_GT (send (device, TestFrames::programMessage ({ record (4, 0, { 0x1D, 0x00 }), record (0, 0x10, { 1, 2 }) })), 0);
    ASSERT_FALSE (device.getFlash().empty());

    ASSERT_GT (send (device, erase), 0);
    EXPECT_TRUE (device.getFlash().empty());

    // This command has no address record. If the erase had left 1D00 in force, the byte would land
    // at 0x1D000010 instead of 0x10.
    ASSERT_GT (send (device, TestFrames::programMessage ({ record (0, 0x10, { 3 }) })), 0);
    EXPECT_EQ (device.getFlash(), (FlashMap { { 0x10, 3 } }));
}

TEST (VirtualBootloader, RefusedProgramCommandsStoreNothingAndGetNoReply)
{
    using TestFrames::record;
    const auto good = record (0, 0x0100, { 0xA0, 0xA1 });
    auto badChecksum = record (0, 0x0200, { 0xB0 });
    badChecksum.back() ^= 0x01;
    auto countTooLarge = record (0, 0x0300, { 0xC0, 0xC1 });
    // The count claims three data bytes where there are two, so the record runs one byte past the
    // end of the message. Raising the count by one and lowering the checksum by one keeps the sum
    // at zero, so the length alone is wrong and the case counts as malformed, not as a checksum
    // error.
    countTooLarge[0] = 3;
    countTooLarge.back() = static_cast<std::uint8_t> (countTooLarge.back() - 1);

    struct Case { const char* name; Bytes message; std::uint32_t checksumErrors; std::uint32_t malformed; };
    const Case cases[] = {
        { "bad checksum in the second record", TestFrames::programMessage ({ good, badChecksum }), 1, 0 },
        { "bad checksum in the first record", TestFrames::programMessage ({ badChecksum, good }), 1, 0 },
        { "byte count past the end", TestFrames::programMessage ({ good, countTooLarge }), 0, 1 },
        { "trailing partial record", TestFrames::programMessage ({ good, Bytes { 0x00, 0x00 } }), 0, 1 },
        { "unknown record type", TestFrames::programMessage ({ good, record (2, 0, { 0x10, 0x00 }) }), 0, 1 },
        { "address record with one byte", TestFrames::programMessage ({ record (4, 0, { 0x1D }), good }), 0, 1 },
        { "no records at all", Bytes { 0x03 }, 0, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VirtualBootloader device;
        ASSERT_GT (send (device, c.message), 0);

        // Flash must stay empty even where the good record stands in front of the bad one: a
        // command is stored as a whole or not at all.
        EXPECT_TRUE (device.getFlash().empty());
        EXPECT_TRUE (readAll (device).empty());
        EXPECT_EQ (device.getStats().checksumErrors, c.checksumErrors);
        EXPECT_EQ (device.getStats().malformedRecords, c.malformed);
        // The refusal is counted once per command, beside the counter that tells its cause.
        EXPECT_EQ (device.getStats().refusedPrograms, 1u);
        EXPECT_EQ (device.getStats().recordsStored, 0u);
    }
}

TEST (VirtualBootloader, WritesThatAreNotOneGoodReportAreRefusedOrCounted)
{
    // The longest write taken is 65 bytes, a report number and a 64-byte report, so this one is a
    // single byte too long.
    auto tooLong = TestFrames::outputReport (checkDevice);
    tooLong.resize (VirtualBootloader::maxWriteLength + 1, 0);
    auto longestAllowed = TestFrames::outputReport (checkDevice);
    longestAllowed.resize (VirtualBootloader::maxWriteLength, 0);
    auto reportNumberOne = TestFrames::outputReport (checkDevice);
    reportNumberOne[0] = 1;
    auto badCrc = TestFrames::outputReport (erase);
    // Index 3 is the low CRC byte, 42, which becomes 43. Neither value needs an escape, so the
    // framing stays intact and the CRC alone is wrong.
    badCrc[3] ^= 0x01;
    auto garbageAfterEnd = TestFrames::outputReport (erase);
    garbageAfterEnd.push_back (0x55);
    const Bytes noStart { 0x00, 0x02, 0x42, 0x20, 0x04 };
    const Bytes noEnd { 0x00, 0x01, 0x02, 0x42, 0x20 };

    // There are two kinds of failure. A write of the wrong size or report number is refused with
    // -1. A write whose frame is bad is taken and returns its full length, as a good one does, so
    // the host learns of it only by the missing reply. Zeros after EOT are padding; any other byte
    // there spoils the frame.
    struct Case { const char* name; Bytes write; int result; std::uint32_t refused; std::uint32_t badFrames; std::uint32_t commands; };
    const Case cases[] = {
        { "66 bytes", tooLong, -1, 1, 0, 0 },
        { "65 bytes padded with zeros", longestAllowed, 65, 0, 0, 1 },
        { "report number 1", reportNumberOne, -1, 1, 0, 0 },
        { "empty", Bytes {}, -1, 1, 0, 0 },
        { "bad CRC", badCrc, 6, 0, 1, 0 },
        { "non-zero byte after EOT", garbageAfterEnd, 7, 0, 1, 0 },
        { "no SOH", noStart, 5, 0, 1, 0 },
        { "no EOT", noEnd, 5, 0, 1, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VirtualBootloader device;

        EXPECT_EQ (device.write (c.write.data(), c.write.size(), 0), c.result);
        EXPECT_EQ (device.getStats().refusedWrites, c.refused);
        EXPECT_EQ (device.getStats().badFrames, c.badFrames);
        EXPECT_EQ (device.getStats().commandsReceived(), c.commands);
        // Refused writes count here too: the first case expects 66, above the longest length
        // allowed.
        EXPECT_EQ (device.getStats().largestWrite, c.write.size());
        // A good check command gives exactly one reply, so the command count is also the number of
        // reads to expect.
        EXPECT_EQ (readAll (device).size(), c.commands);
    }
}

// Windows' hidapi sends whole output reports only; the Wine tests check the program's writes
// through the shortest one, so it must be the shortest of all, not the first or the last.
TEST (VirtualBootloader, NotesTheShortestWriteAmongMany)
{
    VirtualBootloader device;
    // 0 stands for no write yet, so the first write has to replace it; a plain minimum would stay
    // at 0 for good.
    EXPECT_EQ (device.getStats().smallestWrite, 0u) << "before any write";

    const auto whole = TestFrames::outputReport (erase);
    const auto wholeReport = padded (whole);
    const Bytes writes[] = { wholeReport, whole, wholeReport };

    for (const auto& w : writes)
        EXPECT_EQ (device.write (w.data(), w.size(), 0), static_cast<int> (w.size()));

    EXPECT_EQ (device.getStats().smallestWrite, whole.size());
    EXPECT_EQ (device.getStats().largestWrite, wholeReport.size());
}

TEST (VirtualBootloader, FaultKnobsShapeTheReplies)
{
    const Bytes identity { 0x01, 0x04, 0x01 };
    const auto good = padded ({ 0x01, 0x10, 0x01, 0x10, 0x04, 0x10, 0x01, 0xD5, 0xEB, 0x04 });

    struct Case
    {
        const char* name;
        VirtualBootloaderFaults faults;
        int commands;                   // checkDevice commands sent at time 0
        std::vector<Bytes> replies;     // what a host decodes from everything readable
        int crcFailures;
        std::size_t reads;              // number of reads that gave data
    };

    // Starts from the default faults and changes the named fields, so a row shows just what sets
    // it apart.
    const auto with = [] (auto change) { VirtualBootloaderFaults f; change (f); return f; };

    // The counts follow from 64-byte reports. Pieces of 5 bytes make 12 full reads and one of 4,
    // so 13. Dropping every 2nd of 5 replies loses the 2nd and 4th; a corrupted reply is still
    // read, but fails its CRC. In the last row 64 bytes in sevens make 10 pieces, and the three
    // escapes, none of them at the end of a piece, each add a cut: 13. Noise of 500 bytes must be
    // cut short to leave the frame room in its report.
    const Case cases[] = {
        { "healthy", {}, 3, { identity, identity, identity }, 0, 3 },
        { "silent", with ([] (auto& f) { f.silent = true; }), 3, {}, 0, 0 },
        { "drop every 2nd", with ([] (auto& f) { f.dropEvery = 2; }), 5, { identity, identity, identity }, 0, 3 },
        { "corrupt every 3rd", with ([] (auto& f) { f.corruptEvery = 3; }), 4, { identity, identity, identity }, 1, 4 },
        { "split into 5-byte reads", with ([] (auto& f) { f.splitReadSize = 5; }), 1, { identity }, 0, 13 },
        { "split into 1-byte reads", with ([] (auto& f) { f.splitReadSize = 1; }), 1, { identity }, 0, 64 },
        { "split after each escape", with ([] (auto& f) { f.splitAfterEscape = true; }), 1, { identity }, 0, 4 },
        { "noise before the frame", with ([] (auto& f) { f.noiseBytes = 20; }), 2, { identity, identity }, 0, 2 },
        { "noise larger than the report", with ([] (auto& f) { f.noiseBytes = 500; }), 1, { identity }, 0, 1 },
        { "split, noise and drops together",
          with ([] (auto& f) { f.splitReadSize = 7; f.splitAfterEscape = true; f.noiseBytes = 9; f.dropEvery = 2; }),
          2, { identity }, 0, 13 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VirtualBootloader device (c.faults);

        for (int i = 0; i < c.commands; ++i)
            ASSERT_GT (send (device, checkDevice), 0);

        const auto reads = readAll (device);
        TestFrames::StreamDecoder decoder;
        for (const auto& r : reads)
            decoder.feed (r.data(), r.size());

        EXPECT_EQ (decoder.messages, c.replies);
        EXPECT_EQ (decoder.crcFailures, c.crcFailures);
        EXPECT_EQ (reads.size(), c.reads);
        EXPECT_EQ (joined (reads).size() % VirtualBootloader::reportSize, 0u) << "reports are always 64 bytes";
        EXPECT_EQ (device.getStats().commandsByCode[1], static_cast<std::uint32_t> (c.commands));
    }

    // The decoder passes over whatever follows EOT, so damaged padding would go unseen above. Here
    // the raw bytes are compared as well.
    VirtualBootloaderFaults split;
    split.splitReadSize = 5;
    VirtualBootloader device (split);
    ASSERT_GT (send (device, checkDevice), 0);
    EXPECT_EQ (joined (readAll (device)), good) << "split reads join up to the unsplit report";
}

TEST (VirtualBootloader, SplitAfterEscapeEndsReadsExactlyAfterEachEscape)
{
    VirtualBootloaderFaults faults;
    faults.splitAfterEscape = true;
    VirtualBootloader device (faults);
    ASSERT_GT (send (device, checkDevice), 0);

    // Each read ends on the 10, so the escaped byte opens the next one. A host that forgot the
    // pending escape between reads would take that 01 for a frame start and that 04 for a frame
    // end. Three escapes make four reads, the last holding the CRC, EOT and padding.
    const auto reads = readAll (device);
    ASSERT_EQ (reads.size(), 4u);
    EXPECT_EQ (reads[0], (Bytes { 0x01, 0x10 }));
    EXPECT_EQ (reads[1], (Bytes { 0x01, 0x10 }));
    EXPECT_EQ (reads[2], (Bytes { 0x04, 0x10 }));
    EXPECT_EQ (reads[3].front(), 0x01);
}

TEST (VirtualBootloader, NoiseNeverHoldsAnEscapeAndPrecedesTheFrame)
{
    VirtualBootloaderFaults faults;
    faults.noiseBytes = 50;
    VirtualBootloader device (faults);

    for (int i = 0; i < 20; ++i)
    {
        ASSERT_GT (send (device, erase), 0);
        const auto reads = readAll (device);
        ASSERT_EQ (reads.size(), 1u);

        const auto& report = reads.front();
        // The erase reply has no escapes, so its five bytes sit at offsets 50 to 54, straight
        // after the noise.
        EXPECT_EQ (Bytes (report.begin() + 50, report.begin() + 55), (Bytes { 0x01, 0x02, 0x42, 0x20, 0x04 }));
        // A 10 as the last noise byte would make the decoder take the frame's SOH as data and miss
        // the start.
        EXPECT_EQ (std::count (report.begin(), report.begin() + 50, 0x10), 0);
    }
}

TEST (VirtualBootloader, SlowRepliesBecomeReadableAfterTheLatencyEvenAcrossTheClockWrap)
{
    VirtualBootloaderFaults faults;
    faults.latencyMs = 150;

    // The second start lies 64 ms before the 32-bit clock wraps, so its reply is due at 86. A
    // plain comparison of due time and current time would call it readable at once.
    for (const std::uint32_t start : { 1000u, 0xFFFFFFC0u })
    {
        SCOPED_TRACE (start);
        VirtualBootloader device (faults);
        ASSERT_GT (send (device, checkDevice, start), 0);

        // The limit is exact: nothing after 149 ms, the reply at 150 ms.
        EXPECT_TRUE (readAll (device, start + 149).empty());
        EXPECT_EQ (readAll (device, start + 150).size(), 1u);
    }
}

TEST (VirtualBootloader, UnpluggedAfterNCommandsFailsReadsAndWritesAndLosesTheLastReply)
{
    VirtualBootloaderFaults faults;
    faults.unplugAfter = 2;
    VirtualBootloader device (faults);

    ASSERT_GT (send (device, checkDevice), 0);
    ASSERT_EQ (readAll (device).size(), 1u);
    // The second command is still taken, since the write returns its length, but the device goes
    // away with it and its reply can no longer be read.
    ASSERT_GT (send (device, erase), 0);

    EXPECT_TRUE (device.isUnplugged());
    std::uint8_t buffer[64];
    // This calls read directly, because readAll would turn the -1 into an empty list. It is the
    // one read made after the unplugging, hence failedReads is 1 below.
    EXPECT_EQ (device.read (buffer, sizeof (buffer), 0), -1);
    EXPECT_EQ (send (device, checkDevice), -1);
    EXPECT_EQ (device.getStats().failedWrites, 1u);
    EXPECT_EQ (device.getStats().failedReads, 1u);
    // The write that failed after the unplugging does not count as a command.
    EXPECT_EQ (device.getStats().commandsReceived(), 2u);
}

TEST (VirtualBootloader, ReadsCutLongReportsToTheCallersBuffer)
{
    VirtualBootloader device;
    ASSERT_GT (send (device, checkDevice), 0);

    std::uint8_t buffer[64] {};
    // Three bytes of a 64-byte report are taken; the other 61 are dropped, not kept for the next
    // read.
    EXPECT_EQ (device.read (buffer, 3, 0), 3);
    EXPECT_EQ (Bytes (buffer, buffer + 3), (Bytes { 0x01, 0x10, 0x01 }));
    EXPECT_EQ (device.read (buffer, sizeof (buffer), 0), 0) << "the rest of the report is gone, as with a HID read";
}

namespace
{
    // An unframed message and the time at which the host writes it. runTimeline needs these sorted
    // by time.
    struct TimedWrite
    {
        Bytes message;
        std::uint32_t atMs;
    };

    // A decoded message and the first millisecond at which all of it had been read.
    struct TimedReply
    {
        Bytes message;
        std::uint32_t atMs;

        bool operator== (const TimedReply& other) const { return message == other.message && atMs == other.atMs; }
    };

    // Lets a failed comparison print a readable timeline. Bytes go through int so that they appear
    // as numbers and not as characters: a program reply at 310 prints as { 3 at 310 ms }.
    std::ostream& operator<< (std::ostream& out, const TimedReply& r)
    {
        out << "{";
        for (auto b : r.message)
            out << ' ' << int (b);
        return out << " at " << r.atMs << " ms }";
    }

    /** Makes the writes at their times and reads every millisecond up to untilMs, noting when
        each reply could first be read. */
    std::vector<TimedReply> runTimeline (VirtualBootloader& device, const std::vector<TimedWrite>& writes,
                                         std::uint32_t untilMs)
    {
        std::vector<TimedReply> replies;
        TestFrames::StreamDecoder decoder;
        auto next = writes.begin();

        for (std::uint32_t now = 0; now <= untilMs; ++now)
        {
            // Writes come before reads within the same millisecond, so a reply without delay is
            // noted at the time of its write. The times are matched for equality, so an entry out
            // of order, or later than untilMs, would never be sent and would hold back those after
            // it.
            for (; next != writes.end() && next->atMs == now; ++next)
                EXPECT_GT (send (device, next->message, now), 0) << "write at " << now;

            for (const auto& piece : readAll (device, now))
                decoder.feed (piece.data(), piece.size());

            // The number of replies noted so far is also the index of the first new message.
            // Several can complete in one millisecond, as two identity replies do at 250 in the
            // first case below.
            for (; replies.size() < decoder.messages.size();)
                replies.push_back ({ decoder.messages[replies.size()], now });
        }

        return replies;
    }
}

TEST (VirtualBootloader, ABusyDeviceWorksThroughCommandsOneAtATimeInOrder)
{
    using TestFrames::record;
    const Bytes identity { 0x01, 0x04, 0x01 };
    const auto program = TestFrames::programMessage ({ record (0, 0x0100, { 0xA0, 0xA1 }) });
    const auto with = [] (auto change) { VirtualBootloaderFaults f; change (f); return f; };

    struct Case
    {
        const char* name;
        VirtualBootloaderFaults faults;
        std::vector<TimedWrite> writes;
        std::vector<TimedReply> replies;
        std::uint32_t lostWhileBusy;
        std::uint32_t slowCommands;
        // The program writes two bytes, so this is 2 where it took effect last. In the third case
        // a program run on arrival at 10000 would be wiped by the second erase, leaving 0.
        std::size_t flashBytes;
    };

    // A slowCommands entry holds the command code (0 for any), which occurrence of it is meant,
    // and the busy time in ms: { 3, 2, 300 } makes the second program, sent at 10, answer at 310.
    // A queued command starts when the one before it ends, so 6000 ms erases sent at 0 and 5000
    // answer at 6000 and 12000, not 11000. With WhileBusy::lose the busy time ends exactly on its
    // last tick: a program at 5999 is lost, one at 6000 is done.
    const Case cases[] = {
        { "first check slower than its resend, the resend queued",
          with ([] (auto& f) { f.slowCommands = { { 1, 1, 250 } }; }),
          { { checkDevice, 0 }, { checkDevice, 200 } },
          { { identity, 250 }, { identity, 250 } }, 0, 1, 0 },
        { "first check slower than its resend, the resend lost",
          with ([] (auto& f) { f.slowCommands = { { 1, 1, 250 } }; f.whileBusy = WhileBusy::lose; }),
          { { checkDevice, 0 }, { checkDevice, 200 } },
          { { identity, 250 } }, 1, 1, 0 },
        { "erase slower than its resend; the program behind the second erase survives it",
          with ([] (auto& f) { f.eraseMs = 6000; }),
          { { erase, 0 }, { erase, 5000 }, { program, 10000 } },
          { { erase, 6000 }, { erase, 12000 }, { { 0x03 }, 12000 } }, 0, 2, 2 },
        { "erase slower than its resend, commands meanwhile lost",
          with ([] (auto& f) { f.eraseMs = 6000; f.whileBusy = WhileBusy::lose; }),
          { { erase, 0 }, { erase, 5000 }, { program, 5999 }, { program, 6000 } },
          { { erase, 6000 }, { { 0x03 }, 6000 } }, 2, 1, 2 },
        { "the second command of any code is slow; the third waits for it",
          with ([] (auto& f) { f.slowCommands = { { 0, 2, 100 } }; }),
          { { checkDevice, 0 }, { erase, 0 }, { program, 50 } },
          { { identity, 0 }, { erase, 100 }, { { 0x03 }, 100 } }, 0, 1, 2 },
        { "the second program is slow, the first is not",
          with ([] (auto& f) { f.slowCommands = { { 3, 2, 300 } }; }),
          { { program, 0 }, { program, 10 } },
          { { { 0x03 }, 0 }, { { 0x03 }, 310 } }, 0, 1, 2 },
        { "reply latency comes on top of the time the device is busy",
          with ([] (auto& f) { f.slowCommands = { { 1, 1, 300 } }; f.latencyMs = 5; }),
          { { checkDevice, 0 } },
          { { identity, 305 } }, 0, 1, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VirtualBootloader device (c.faults);

        // The run goes on for a second after the latest reply expected, at 12000, so that a
        // surplus one would show as well.
        EXPECT_EQ (runTimeline (device, c.writes, 13000), c.replies);
        EXPECT_EQ (device.getStats().lostWhileBusy, c.lostWhileBusy);
        EXPECT_EQ (device.getStats().slowCommands, c.slowCommands);
        EXPECT_EQ (device.getFlash().size(), c.flashBytes);
        EXPECT_EQ (device.getPendingReads(), 0u);
        // With no reply waiting and no command queued, the device has no next event to announce.
        EXPECT_FALSE (device.nextEventMs().has_value());
    }
}

TEST (VirtualBootloader, QueuedWorkIsDoneAsTheClockPassesAndAnnouncedAsTheNextEvent)
{
    VirtualBootloaderFaults faults;
    faults.eraseMs = 6000;
    VirtualBootloader device (faults);

    // This start lies 4096 ms before the clock wraps. The second erase is sent at 904 after the
    // wrap, and the two replies fall due at 1904 and 7904.
    ASSERT_GT (send (device, erase, 0xFFFFF000), 0);
    ASSERT_GT (send (device, erase, 0xFFFFF000 + 5000), 0);

    EXPECT_EQ (device.nextEventMs(), std::optional<std::uint32_t> (0xFFFFF000 + 6000)) << "the first reply, across the wrap";
    EXPECT_EQ (device.getPendingReads(), 2u) << "one reply waiting, one command queued";

    device.advanceTo (0xFFFFF000 + 6000);
    ASSERT_EQ (readAll (device, 0xFFFFF000 + 6000).size(), 1u);
    // The queued erase starts when the first one ends, so its reply is due 12000 ms after the
    // start, although it was sent at 5000 and takes 6000.
    EXPECT_EQ (device.nextEventMs(), std::optional<std::uint32_t> (0xFFFFF000 + 12000));
    EXPECT_TRUE (readAll (device, 0xFFFFF000 + 11999).empty());
    EXPECT_EQ (readAll (device, 0xFFFFF000 + 12000).size(), 1u);
    EXPECT_EQ (device.getStats().commandsByCode[2], 2u);
}

TEST (VirtualBootloader, AWriteLostOnItsWayHasNoEffectAndNoReply)
{
    using TestFrames::record;
    VirtualBootloaderFaults faults;
    // Writes are counted from 1, so the second program and the finish are the ones that vanish.
    faults.lostWrites = { 2, 4 };
    VirtualBootloader device (faults);

    const auto first = TestFrames::programMessage ({ record (0, 0x0100, { 0xA0 }) });
    const auto second = TestFrames::programMessage ({ record (0, 0x0200, { 0xB0 }) });
    const auto report = TestFrames::outputReport (second);

    EXPECT_GT (send (device, first), 0);
    EXPECT_EQ (device.write (report.data(), report.size(), 0), static_cast<int> (report.size()))
        << "the host cannot tell a lost write";
    EXPECT_GT (send (device, checkDevice), 0);
    EXPECT_GT (send (device, finish), 0);

    EXPECT_EQ (decodedReplies (readAll (device)), (std::vector<Bytes> { { 0x03 }, { 0x01, 0x04, 0x01 } }));
    EXPECT_EQ (device.getFlash(), (FlashMap { { 0x0100, 0xA0 } }));
    // A lost write counts as a write but not as a command: four writes, two lost, two commands
    // received.
    EXPECT_EQ (device.getStats().writes, 4u);
    EXPECT_EQ (device.getStats().writesLost, 2u);
    EXPECT_EQ (device.getStats().commandsReceived(), 2u);
    EXPECT_FALSE (device.getStats().finishSeen);
}

TEST (VirtualBootloader, ADeviceThatAnswersOneOfTwoIdenticalWrites)
{
    using TestFrames::record;
    const auto p = TestFrames::programMessage ({ record (0, 0x0100, { 0xA0 }) });
    const Bytes programReply { 0x03 };

    struct Case
    {
        const char* name;
        DuplicateWrite duplicates;
        std::vector<Bytes> replies;
        // This tells the last two kinds of device apart, since their replies are the same: one
        // that redoes the duplicate program stores 4 records, one that ignores it stores 3.
        std::uint32_t recordsStored;
        std::uint32_t unanswered;
    };

    // p p p erase erase p: the second of each identical pair goes unanswered, the third p is
    // answered again, and a write after a different one is no duplicate.
    const Case cases[] = {
        { "healthy", DuplicateWrite::answer, { programReply, programReply, programReply, erase, erase, programReply }, 4, 0 },
        { "redone without a reply", DuplicateWrite::redo, { programReply, programReply, erase, programReply }, 4, 2 },
        { "ignored", DuplicateWrite::ignore, { programReply, programReply, erase, programReply }, 3, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VirtualBootloaderFaults faults;
        faults.duplicates = c.duplicates;
        VirtualBootloader device (faults);

        for (const auto& message : { p, p, p, erase, erase, p })
            ASSERT_GT (send (device, message), 0);

        EXPECT_EQ (decodedReplies (readAll (device)), c.replies);
        EXPECT_EQ (device.getStats().recordsStored, c.recordsStored);
        EXPECT_EQ (device.getStats().duplicatesUnanswered, c.unanswered);
        // The last program comes after both erases and is answered in every case, so the byte is
        // back whatever was done with the duplicates.
        EXPECT_EQ (device.getFlash(), (FlashMap { { 0x0100, 0xA0 } }));
        EXPECT_EQ (device.getStats().commandsByCode[3], 4u) << "every arrival counts, answered or not";
    }
}

TEST (VirtualBootloader, CountsErasesThatArriveAfterTheFirstProgramEvenWhenBusy)
{
    using TestFrames::record;
    VirtualBootloaderFaults faults;
    faults.eraseMs = 6000;
    faults.whileBusy = WhileBusy::lose;
    VirtualBootloader device (faults);
    const auto p = TestFrames::programMessage ({ record (0, 0x0100, { 0xA0 }) });

    // The first erase keeps the device busy until 6000, so the one at 10 is lost. The program at
    // 7000 is done at once, the erase at 7001 runs until 13001, and the one at 7002 is lost. The
    // finish at 20000 finds the device idle.
    for (const auto& [message, at] : std::vector<std::pair<Bytes, std::uint32_t>> {
             { erase, 0 }, { erase, 10 }, { p, 7000 }, { erase, 7001 }, { erase, 7002 }, { finish, 20000 } })
        ASSERT_GT (send (device, message, at), 0);

    EXPECT_EQ (device.getStats().erasesAfterFirstProgram, 2u) << "the one lost while busy was still sent";
    EXPECT_EQ (device.getStats().lostWhileBusy, 2u);
    // Commands are counted as they arrive, so the two erases lost while busy are among these four.
    EXPECT_EQ (device.getStats().commandsByCode[2], 4u);
    EXPECT_EQ (device.getStats().commandsByCode[5], 1u);
    EXPECT_TRUE (device.getFlash().empty()) << "the erase at 7001 wiped the record";
}
