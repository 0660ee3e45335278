/*
 * Drives a simulated USB bootloader through the ordinary hidapi calls and checks what a program
 * would get back, while VirtualHid configures the device behind those calls and reports its
 * counters. A typical test opens the device by enumeration, sends a framed message with
 * writeMessage, reads a 64-byte reply and closes the handle. The device, its faults and its
 * counters are shared by the whole process, so the fixture resets them before each test. Faults,
 * an absent device or an open error therefore have to be set after that reset and before the calls
 * they should affect.
 */
#include "TestFrames.h"
#include "VirtualHid.h"

#include <hidapi/hidapi.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

using TestFrames::Bytes;

namespace
{
    // The meaningful start of the reply to a { 0x01 } message. The device sends it in a 64-byte
    // report, so these 10 bytes are followed by 54 zeros, which padded adds before the comparison.
    const Bytes identityReply { 0x01, 0x10, 0x01, 0x10, 0x04, 0x10, 0x01, 0xD5, 0xEB, 0x04 };

    // Takes its argument by value, so the constant passed in stays as it is. A vector longer than
    // 64 bytes would be cut rather than padded.
    Bytes padded (Bytes bytes)
    {
        bytes.resize (64, 0);
        return bytes;
    }

    // Returns what hid_write returns: the length of the framed report, not of the message, or -1
    // on failure. The length depends on the content as well: { 0x01 } goes out as 8 bytes and {
    // 0x02 } as 6.
    int writeMessage (hid_device* dev, const Bytes& message)
    {
        const auto report = TestFrames::outputReport (message);
        return hid_write (dev, report.data(), report.size());
    }

    // Opens the first match, or returns nullptr when nothing is listed or the open fails. The path
    // belongs to the list, so the list may be freed only after the open. The caller closes the
    // handle.
    hid_device* openByEnumeration()
    {
        auto* list = hid_enumerate (0x04D8, 0xF045);
        hid_device* dev = list != nullptr ? hid_open_path (list->path) : nullptr;
        hid_free_enumeration (list);
        return dev;
    }

    /** A fresh device for each test; every handle a test opens is closed by the test. */
    class VirtualHidTest : public ::testing::Test
    {
    protected:
        void SetUp() override    { VirtualHid::reset(); }
        // Runs even when an ASSERT has left the test early, so a failure between hid_enumerate and
        // hid_free_enumeration is reported here as well.
        void TearDown() override { EXPECT_EQ (VirtualHid::liveEnumerations(), 0) << "an enumeration was not freed"; }
    };
}

TEST_F (VirtualHidTest, EnumerationFiltersByVendorAndProduct)
{
    // Zero stands for any vendor or product, as in hidapi, so { 0, 0xF045 } matches on the product
    // alone. The last two cases each miss by one in a single field, which shows that both fields
    // are compared.
    struct Case { unsigned short vendor; unsigned short product; bool found; };
    const Case cases[] = { { 0, 0, true }, { 0x04D8, 0, true }, { 0, 0xF045, true }, { 0x04D8, 0xF045, true },
                           { 0x04D9, 0xF045, false }, { 0x04D8, 0xF046, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << std::hex << c.vendor << ":" << c.product);
        auto* list = hid_enumerate (c.vendor, c.product);

        if (! c.found)
        {
            // No match gives a null list, so there is nothing to free before the next case.
            EXPECT_EQ (list, nullptr);
            continue;
        }

        ASSERT_NE (list, nullptr);
        EXPECT_EQ (list->vendor_id, 0x04D8);
        EXPECT_EQ (list->product_id, 0xF045);
        ASSERT_NE (list->path, nullptr);
        EXPECT_GT (std::strlen (list->path), 0u);
        EXPECT_EQ (list->next, nullptr);
        hid_free_enumeration (list);
    }
}

