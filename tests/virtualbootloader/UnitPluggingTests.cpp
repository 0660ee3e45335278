// Units plugged in and out while the program runs, in process and through the control file,
// and a bench of 64 units.

#include "TestFrames.h"
#include "VirtualHid.h"

#include <hidapi/hidapi.h>

#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using TestFrames::Bytes;

namespace
{
    struct Listed
    {
        std::string path;
        std::wstring serial;

        bool operator== (const Listed& other) const   { return path == other.path && serial == other.serial; }
    };

    std::ostream& operator<< (std::ostream& out, const Listed& listed)
    {
        out << listed.path << " [";

        for (auto c : listed.serial)
            out << ' ' << std::hex << static_cast<unsigned long> (c) << std::dec;

        return out << " ]";
    }

    std::vector<Listed> enumerate()
    {
        std::vector<Listed> found;
        auto* list = hid_enumerate (0x04D8, 0xF045);

        for (auto* d = list; d != nullptr; d = d->next)
            found.push_back ({ d->path, d->serial_number });

        hid_free_enumeration (list);
        return found;
    }

    /** The unit at index (from 0) as it is listed with this serial number. */
    Listed unit (std::size_t index, std::wstring serial)
    {
        return { VirtualHid::devicePath (index), std::move (serial) };
    }

    int writeMessage (hid_device* dev, const Bytes& message)
    {
        const auto report = TestFrames::outputReport (message);
        return hid_write (dev, report.data(), report.size());
    }

    /** Writes a command and waits for the reply, which it returns decoded; empty on a failure. */
    Bytes roundTrip (hid_device* dev, const Bytes& message)
    {
        if (writeMessage (dev, message) < 0)
            return {};

        TestFrames::StreamDecoder decoder;
        std::uint8_t buffer[64] {};
        const auto read = hid_read_timeout (dev, buffer, sizeof (buffer), 5000);

        if (read <= 0)
            return {};

        decoder.feed (buffer, static_cast<std::size_t> (read));
        return decoder.messages.empty() ? Bytes() : decoder.messages.front();
    }

    std::string readFile (const std::string& path)
    {
        std::ifstream in (path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    /** Every test starts from four healthy units and a control file of its own, and ends with
        every handle closed and the control file dropped. */
    class UnitPluggingTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            VirtualHid::resetDevices ({ {}, {}, {}, {} });
            controlPath = testing::TempDir() + "vboot-control-" + std::to_string (getpid()) + "-"
                          + testing::UnitTest::GetInstance()->current_test_info()->name();
            std::remove (controlPath.c_str());
            VirtualHid::setControlFile (controlPath);
        }

        void TearDown() override
        {
            VirtualHid::setControlFile ({});
            std::remove (controlPath.c_str());

            for (std::size_t i = 0; i < VirtualHid::deviceCount(); ++i)
                VirtualHid::setDeviceReportPath (i, {});

            VirtualHid::reset();
            EXPECT_EQ (VirtualHid::openHandles(), 0) << "a handle was left open";
            EXPECT_EQ (VirtualHid::liveEnumerations(), 0) << "an enumeration was not freed";
        }

        /** Replaces the control file as a script should, through a rename. */
        void control (const std::string& text) const
        {
            const auto temporary = controlPath + ".new";
            std::ofstream (temporary) << text;
            ASSERT_EQ (std::rename (temporary.c_str(), controlPath.c_str()), 0);
        }

        /** Writes it in place: the same inode, and often the same size and time. */
        void controlInPlace (const std::string& text) const
        {
            std::ofstream (controlPath, std::ios::trunc) << text;
        }

        std::string controlPath;
    };
}

// What hid_enumerate lists after each text of the control file, written in turn: units come
// and go, a unit left out of the file goes back to its own state, strings are listed as set.
TEST_F (UnitPluggingTest, EnumerationFollowsTheControlFile)
{
    struct Step { const char* text; std::vector<Listed> listed; };
    const Step steps[] {
        { "", { unit (0, L"0001"), unit (1, L"0002"), unit (2, L"0003"), unit (3, L"0004") } },
        { "2 absent\n", { unit (0, L"0001"), unit (2, L"0003"), unit (3, L"0004") } },
        { "# bench\n1-4 absent\n\n3 present\n", { unit (2, L"0003") } },
        { "1-4 absent\r\n", {} },
        { "1 present serial=\n2 present serial=\n", { unit (0, L""), unit (1, L""), unit (2, L"0003"), unit (3, L"0004") } },
        { "1 present serial=SN7\n2 present serial=SN7\t product=x\n4 absent\n",
          { unit (0, L"SN7"), unit (1, L"SN7"), unit (2, L"0003") } },
        { "1-4 present serial=\\x1b[2J\\uD800\n",
          { unit (0, L"\x1b[2J\xD800"), unit (1, L"\x1b[2J\xD800"), unit (2, L"\x1b[2J\xD800"), unit (3, L"\x1b[2J\xD800") } },
        { "", { unit (0, L"0001"), unit (1, L"0002"), unit (2, L"0003"), unit (3, L"0004") } },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (std::string ("control file \"") + step.text + "\"");
        control (step.text);
        EXPECT_EQ (enumerate(), step.listed);
        EXPECT_EQ (VirtualHid::controlError(), "");
    }

    VirtualHid::setControlFile ({});
    EXPECT_EQ (enumerate().size(), 4u) << "without a control file the units stay as they are";
}

