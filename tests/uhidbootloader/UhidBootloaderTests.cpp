/*
 * Plays the kernel's part against a UhidBootloader over a socket pair and checks the uhid events
 * that come back. A test builds an event, kernelSends writes it to one end and lets the daemon
 * receive it and send what is due, and nextEvent reads the answer from the same end. Time is a
 * number the tests pass in, so latency is checked without waiting for it. start() has to come
 * before the helpers that use the fixture's bootloader, and it consumes the creation event so that
 * the next one read is a reply. Counters are checked through the text of formatReport.
 */
#include "DeviceFrame.h"
#include "UhidBootloader.h"

#include <gtest/gtest.h>

#include <linux/input.h>
#include <linux/uhid.h>

#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{
    using Bytes = std::vector<std::uint8_t>;

    /** An output report as the kernel hands it over: report number 0, then the frame. */
    Bytes outputReport (const Bytes& message, std::size_t paddedTo = 65)
    {
        // The report number counts towards the length: a 64-byte report arrives as 65 bytes, hence
        // the default of paddedTo.
        Bytes report { 0x00 };
        const auto frame = DeviceFrame::encode (message);
        report.insert (report.end(), frame.begin(), frame.end());

        // Padding only lengthens. A paddedTo of 0 therefore leaves the bare frame behind its
        // report number, which is how a short report is made.
        if (report.size() < paddedTo)
            report.resize (paddedTo, 0);

        return report;
    }

    // Looks up one "name=value" line in the report text and returns the value, or "missing" if no
    // line starts with that name.
    std::string reportValue (const std::string& report, const std::string& name)
    {
        // The newline in front ties the match to the start of a line, so "opens" can't match the
        // tail of a longer name. The report gets one in front as well, so that its first line can
        // be found too.
        const auto key = "\n" + name + "=";
        const auto at = ("\n" + report).find (key);

        if (at == std::string::npos)
            return "missing";

        // The position was found in the text with the extra newline, so it is one too far for the
        // report itself. For "opens=1" on the first line, at is 0 and the key has 7 characters, so
        // the value starts at 6. On a last line without a newline, substr stops at the end of the
        // text.
        const auto start = at + key.size() - 1;
        return report.substr (start, report.find ('\n', start) - start);
    }

    /** The daemon on one end of a SOCK_SEQPACKET pair, this test as the kernel on the other:
        both keep the message boundaries that /dev/uhid has. */
    class UhidBootloaderTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_EQ (socketpair (AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
        }

        void TearDown() override
        {
            close (fds[0]);

            // A test that closes the kernel end itself sets it to -1, so the descriptor isn't
            // closed twice.
            if (fds[1] >= 0)
                close (fds[1]);
        }

        // Creates the device on the daemon's end and takes the UHID_CREATE2 event off the socket.
        // The reference it returns lasts until the next start(), which replaces the object.
        UhidBootloader& start (const VirtualBootloaderFaults& faults = {})
        {
            bootloader = std::make_unique<UhidBootloader> (fds[0], faults);
            EXPECT_TRUE (bootloader->create());
            const auto created = nextEvent();
            EXPECT_TRUE (created.has_value() && created->type == UHID_CREATE2);
            return *bootloader;
        }

        // Runs one full turn of the daemon at the given time: the event goes out as a single
        // message, is received, and replies already due are sent. A failed ASSERT here leaves this
        // helper but not the test that called it.
        void kernelSends (const uhid_event& event, std::uint32_t nowMs)
        {
            ASSERT_EQ (write (fds[1], &event, sizeof (event)), static_cast<ssize_t> (sizeof (event)));
            ASSERT_TRUE (bootloader->receive (nowMs));
            ASSERT_TRUE (bootloader->sendReadyInputs (nowMs));
        }

        void hostWrites (const Bytes& report, std::uint32_t nowMs = 1000, std::uint8_t type = UHID_OUTPUT_REPORT)
        {
            uhid_event event {};
            event.type = UHID_OUTPUT;
            // The report must fit the event's fixed data array, as the copy doesn't check its
            // length.
            std::copy (report.begin(), report.end(), event.u.output.data);
            event.u.output.size = static_cast<std::uint16_t> (report.size());
            event.u.output.rtype = type;
            kernelSends (event, nowMs);
        }

        /** The next event the daemon sent to the kernel, if one arrives within 200 ms. */
        std::optional<uhid_event> nextEvent()
        {
            pollfd watch { fds[1], POLLIN, 0 };

            // An expected silence costs the full 200 ms, since it shows only as this time-out.
            if (poll (&watch, 1, 200) != 1)
                return std::nullopt;

            // Zeroed first, so the fields after a message shorter than the whole union read as
            // zero.
            uhid_event event {};

            // A message too short to hold even the type counts as no event, as does the end of the
            // connection, where read returns 0.
            if (read (fds[1], &event, sizeof (event)) < static_cast<ssize_t> (sizeof (event.type)))
                return std::nullopt;

            return event;
        }

        int fds[2] { -1, -1 };
        std::unique_ptr<UhidBootloader> bootloader;
    };

    struct DescriptorSummary
    {
        unsigned inputBits = 0, outputBits = 0, featureBits = 0;
        bool hasReportId = false;
        std::string fault;   // the first thing that makes it not well formed, or empty
    };

    // Walks the short items of a HID report descriptor and adds up each main item's size,
    // the way the kernel derives the report lengths that hidraw and hidapi then use. Every
    // byte it is given is read as items, as the kernel does: an item cut short, a main item
    // of no known kind (as zero bytes past the items read) or an unbalanced collection is
    // its fault.
    DescriptorSummary summarise (const std::uint8_t* data, std::size_t size)
    {
        DescriptorSummary s;
        unsigned reportSize = 0, reportCount = 0;
        int collectionDepth = 0;

        for (std::size_t i = 0; i < size;)
        {
            const auto prefix = data[i];
            // The low two bits of the prefix give the data length as 0, 1, 2 or 4 bytes; the value
            // 3 stands for 4.
            const std::size_t length = (prefix & 3) == 3 ? 4 : (prefix & 3);

            // 0xfe introduces a long item, which has another layout. The second test keeps the
            // data bytes read below inside the descriptor.
            if (prefix == 0xfe || i + 1 + length > size)
            {
                s.fault = "a long or cut-short item at byte " + std::to_string (i) + " of " + std::to_string (size);
                break;
            }

            // Item data is little-endian: the bytes 0x00 0x02 give 0x0200, or 512.
            unsigned value = 0;
            for (std::size_t b = 0; b < length; ++b)
                value |= static_cast<unsigned> (data[i + 1 + b]) << (8 * b);

            // The mask removes the length bits, so an item matches whatever its data size. The
            // bytes 0x75 0x08 set the report size to 8, 0x95 0x40 the count to 64, and a following
            // 0x81 adds 8 * 64 = 512 input bits. Size and count stay in force for later main items
            // until replaced.
            switch (prefix & 0xfc)
            {
                case 0x74: reportSize = value; break;
                case 0x94: reportCount = value; break;
                case 0x84: s.hasReportId = true; break;
                case 0x80: s.inputBits += reportSize * reportCount; break;
                case 0x90: s.outputBits += reportSize * reportCount; break;
                case 0xb0: s.featureBits += reportSize * reportCount; break;
                case 0xa0: ++collectionDepth; break;
                case 0xc0:
                    if (--collectionDepth < 0 && s.fault.empty())
                        s.fault = "an End Collection without a Collection at byte " + std::to_string (i);
                    break;
                default:
                    // A main item (type bits 00) must be one of the five above.
                    if ((prefix & 0x0c) == 0 && s.fault.empty())
                        s.fault = "main item tag " + std::to_string (prefix >> 4) + " at byte " + std::to_string (i)
                                  + " of " + std::to_string (size);
                    break;
            }

            // Steps over the prefix and its data, so items that don't matter here, such as usages,
            // are skipped whole.
            i += 1 + length;
        }

        if (collectionDepth > 0 && s.fault.empty())
            s.fault = std::to_string (collectionDepth) + " collection(s) left open";

        return s;
    }
}