TEST_F (VirtualHidTest, DeviceStringsReachTheProgramCodeUnitForCodeUnit)
{
    // What a hostile device could write: an escape sequence, a newline, a lone surrogate.
    const std::wstring serial { L'\x1b', L'[', L'2', L'J', L'\n', static_cast<wchar_t> (0xd800), L'9' };
    const std::wstring product { L'P', L'\a', static_cast<wchar_t> (0xdc00) };
    VirtualHid::setDeviceStrings (0, serial, product);

    auto* list = hid_enumerate (0x04D8, 0xF045);
    ASSERT_NE (list, nullptr);
    ASSERT_NE (list->serial_number, nullptr);
    ASSERT_NE (list->product_string, nullptr);
    // Compared inside EXPECT_TRUE, so a failure prints the message and not the strings, whose
    // control characters would otherwise reach the terminal.
    EXPECT_TRUE (std::wstring (list->serial_number) == serial) << "the listed serial number changed on its way";
    EXPECT_TRUE (std::wstring (list->product_string) == product) << "the listed product string changed on its way";

    auto* dev = hid_open_path (list->path);
    hid_free_enumeration (list);
    ASSERT_NE (dev, nullptr);

    // hidapi takes the size of a string buffer in wide characters, not bytes, hence 64 in the
    // calls below.
    wchar_t text[64] {};
    ASSERT_EQ (hid_get_serial_number_string (dev, text, 64), 0);
    EXPECT_TRUE (std::wstring (text) == serial);
    ASSERT_EQ (hid_get_product_string (dev, text, 64), 0);
    EXPECT_TRUE (std::wstring (text) == product);

    // This record belongs to the open handle: it is not freed here, and it must not be used after
    // hid_close.
    const auto* info = hid_get_device_info (dev);
    ASSERT_NE (info, nullptr);
    EXPECT_TRUE (std::wstring (info->serial_number) == serial);
    EXPECT_TRUE (std::wstring (info->product_string) == product);
    hid_close (dev);

    // hid_open finds the device by the serial number as it is.
    dev = hid_open (0x04D8, 0xF045, serial.c_str());
    EXPECT_NE (dev, nullptr) << "not found by its own serial number";
    hid_close (dev);

    VirtualHid::reset();
    list = hid_enumerate (0x04D8, 0xF045);
    ASSERT_NE (list, nullptr);
    EXPECT_TRUE (std::wstring (list->serial_number) == L"0001") << "a reset keeps the strings set before it";
    EXPECT_TRUE (std::wstring (list->product_string) == L"Virtual bootloader");
    hid_free_enumeration (list);
}

TEST_F (VirtualHidTest, OpenWriteReadCloseRunsOneExchange)
{
    auto* dev = openByEnumeration();
    ASSERT_NE (dev, nullptr);
    // Without this, the next read would wait for a reply that no write has asked for.
    ASSERT_EQ (hid_set_nonblocking (dev, 1), 0);

    std::uint8_t buffer[256] {};
    EXPECT_EQ (hid_read (dev, buffer, 245), 0) << "nothing has been asked yet";

    EXPECT_EQ (writeMessage (dev, { 0x01 }), 8);
    // A read returns one report, so asking for 245 bytes still gives 64.
    ASSERT_EQ (hid_read (dev, buffer, 245), 64);
    EXPECT_EQ (Bytes (buffer, buffer + 64), padded (identityReply));
    // One write brings exactly one reply; a second read finds nothing.
    EXPECT_EQ (hid_read (dev, buffer, 245), 0);

    hid_close (dev);
    EXPECT_EQ (VirtualHid::openHandles(), 0);
    // The counters are indexed by the command byte, so the { 0x01 } message is counted at index 1.
    EXPECT_EQ (VirtualHid::stats().commandsByCode[1], 1u);
    EXPECT_EQ (hid_read (dev, buffer, 245), -1) << "a closed handle is refused, not used";
    EXPECT_EQ (hid_write (dev, buffer, 8), -1);
}

TEST_F (VirtualHidTest, AbsentDeviceIsNeitherEnumeratedNorOpened)
{
    // The second argument takes the device away; the faults stay at their defaults.
    VirtualHid::reset ({}, false);

    EXPECT_EQ (hid_enumerate (0x04D8, 0xF045), nullptr);
    EXPECT_EQ (hid_enumerate (0, 0), nullptr);
    EXPECT_EQ (hid_open (0x04D8, 0xF045, nullptr), nullptr);
    // The path names something that can exist on the system, so a null result shows that a path is
    // not opened merely because it is there.
    EXPECT_EQ (hid_open_path ("/proc/self/stat"), nullptr);
    EXPECT_NE (hid_error (nullptr), nullptr);
    EXPECT_EQ (VirtualHid::totalOpens(), 0u);
}