// Written in place, one change right after the other, with the same length each time, the
// file's size and modification time often stay as they were; each text must still be seen.
TEST_F (UnitPluggingTest, ControlFileRewrittenInPlaceIsReadAgain)
{
    for (int round = 0; round < 20; ++round)
    {
        const auto absent = static_cast<std::size_t> (round % 4);
        controlInPlace (std::to_string (absent + 1) + " absent\n");
        const auto listed = enumerate();

        ASSERT_EQ (listed.size(), 3u) << "round " << round;

        for (const auto& l : listed)
            EXPECT_NE (l.path, VirtualHid::devicePath (absent)) << "round " << round << ": unit " << absent + 1 << " is listed";
    }
}

// A line that cannot be used changes nothing, and says why, in the reports too; a good text
// after it is applied.
TEST_F (UnitPluggingTest, ABadControlFileLeavesTheUnitsAsTheyWere)
{
    control ("2 absent\n");
    ASSERT_EQ (enumerate().size(), 3u);

    struct Case { const char* text; const char* named; };
    const Case cases[] { { "1 absent\n3 gone\n", "line 2: expected present or absent" },
                         { "5 absent\n", "line 1: expected a unit from 1 to 4" },
                         { "1 present colour=red\n", "unknown setting \"colour=red\"" },
                         { "1 present serial=a\\x00\n", "line 1: serial=: escape" },
                         { "1 absent serial=1\n", "serial= is for a present unit" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        control (c.text);
        EXPECT_EQ (enumerate().size(), 3u) << "the units changed";
        EXPECT_NE (VirtualHid::controlError().find (c.named), std::string::npos) << VirtualHid::controlError();

        const auto reportPath = controlPath + ".report";
        ASSERT_TRUE (VirtualHid::writeReport (reportPath));
        EXPECT_NE (readFile (reportPath).find ("controlError=" + controlPath + ": line"), std::string::npos) << readFile (reportPath);
        std::remove (reportPath.c_str());
    }

    control ("1 absent\n");
    EXPECT_EQ (enumerate(), (std::vector<Listed> { unit (1, L"0002"), unit (2, L"0003"), unit (3, L"0004") }));
    EXPECT_EQ (VirtualHid::controlError(), "");
}

// Unplugged, a unit behaves as a USB device pulled out: its open handle fails for good, even
// after it is back, and it can no longer be opened; back, it opens at the same path.
TEST_F (UnitPluggingTest, AnOpenHandleOfAnUnpluggedUnitFails)
{
    struct Case { const char* name; std::function<void (bool)> plug; };
    const Case cases[] { { "control file", [this] (bool in) { control (in ? "" : "2 absent\n"); enumerate(); } },
                         { "setPlugged", [] (bool in) { VirtualHid::setPlugged (1, in); } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VirtualHid::resetDevices ({ {}, {}, {}, {} });
        const auto path = VirtualHid::devicePath (1);
        auto* dev = hid_open_path (path.c_str());
        auto* neighbour = hid_open_path (VirtualHid::devicePath (2).c_str());
        ASSERT_NE (dev, nullptr);
        ASSERT_NE (neighbour, nullptr);
        ASSERT_EQ (roundTrip (dev, { 0x01 }), (Bytes { 0x01, 0x04, 0x01 }));

        c.plug (false);
        std::uint8_t buffer[64] {};
        EXPECT_FALSE (VirtualHid::isPlugged (1));
        EXPECT_EQ (writeMessage (dev, { 0x01 }), -1);
        EXPECT_EQ (hid_read_timeout (dev, buffer, sizeof (buffer), 0), -1);
        EXPECT_NE (std::wstring (hid_error (dev)).find (L"unplugged"), std::wstring::npos);
        EXPECT_EQ (hid_open_path (path.c_str()), nullptr);
        EXPECT_EQ (hid_open (0x04D8, 0xF045, L"0002"), nullptr);
        EXPECT_EQ (roundTrip (neighbour, { 0x01 }), (Bytes { 0x01, 0x04, 0x01 })) << "the unit beside it is not affected";

        c.plug (true);
        EXPECT_TRUE (VirtualHid::isPlugged (1));
        EXPECT_EQ (writeMessage (dev, { 0x01 }), -1) << "a handle of the unplugged device stays dead";
        EXPECT_EQ (hid_read_timeout (dev, buffer, sizeof (buffer), 0), -1);

        auto* again = hid_open_path (path.c_str());
        ASSERT_NE (again, nullptr) << "back at the same path";
        EXPECT_EQ (roundTrip (again, { 0x01 }), (Bytes { 0x01, 0x04, 0x01 }));

        hid_close (again);
        hid_close (neighbour);
        hid_close (dev);
    }
}

// A read waiting on a unit ends when the unit goes, though the change comes through another
// thread's call.
TEST_F (UnitPluggingTest, AWaitingReadEndsWhenTheControlFileUnplugsItsUnit)
{
    auto* dev = hid_open_path (VirtualHid::devicePath (0).c_str());
    ASSERT_NE (dev, nullptr);

    int result = 0;
    std::chrono::steady_clock::duration waited {};
    std::thread reader ([&]
    {
        std::uint8_t buffer[64] {};
        const auto started = std::chrono::steady_clock::now();
        result = hid_read_timeout (dev, buffer, sizeof (buffer), 8000);
        waited = std::chrono::steady_clock::now() - started;
    });

    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    control ("1 absent\n");
    enumerate();
    reader.join();

    EXPECT_EQ (result, -1);
    EXPECT_LT (waited, std::chrono::milliseconds (6000)) << "the read waited for its timeout";
    hid_close (dev);
}

// Plugged in again, a unit is a new device: nothing of the old one's flash or counters is
// left, and the old one's report is kept beside the new one's. A new serial number or plug
// number on a present unit is a device swapped between two looks.
TEST_F (UnitPluggingTest, ARepluggedUnitIsANewErasedDevice)
{
    const auto reportPath = controlPath + ".report";
    VirtualHid::setDeviceReportPath (2, reportPath);

    struct Case { const char* name; std::function<void()> replug; };
    const Case cases[] { { "setPlugged", [] { VirtualHid::setPlugged (2, false); VirtualHid::setPlugged (2, true); } },
                         { "absent, then present", [this] { control ("3 absent\n"); enumerate(); control (""); enumerate(); } },
                         { "another serial number", [this] { control ("3 present serial=0099\n"); enumerate(); } },
                         { "another plug number", [this] { control ("3 present plug=1\n"); enumerate(); } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        control ("");
        VirtualHid::resetDevices ({ {}, {}, {}, {} });
        VirtualHid::setDeviceReportPath (2, reportPath);
        std::remove ((reportPath + ".plug1").c_str());

        auto* dev = hid_open_path (VirtualHid::devicePath (2).c_str());
        ASSERT_NE (dev, nullptr);
        ASSERT_EQ (roundTrip (dev, { 0x02 }), (Bytes { 0x02 }));
        ASSERT_EQ (roundTrip (dev, TestFrames::programMessage ({ TestFrames::record (0x00, 0x0100, { 0xAA, 0xBB }) })),
                   (Bytes { 0x03 }));
        ASSERT_EQ (VirtualHid::flash (2), (FlashMap { { 0x0100, 0xAA }, { 0x0101, 0xBB } }));
        hid_close (dev);

        c.replug();

        EXPECT_TRUE (VirtualHid::flash (2).empty()) << "the new device's flash is erased";
        EXPECT_EQ (VirtualHid::stats (2).commandsReceived(), 0u);
        EXPECT_EQ (VirtualHid::plugIns (2), 2u);
        EXPECT_EQ (VirtualHid::plugIns (1), 1u) << "the unit beside it was not plugged in again";

        const auto kept = readFile (reportPath + ".plug1");
        EXPECT_NE (kept.find ("flashBytes=2\n"), std::string::npos) << "the old device's report:\n" << kept;
        EXPECT_NE (kept.find ("plugIns=1\n"), std::string::npos) << kept;

        dev = hid_open_path (VirtualHid::devicePath (2).c_str());
        ASSERT_NE (dev, nullptr) << "the unit keeps its path";
        hid_close (dev);
        const auto current = readFile (reportPath);
        EXPECT_NE (current.find ("flashBytes=0\n"), std::string::npos) << current;
        EXPECT_NE (current.find ("plugIns=2\n"), std::string::npos) << current;
    }

    std::remove (reportPath.c_str());
    std::remove ((reportPath + ".plug1").c_str());
}

// A unit that starts absent counts its first plugging-in and keeps no report of a device that
// was never there; a reset applies the control file afresh to the new devices.
TEST_F (UnitPluggingTest, AUnitThatStartsAbsentCountsItsFirstPlugIn)
{
    const auto reportPath = controlPath + ".report";
    VirtualHid::setControlFile ({});
    VirtualHid::reset ({}, false);
    VirtualHid::setDeviceReportPath (0, reportPath);
    EXPECT_EQ (VirtualHid::plugIns (0), 0u);

    VirtualHid::setPlugged (0, true);
    EXPECT_EQ (enumerate(), (std::vector<Listed> { unit (0, L"0001") }));
    EXPECT_EQ (VirtualHid::plugIns (0), 1u);
    EXPECT_FALSE (std::ifstream (reportPath + ".plug0").good());

    VirtualHid::resetDevices ({ {}, {}, {}, {} });
    control ("1-4 absent\n2 present\n");
    VirtualHid::setControlFile (controlPath);
    EXPECT_EQ (enumerate(), (std::vector<Listed> { unit (1, L"0002") }));
    VirtualHid::resetDevices ({ {}, {}, {}, {} });
    EXPECT_EQ (enumerate(), (std::vector<Listed> { unit (1, L"0002") })) << "after a reset";
    EXPECT_EQ (VirtualHid::plugIns (1), 1u) << "a unit the file leaves plugged in is not plugged in again";
}

// A bench of 64 units: each listed once, with its own path and serial number, each path a file
// of its own that the program can lock as its claim, all at once.
TEST_F (UnitPluggingTest, SixtyFourUnitsAreListedWithPathsOfTheirOwn)
{
    VirtualHid::resetDevices (std::vector<VirtualBootloaderFaults> (64));
    ASSERT_EQ (VirtualHid::deviceCount(), 64u);
    const auto listed = enumerate();
    ASSERT_EQ (listed.size(), 64u);

    std::vector<int> claims;

    for (std::size_t i = 0; i < listed.size(); ++i)
    {
        auto serial = std::to_wstring (i + 1);
        serial.insert (0, 4 - serial.size(), L'0');
        EXPECT_EQ (listed[i], unit (i, serial));

        const auto fd = ::open (listed[i].path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE (fd, 0) << listed[i].path << " cannot be opened";

        if (fd >= 0)
        {
            EXPECT_EQ (::flock (fd, LOCK_EX | LOCK_NB), 0) << listed[i].path << " cannot be locked: a path shared with another unit?";
            claims.push_back (fd);
        }
    }

    for (const auto fd : claims)
        ::close (fd);

    control ("1-64 absent\n17-32 present\n64 present serial=\n");
    const auto bench = enumerate();
    ASSERT_EQ (bench.size(), 17u);
    EXPECT_EQ (bench.front(), unit (16, L"0017"));
    EXPECT_EQ (bench.back(), unit (63, L""));
}

// 64 units, each updated at once on a thread of its own with 1 ms latency: every one ends with
// its own image and nothing of another's.
TEST_F (UnitPluggingTest, SixtyFourUnitsUpdateAtOnce)
{
    VirtualBootloaderFaults faults;
    faults.latencyMs = 1;
    VirtualHid::resetDevices (std::vector<VirtualBootloaderFaults> (64, faults));

    constexpr int recordsPerUnit = 8;
    std::vector<std::string> failures (64);
    std::vector<std::thread> threads;

    const auto image = [] (std::size_t unitIndex, int record)
    {
        return Bytes { static_cast<std::uint8_t> (unitIndex), static_cast<std::uint8_t> (record), 0x10, 0x04 };
    };

    for (std::size_t i = 0; i < 64; ++i)
    {
        threads.emplace_back ([&, i]
        {
            auto* dev = hid_open_path (VirtualHid::devicePath (i).c_str());

            if (dev == nullptr)
            {
                failures[i] = "not opened";
                return;
            }

            auto ok = roundTrip (dev, { 0x01 }) == Bytes { 0x01, 0x04, 0x01 } && roundTrip (dev, { 0x02 }) == Bytes { 0x02 };

            for (int r = 0; ok && r < recordsPerUnit; ++r)
                ok = roundTrip (dev, TestFrames::programMessage ({ TestFrames::record (0x00, static_cast<std::uint16_t> (r * 4), image (i, r)) }))
                     == Bytes { 0x03 };

            if (! ok)
                failures[i] = "an exchange failed";

            hid_close (dev);
        });
    }

    for (auto& t : threads)
        t.join();

    for (std::size_t i = 0; i < 64; ++i)
    {
        SCOPED_TRACE ("unit " + std::to_string (i + 1));
        EXPECT_EQ (failures[i], "");

        FlashMap expected;

        for (int r = 0; r < recordsPerUnit; ++r)
            for (std::size_t b = 0; b < 4; ++b)
                expected[static_cast<std::uint32_t> (r * 4) + static_cast<std::uint32_t> (b)] = image (i, r)[b];

        EXPECT_EQ (VirtualHid::flash (i), expected);
        EXPECT_EQ (VirtualHid::stats (i).commandsReceived(), 2u + recordsPerUnit);
    }
}