TEST_F (UhidBootloaderTest, AnnouncesAUsbBootloaderWithUnnumbered64ByteReports)
{
    // Built by hand and not with start(), which would consume the creation event examined here.
    UhidBootloader device (fds[0], {});
    ASSERT_TRUE (device.create());

    const auto event = nextEvent();
    ASSERT_TRUE (event.has_value());
    ASSERT_EQ (event->type, static_cast<std::uint32_t> (UHID_CREATE2));

    const auto& request = event->u.create2;
    EXPECT_EQ (request.bus, BUS_USB);
    // Literal numbers, not the class's own constants, so a change to those constants fails here.
    EXPECT_EQ (request.vendor, 0x04D8u);
    EXPECT_EQ (request.product, 0xF045u);

    const auto summary = summarise (request.rd_data, request.rd_size);
    EXPECT_EQ (summary.fault, "");
    EXPECT_FALSE (summary.hasReportId);
    EXPECT_EQ (summary.inputBits, 64u * 8u);
    EXPECT_EQ (summary.outputBits, 64u * 8u);
    EXPECT_EQ (summary.featureBits, 0u);
}

TEST_F (UhidBootloaderTest, ReplyGoesBackAsOneInputReportExactlyAsTheModelMadeIt)
{
    start();
    const auto command = outputReport ({ 0x01 });
    hostWrites (command);

    // A second model gets the same bytes at the same time, and its answer is the expected one. The
    // comparison thus covers what the daemon passes on, not whether the model is right.
    VirtualBootloader reference;
    ASSERT_EQ (reference.write (command.data(), command.size(), 1000), static_cast<int> (command.size()));
    std::uint8_t expected[64] {};
    ASSERT_EQ (reference.read (expected, sizeof (expected), 1000), 64);

    const auto reply = nextEvent();
    ASSERT_TRUE (reply.has_value());
    ASSERT_EQ (reply->type, static_cast<std::uint32_t> (UHID_INPUT2));
    // Input goes back without a report number, so it is 64 bytes where the output had 65.
    ASSERT_EQ (reply->u.input2.size, 64);
    EXPECT_EQ (Bytes (reply->u.input2.data, reply->u.input2.data + 64), Bytes (expected, expected + 64));
    EXPECT_FALSE (nextEvent().has_value());
}