// A user without access to the node, or a node in use: the device is there, its open fails
// with the errno the hidraw backend would leave, and the next open after the setting is
// cleared succeeds.
TEST_F (VirtualHidTest, RefusedOpenLeavesItsErrnoWhileTheDeviceIsStillListed)
{
    for (const int refusal : { EACCES, EBUSY, EIO })
    {
        SCOPED_TRACE (std::strerror (refusal));
        // Resets in each round, because the counts below are absolute: two refused opens per error
        // code, not a running total.
        VirtualHid::reset();
        VirtualHid::setOpenError (refusal);

        auto* list = hid_enumerate (0x04D8, 0xF045);
        ASSERT_NE (list, nullptr) << "a refused device is still enumerated";
        // Cleared first, so that a value left by an earlier call cannot pass for the refusal.
        errno = 0;
        EXPECT_EQ (hid_open_path (list->path), nullptr);
        EXPECT_EQ (errno, refusal);
        hid_free_enumeration (list);

        errno = 0;
        EXPECT_EQ (hid_open (0x04D8, 0xF045, nullptr), nullptr);
        EXPECT_EQ (errno, refusal);
        EXPECT_NE (std::wstring (hid_error (nullptr)).find (L"Failed to open"), std::wstring::npos);
        // One refusal came from hid_open_path and one from hid_open. Refused opens are counted
        // apart from totalOpens, which stays at 0.
        EXPECT_EQ (VirtualHid::refusedOpens(), 2u);
        EXPECT_EQ (VirtualHid::totalOpens(), 0u);

        VirtualHid::setOpenError (0);
        auto* dev = openByEnumeration();
        ASSERT_NE (dev, nullptr) << "opens again once the setting is cleared";
        hid_close (dev);
        EXPECT_EQ (VirtualHid::refusedOpens(), 2u);
    }
}

TEST_F (VirtualHidTest, HandlesAreCountedAcrossOpensAndCloses)
{
    auto* first = openByEnumeration();
    auto* second = hid_open (0x04D8, 0xF045, nullptr);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    EXPECT_NE (first, second);
    EXPECT_EQ (VirtualHid::openHandles(), 2);
    EXPECT_EQ (VirtualHid::mostOpenAtOnce(), 2);

    hid_close (first);
    // The second close of the same handle has to be ignored: openHandles would otherwise drop to 0
    // while second is still open, and totalCloses would end at 3.
    hid_close (first);
    EXPECT_EQ (VirtualHid::openHandles(), 1) << "closing twice counts once";

    hid_close (second);
    EXPECT_EQ (VirtualHid::openHandles(), 0);
    EXPECT_EQ (VirtualHid::totalOpens(), 2u);
    EXPECT_EQ (VirtualHid::totalCloses(), 2u);
    // The peak outlives the closes; only the reset below clears it.
    EXPECT_EQ (VirtualHid::mostOpenAtOnce(), 2);

    VirtualHid::reset();
    EXPECT_EQ (VirtualHid::mostOpenAtOnce(), 0);
    EXPECT_EQ (VirtualHid::totalOpens(), 0u);
}

TEST_F (VirtualHidTest, UnpluggedDeviceFailsReadsAndWrites)
{
    auto* dev = openByEnumeration();
    ASSERT_NE (dev, nullptr);
    ASSERT_EQ (hid_set_nonblocking (dev, 1), 0);
    ASSERT_EQ (writeMessage (dev, { 0x01 }), 8);

    // The reply to the write above has not been read yet. Unplugging discards it, so the read
    // fails with -1 instead of delivering it.
    VirtualHid::unplug();

    std::uint8_t buffer[256] {};
    EXPECT_EQ (hid_read (dev, buffer, 245), -1);
    EXPECT_EQ (writeMessage (dev, { 0x01 }), -1);
    EXPECT_NE (std::wstring (hid_error (dev)), L"Success");
    hid_close (dev);
}

