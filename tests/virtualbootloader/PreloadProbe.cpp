// Runs against whatever hidapi the dynamic linker gives it. The probe links Debian's real
// hidapi, as the program does; the tests preload libhidapi_virtual in front of it and
// check that the virtual device answers and writes its report.
//
//   probe run     (VBOOT_REPORT and VBOOT_EXPECT_HEX set): a short update, then the report
//   probe exit    (VBOOT_REPORT set): a child opens the device and exits without closing it
//   probe absent  (VBOOT_ABSENT=1 or a bad setting): nothing is found
//   probe strings (VBOOT_SERIAL, VBOOT_PRODUCT set): prints the listed serial number and
//                 product string as hex code units, for the test to match

#include "TestFrames.h"

#include <hidapi/hidapi.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>

using TestFrames::Bytes;

namespace
{
    int failures = 0;

    void check (bool condition, const std::string& what)
    {
        if (! condition)
        {
            std::fprintf (stderr, "FAILED: %s\n", what.c_str());
            ++failures;
        }
    }

    std::string readFile (const char* path)
    {
        std::ifstream in (path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void expectLines (const std::string& report, std::initializer_list<const char*> lines)
    {
        for (const auto* line : lines)
            check (report.find (line) != std::string::npos, std::string ("report has ") + line + "\n" + report);
    }

    hid_device* openFirst()
    {
        auto* list = hid_enumerate (0x04D8, 0xF045);
        auto* dev = list != nullptr && list->path != nullptr ? hid_open_path (list->path) : nullptr;
        hid_free_enumeration (list);
        return dev;
    }

    Bytes exchange (hid_device* dev, const Bytes& message, bool expectReply)
    {
        const auto report = TestFrames::outputReport (message);
        check (hid_write (dev, report.data(), report.size()) == static_cast<int> (report.size()), "write");

        std::uint8_t buffer[256] {};

        for (int i = 0; i < 2000 && expectReply; ++i)
        {
            const auto n = hid_read (dev, buffer, 245);

            if (n > 0)
                return Bytes (buffer, buffer + n);

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        return {};
    }

    int run()
    {
        const char* reportPath = std::getenv ("VBOOT_REPORT");
        const char* hexPath = std::getenv ("VBOOT_EXPECT_HEX");

        if (reportPath == nullptr || hexPath == nullptr)
            return 2;

        std::remove (reportPath);
        std::ofstream (hexPath) << ":020000041D00DD\r\n:02918000ABCD75\r\n:00000001FF\r\n";

        auto* dev = openFirst();
        check (dev != nullptr, "the virtual device is found and opened");

        if (dev == nullptr)
            return 1;

        check (hid_set_nonblocking (dev, 1) == 0, "non-blocking");
        check (exchange (dev, { 0x01 }, true).size() == 64, "identity reply of 64 bytes");
        check (exchange (dev, { 0x02 }, true).size() == 64, "erase reply");
        const auto program = TestFrames::programMessage ({ TestFrames::record (4, 0, { 0x1D, 0x00 }),
                                                           TestFrames::record (0, 0x9180, { 0xAB, 0xCD }) });
        check (exchange (dev, program, true).size() == 64, "program reply");
        (void) exchange (dev, { 0x05 }, false);
        hid_close (dev);
        hid_exit();

        const auto report = readFile (reportPath);
        expectLines (report, { "present=1\n", "commands.checkDevice=1\n", "commands.erase=1\n",
                               "commands.program=1\n", "finishSeen=1\n", "recordsStored=1\n",
                               "flashMatchesImage=yes\n", "openHandles=0\n", "opens=1\n", "closes=1\n" });
        const auto largest = "largestWrite=" + std::to_string (TestFrames::outputReport (program).size()) + "\n";
        check (report.find (largest) != std::string::npos, largest);
        return failures == 0 ? 0 : 1;
    }

    int exitWithoutClose()
    {
        const char* reportPath = std::getenv ("VBOOT_REPORT");

        if (reportPath == nullptr)
            return 2;

        std::remove (reportPath);
        const auto child = fork();

        if (child == 0)
        {
            auto* dev = openFirst();
            const auto report = TestFrames::outputReport ({ 0x01 });
            std::exit (dev != nullptr && hid_write (dev, report.data(), report.size()) == 8 ? 0 : 1);
        }

        int status = 0;
        check (child > 0 && waitpid (child, &status, 0) == child && WIFEXITED (status) && WEXITSTATUS (status) == 0,
               "child ran");
        expectLines (readFile (reportPath), { "commands.checkDevice=1\n", "openHandles=1\n", "opens=1\n", "closes=0\n" });
        return failures == 0 ? 0 : 1;
    }

    int absent()
    {
        check (hid_enumerate (0, 0) == nullptr, "nothing enumerated");
        check (hid_open (0x04D8, 0xF045, nullptr) == nullptr, "nothing opened");
        check (hid_open_path ("/proc/self/stat") == nullptr, "nothing opened by path");
        return failures == 0 ? 0 : 1;
    }
}

namespace
{
    std::string unitsOf (const wchar_t* text)
    {
        std::string units;

        for (; text != nullptr && *text != 0; ++text)
        {
            char unit[16];
            std::snprintf (unit, sizeof (unit), "%s%x", units.empty() ? "" : " ",
                           static_cast<unsigned> (static_cast<std::make_unsigned_t<wchar_t>> (*text)));
            units += unit;
        }

        return units;
    }

    int strings()
    {
        auto* list = hid_enumerate (0x04D8, 0xF045);
        check (list != nullptr, "the virtual device is listed");

        if (list == nullptr)
            return 1;

        std::printf ("serial=[%s]\nproduct=[%s]\n", unitsOf (list->serial_number).c_str(),
                     unitsOf (list->product_string).c_str());
        hid_free_enumeration (list);
        hid_exit();
        return failures == 0 ? 0 : 1;
    }
}

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";

    if (mode == "run")    return run();
    if (mode == "exit")   return exitWithoutClose();
    if (mode == "absent") return absent();
    if (mode == "strings") return strings();

    std::fprintf (stderr, "usage: %s run|exit|absent|strings\n", argv[0]);
    return 2;
}