TEST_F (UhidBootloaderTest, RecordsWhatTheHostWroteAndAnswersOnlyWellFormedOutputReports)
{
    // One report the host writes and what must follow from it. The lengths are "size x times
    // seen", so "65x1" is one report of 65 bytes.
    struct Case
    {
        const char* fault;
        Bytes report;
        std::uint8_t type;
        bool answered;
        std::string lengths;
        const char* longerThanReport;
        const char* notReportZero;
        const char* notOutputType;
    };

    // Only the first byte differs from the accepted report, so the number alone accounts for the
    // silence.
    auto numberOne = outputReport ({ 0x01 });
    numberOne[0] = 0x01;
    const auto unpadded = outputReport ({ 0x01 }, 0);

    const Case cases[] = {
        { "a full report",                   outputReport ({ 0x01 }),     UHID_OUTPUT_REPORT,  true,  "65x1", "0", "0", "0" },
        { "a short report, not padded",      unpadded,                    UHID_OUTPUT_REPORT,  true,
          std::to_string (unpadded.size()) + "x1", "0", "0", "0" },
        { "one byte longer than a report",   outputReport ({ 0x01 }, 66), UHID_OUTPUT_REPORT,  false, "66x1", "1", "0", "0" },
        { "report number 1",                 numberOne,                   UHID_OUTPUT_REPORT,  false, "65x1", "0", "1", "0" },
        { "a feature report",                outputReport ({ 0x01 }),     UHID_FEATURE_REPORT, false, "65x1", "0", "0", "1" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fault);
        // Renews the socket pair and the bootloader for each case, so the counters start from zero
        // and no event is left over from the case before.
        TearDown();
        SetUp();
        start();

        hostWrites (c.report, 1000, c.type);

        const auto reply = nextEvent();
        EXPECT_EQ (reply.has_value() && reply->type == UHID_INPUT2, c.answered);

        const auto report = bootloader->formatReport ({});
        EXPECT_EQ (reportValue (report, "outputLengths"), c.lengths);
        EXPECT_EQ (reportValue (report, "outputsLongerThanReport"), c.longerThanReport);
        EXPECT_EQ (reportValue (report, "outputsNotReportZero"), c.notReportZero);
        EXPECT_EQ (reportValue (report, "outputsNotOutputType"), c.notOutputType);
        // A report that gets no answer must not be counted as a command either, though its length
        // is still recorded.
        EXPECT_EQ (reportValue (report, "commands.checkDevice"), c.answered ? "1" : "0");
    }
}