TEST_F (VirtualHidTest, BlockingReadWaitsForASlowReplyAndTimesOutOnSilence)
{
    VirtualBootloaderFaults slow;
    slow.latencyMs = 30;
    VirtualHid::reset (slow);

    auto* dev = openByEnumeration();
    ASSERT_NE (dev, nullptr);
    std::uint8_t buffer[256] {};

    ASSERT_EQ (writeMessage (dev, { 0x01 }), 8);
    EXPECT_EQ (hid_read_timeout (dev, buffer, 245, 5000), 64);

    VirtualBootloaderFaults silent;
    silent.silent = true;
    // The reset replaces the faults but leaves the open handle usable, so the same dev carries on
    // with a device that does not answer.
    VirtualHid::reset (silent);
    ASSERT_EQ (writeMessage (dev, { 0x01 }), 8);
    // A timeout is 0, not -1: silence is not an error to hidapi.
    EXPECT_EQ (hid_read_timeout (dev, buffer, 245, 20), 0);
    hid_close (dev);
}

// The device's latency counts from the write itself: a reply is never readable sooner, even
// though the device keeps time in whole milliseconds. (Only the lower bound is checked: how
// late a waiting reader wakes depends on the machine.)
TEST_F (VirtualHidTest, ATimedReadGetsTheReplyNoSoonerThanItsLatencyAfterTheWrite)
{
    for (const std::uint32_t latencyMs : { 1u, 2u, 7u })
    {
        SCOPED_TRACE ("latency " + std::to_string (latencyMs) + " ms");
        VirtualBootloaderFaults faults;
        faults.latencyMs = latencyMs;
        VirtualHid::reset (faults);

        auto* dev = openByEnumeration();
        ASSERT_NE (dev, nullptr);
        std::uint8_t buffer[256] {};

        // The pauses run from 0 to 2470 us, so the writes spread over more than two milliseconds.
        // Latency counted from a rounded-down clock would show here: a write at 0.9 ms with a
        // latency of 1 ms would be answered at 1.0 ms, after only 0.1 ms.
        for (int i = 0; i < 20; ++i)
        {
            // Writes at every phase of the millisecond.
            // Timed from before the write: the device takes the write's time inside the call,
            // and the call itself may take a while (under a sanitizer, say).
            std::this_thread::sleep_for (std::chrono::microseconds (130 * i));
            const auto writing = std::chrono::steady_clock::now();
            ASSERT_EQ (writeMessage (dev, { 0x01 }), 8);
            ASSERT_EQ (hid_read_timeout (dev, buffer, 245, 5000), 64) << "write " << i;
            const auto waited = std::chrono::steady_clock::now() - writing;
            EXPECT_GE (waited, std::chrono::milliseconds (latencyMs)) << "write " << i << ": read after "
                << std::chrono::duration_cast<std::chrono::microseconds> (waited).count() << " us";
        }

        hid_close (dev);
    }
}

// A reader waiting for a reply is woken by what happens on other threads: the write that
// brings the reply, and the device going away.
TEST_F (VirtualHidTest, AWaitingReadEndsWithAWriteFromAnotherThreadAndWithUnplugging)
{
    auto* dev = openByEnumeration();
    ASSERT_NE (dev, nullptr);

    // Written by the reader thread and looked at only after join, which orders the two accesses;
    // neither variable needs a lock.
    int result = 0;
    std::chrono::steady_clock::duration waited {};
    const auto readInThread = [&]
    {
        return std::thread ([&]
        {
            std::uint8_t buffer[256] {};
            const auto started = std::chrono::steady_clock::now();
            result = hid_read_timeout (dev, buffer, 245, 8000);
            waited = std::chrono::steady_clock::now() - started;
        });
    };

    auto reader = readInThread();
    // Gives the reader time to be waiting inside the read before the write arrives.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    ASSERT_EQ (writeMessage (dev, { 0x01 }), 8);
    reader.join();
    EXPECT_EQ (result, 64);
    // The bound lies well below the 8000 ms timeout, so a read that merely ran out of time fails
    // here, while a slow machine still passes.
    EXPECT_LT (waited, std::chrono::milliseconds (6000)) << "the read waited for its timeout";

    // The earlier join is required before this assignment: assigning to a std::thread that is
    // still joinable ends the program.
    reader = readInThread();
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    VirtualHid::unplug();
    reader.join();
    EXPECT_EQ (result, -1);
    EXPECT_LT (waited, std::chrono::milliseconds (6000)) << "the read waited for its timeout";

    hid_close (dev);
}

// The report tells how promptly the host dealt with the device, in real time, and when:
// the latency counts from the write itself, to the microsecond, whatever the phase of the
// device's millisecond the write fell in.
TEST_F (VirtualHidTest, ReportTellsTheHostsTiming)
{
    const auto reportPath = testing::TempDir() + "vhid_timing_report.txt";
    VirtualBootloaderFaults faults;
    faults.latencyMs = 3;
    VirtualHid::reset (faults);

    auto* dev = openByEnumeration();
    ASSERT_NE (dev, nullptr);
    std::uint8_t buffer[256] {};

    // Three writes 20 ms apart (and a little more, so that each falls at another phase of
    // the millisecond), each reply read 10 ms after it became readable; then, as an update
    // ends, a last write whose reply is not read.
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_EQ (writeMessage (dev, { 0x01 }), 8);
        std::this_thread::sleep_for (std::chrono::milliseconds (13));
        // A timeout of 0 does not wait. The reply was due 3 ms after the write and at least 13 ms
        // have passed, so it must already be there.
        ASSERT_EQ (hid_read_timeout (dev, buffer, 245, 0), 64);
        std::this_thread::sleep_for (std::chrono::milliseconds (7) + std::chrono::microseconds (300));
    }

    ASSERT_EQ (writeMessage (dev, { 0x01 }), 8);
    hid_close (dev);
    ASSERT_TRUE (VirtualHid::writeReport (reportPath));
    std::ifstream in (reportPath);
    std::map<std::string, long long> values;

    // Keeps the lines of the form key=value and skips the rest. A value that is not a number
    // becomes 0.
    for (std::string line; std::getline (in, line);)
        if (const auto equals = line.find ('='); equals != std::string::npos)
            values[line.substr (0, equals)] = std::atoll (line.c_str() + equals + 1);

    const char* const moments[] { "listedAtUs", "openedAtUs", "firstWriteAtUs", "lastReadAtUs", "lastWriteAtUs",
                                  "closedAtUs" };

    // Presence is checked before any value is read, because operator[] on the map adds a missing
    // key with the value 0.
    for (const char* key : { "writeSpanUs", "medianWriteIntervalUs", "medianReadDelayUs", "meanWriteIntervalUs",
                             "meanReadDelayUs", "p99ReadDelayUs", "minReplyDueUs", "maxReplyDueUs",
                             "medianTurnaroundUs", "meanTurnaroundUs" })
        EXPECT_EQ (values.count (key), 1u) << key << " is missing";

    for (const char* key : moments)
        EXPECT_EQ (values.count (key), 1u) << key << " is missing";

    // Four writes make three intervals of at least 13 + 7.3 = 20.3 ms, so about 60.9 ms in all.
    // The upper limits are loose because sleeps may overrun on a busy machine.
    EXPECT_GE (values["writeSpanUs"], 60000);
    EXPECT_LT (values["writeSpanUs"], 6000000);
    EXPECT_GE (values["medianWriteIntervalUs"], 20000);
    EXPECT_LT (values["medianWriteIntervalUs"], 2000000);
    EXPECT_GE (values["meanWriteIntervalUs"], 20000);
    // The expected delay is 13 - 3 = 10 ms; the limit leaves 1 ms to spare.
    EXPECT_GE (values["medianReadDelayUs"], 9000) << "13 ms after the write, minus the latency of 3 ms";
    EXPECT_LT (values["medianReadDelayUs"], 2000000);
    EXPECT_GE (values["p99ReadDelayUs"], values["medianReadDelayUs"]);
    EXPECT_EQ (values["minReplyDueUs"], 3000) << "a reply readable sooner than its latency after the write";
    EXPECT_EQ (values["maxReplyDueUs"], 3000) << "a reply readable later than its latency after the write";
    EXPECT_GE (values["medianTurnaroundUs"], 7000) << "from each read to the next write";

    // In the order they happened, on the system clock.
    for (std::size_t i = 0; i + 1 < std::size (moments); ++i)
    {
        EXPECT_GT (values[moments[i]], 0) << moments[i];
        EXPECT_LE (values[moments[i]], values[moments[i + 1]]) << moments[i] << " after " << moments[i + 1];
    }

    const auto systemNowUs = std::chrono::duration_cast<std::chrono::microseconds> (
        std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_LE (values["closedAtUs"], systemNowUs + 1000) << "the moments are not on the system clock";
    // Allows ten minutes, enough to tell the system clock from one that counts from another
    // starting point.
    EXPECT_GT (values["closedAtUs"], systemNowUs - 600000000) << "the moments are not on the system clock";
    // From the first write to the third read lie two full rounds of at least 20 ms and the 13 ms
    // wait of the third.
    EXPECT_GE (values["lastReadAtUs"] - values["firstWriteAtUs"], 2 * 20000 + 13000);
    EXPECT_GE (values["lastWriteAtUs"] - values["lastReadAtUs"], 7000);

    std::remove (reportPath.c_str());
}