TEST_F (UhidBootloaderTest, UnplugFaultRemovesTheKernelDeviceAndAnswersNothingAfter)
{
    VirtualBootloaderFaults faults;
    // The first command is answered; the second brings the removal in place of its reply.
    faults.unplugAfter = 2;
    start (faults);

    hostWrites (outputReport ({ 0x01 }));
    const auto first = nextEvent();
    ASSERT_TRUE (first.has_value());
    EXPECT_EQ (first->type, static_cast<std::uint32_t> (UHID_INPUT2));

    hostWrites (outputReport ({ 0x02 }));
    const auto second = nextEvent();
    ASSERT_TRUE (second.has_value());
    EXPECT_EQ (second->type, static_cast<std::uint32_t> (UHID_DESTROY));

    // kernelSends also asserts that receive still succeeds, so the daemon must go on reading after
    // the unplug and merely stay silent.
    hostWrites (outputReport ({ 0x01 }));
    EXPECT_FALSE (nextEvent().has_value());

    const auto report = bootloader->formatReport ({});
    EXPECT_EQ (reportValue (report, "destroyedByUnplug"), "1");
    EXPECT_EQ (reportValue (report, "unplugged"), "1");
}

// A cable plugged back in: a new kernel device that answers, and is not unplugged again by
// the fault that removed the first.
TEST_F (UhidBootloaderTest, PluggedInAgainOnlyAfterAnUnplugAndThenStaysPluggedIn)
{
    VirtualBootloaderFaults faults;
    faults.unplugAfter = 1;
    auto& device = start (faults);

    EXPECT_FALSE (device.plugInAgain()) << "a device that is still there was created a second time";
    EXPECT_FALSE (nextEvent().has_value());

    hostWrites (outputReport ({ 0x01 }));
    const auto removed = nextEvent();
    ASSERT_TRUE (removed.has_value());
    EXPECT_EQ (removed->type, static_cast<std::uint32_t> (UHID_DESTROY));

    ASSERT_TRUE (device.plugInAgain());
    const auto created = nextEvent();
    ASSERT_TRUE (created.has_value());
    EXPECT_EQ (created->type, static_cast<std::uint32_t> (UHID_CREATE2));
    EXPECT_EQ (created->u.create2.vendor, UhidBootloader::vendorId);
    EXPECT_EQ (created->u.create2.product, UhidBootloader::productId);
    EXPECT_FALSE (device.plugInAgain()) << "plugged in twice";

    // With unplugAfter at 1, a fault still in force would remove the device at the first of these
    // checks.
    for (int n = 0; n < 3; ++n)
    {
        hostWrites (outputReport ({ 0x01 }), 2000 + static_cast<std::uint32_t> (n));
        const auto reply = nextEvent();
        ASSERT_TRUE (reply.has_value()) << "no reply to check " << n + 1 << " after the device came back";
        EXPECT_EQ (reply->type, static_cast<std::uint32_t> (UHID_INPUT2)) << "check " << n + 1;
    }

    const auto report = device.formatReport ({});
    // The two refused calls of plugInAgain leave no trace in this count.
    EXPECT_EQ (reportValue (report, "pluggedInAgain"), "1");
    EXPECT_EQ (reportValue (report, "destroyedByUnplug"), "1");
    EXPECT_EQ (reportValue (report, "unplugged"), "0");
    EXPECT_EQ (reportValue (report, "commands.checkDevice"), "3") << "the device that came back counts anew";
}