TEST_F (VirtualHidTest, ReportFileTellsWhatTheDeviceHolds)
{
    const auto hexPath = testing::TempDir() + "vhid_expected.hex";
    const auto reportPath = testing::TempDir() + "vhid_report.txt";

    auto* dev = openByEnumeration();
    ASSERT_NE (dev, nullptr);
    ASSERT_EQ (writeMessage (dev, { 0x02 }), 6);
    // Two records are sent, but the report below counts one as stored, with 2 bytes of flash: the
    // first contributes to neither number.
    ASSERT_GT (writeMessage (dev, TestFrames::programMessage ({ TestFrames::record (4, 0, { 0x1D, 0x00 }),
                                                                TestFrames::record (0, 0x9180, { 0xAB, 0xCD }) })), 0);
    ASSERT_GT (writeMessage (dev, { 0x05 }), 0);

    // Written while the handle is still open, which is why the report is expected to say
    // openHandles=1.
    ASSERT_TRUE (VirtualHid::writeReport (reportPath));
    std::ifstream in (reportPath);
    std::stringstream text;
    text << in.rdbuf();

    // Each entry includes its line end, so flashBytes=2 cannot match a longer number such as
    // flashBytes=20.
    for (const char* line : { "present=1\n", "commands.erase=1\n", "commands.program=1\n", "commands.finish=1\n",
                              "finishSeen=1\n", "recordsStored=1\n", "flashBytes=2\n", "openHandles=1\n", "opens=1\n",
                              "flashMatchesImage=unknown\n" })
        EXPECT_NE (text.str().find (line), std::string::npos) << line << "in:\n" << text.str();

    hid_close (dev);
    std::remove (reportPath.c_str());
    std::remove (hexPath.c_str());
}

TEST_F (VirtualHidTest, ConcurrentCallersSeeConsistentCounts)
{
    // The program polls from its own thread while tests inspect the device from theirs.
    auto* dev = openByEnumeration();
    ASSERT_NE (dev, nullptr);
    ASSERT_EQ (hid_set_nonblocking (dev, 1), 0);

    std::thread poller ([dev]
    {
        std::uint8_t buffer[256];
        for (int i = 0; i < 2000; ++i)
        {
            (void) writeMessage (dev, { 0x01 });
            (void) hid_read (dev, buffer, 245);
        }
    });

    std::uint32_t seen = 0;
    for (int i = 0; i < 2000; ++i)
    {
        const auto now = VirtualHid::stats().commandsByCode[1];
        // The counter may stand still between two looks but must not go back, whatever the poller
        // is doing.
        EXPECT_GE (now, seen);
        seen = now;
        EXPECT_EQ (VirtualHid::openHandles(), 1);
    }

    poller.join();
    // Exact only after the join: a lost update between the threads would leave fewer than 2000.
    EXPECT_EQ (VirtualHid::stats().commandsByCode[1], 2000u);
    hid_close (dev);
}