TEST_F (UhidBootloaderTest, SlowReplyIsHeldBackUntilItIsDue)
{
    VirtualBootloaderFaults faults;
    faults.latencyMs = 50;
    auto& device = start (faults);

    hostWrites (outputReport ({ 0x01 }), 1000);
    EXPECT_FALSE (nextEvent().has_value());
    EXPECT_TRUE (device.hasPendingInputs());

    // Sent at 1000 with 50 ms of latency, the reply is due at 1050: still held at 1049, released
    // at exactly 1050.
    ASSERT_TRUE (device.sendReadyInputs (1049));
    EXPECT_FALSE (nextEvent().has_value());

    ASSERT_TRUE (device.sendReadyInputs (1050));
    const auto reply = nextEvent();
    ASSERT_TRUE (reply.has_value());
    EXPECT_EQ (reply->type, static_cast<std::uint32_t> (UHID_INPUT2));
    EXPECT_FALSE (device.hasPendingInputs());
}

TEST_F (UhidBootloaderTest, ReportRequestsGetAnErrorAtOnceSoTheHostDoesNotWaitForTheKernelTimeOut)
{
    start();

    uhid_event get {};
    get.type = UHID_GET_REPORT;
    // The reply has to carry the id of its request, which is how the kernel pairs the two. The get
    // and the set use different ids so that a fixed or stale one shows.
    get.u.get_report.id = 7;
    kernelSends (get, 1000);

    const auto getReply = nextEvent();
    ASSERT_TRUE (getReply.has_value());
    EXPECT_EQ (getReply->type, static_cast<std::uint32_t> (UHID_GET_REPORT_REPLY));
    EXPECT_EQ (getReply->u.get_report_reply.id, 7u);
    EXPECT_NE (getReply->u.get_report_reply.err, 0);

    uhid_event set {};
    set.type = UHID_SET_REPORT;
    set.u.set_report.id = 9;
    kernelSends (set, 1000);

    const auto setReply = nextEvent();
    ASSERT_TRUE (setReply.has_value());
    EXPECT_EQ (setReply->type, static_cast<std::uint32_t> (UHID_SET_REPORT_REPLY));
    EXPECT_EQ (setReply->u.set_report_reply.id, 9u);
    EXPECT_NE (setReply->u.set_report_reply.err, 0);
}

TEST_F (UhidBootloaderTest, HostOpenAndCloseOfTheNodeReachTheReport)
{
    start();

    uhid_event open {};
    open.type = UHID_OPEN;
    kernelSends (open, 1000);

    auto report = bootloader->formatReport ({});
    EXPECT_EQ (reportValue (report, "openHandles"), "1");

    uhid_event closed {};
    closed.type = UHID_CLOSE;
    kernelSends (closed, 1000);

    report = bootloader->formatReport ({});
    // openHandles falls back with the close, while opens and closes are running totals and stay at
    // 1.
    EXPECT_EQ (reportValue (report, "openHandles"), "0");
    EXPECT_EQ (reportValue (report, "opens"), "1");
    EXPECT_EQ (reportValue (report, "closes"), "1");
}

TEST_F (UhidBootloaderTest, StopsServingWhenTheKernelSideGoesAway)
{
    start();
    close (fds[1]);
    fds[1] = -1;

    // Called directly, because kernelSends would first write to the closed end and then expect
    // receive to succeed.
    EXPECT_FALSE (bootloader->receive (1000));
}
