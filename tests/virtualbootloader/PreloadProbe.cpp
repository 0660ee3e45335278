// Runs against whatever hidapi the dynamic linker gives it. The probe links Debian's real
// hidapi, as the program does; the tests preload libhidapi_virtual in front of it and
// check that the virtual device answers and writes its report.
//
//   probe run     (VBOOT_REPORT and VBOOT_EXPECT_HEX set): a short update, then the report
//   probe exit    (VBOOT_REPORT set): a child opens the device and exits without closing it
//   probe absent  (VBOOT_ABSENT=1 or a bad setting): nothing is found
//   probe strings (VBOOT_SERIAL, VBOOT_PRODUCT set): prints the listed serial number and
//                 product string as hex code units, for the test to match
//   probe control (VBOOT_DEVICES=64, VBOOT_ABSENT=1, VBOOT_CONTROL set): plugs units in and
//                 out through the control file and checks what is listed and opened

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
#include <utility>
#include <vector>

using TestFrames::Bytes;

namespace
{
    // The modes add failed checks up here and go on, so one run reports more than the first
    // failure; at the end a nonzero count becomes exit status 1.
    int failures = 0;

    // Returns normally on a failure, so a caller that needs the condition must test it again
    // itself, as run() does before it uses the device.
    void check (bool condition, const std::string& what)
    {
        if (! condition)
        {
            std::fprintf (stderr, "FAILED: %s\n", what.c_str());
            ++failures;
        }
    }

    // A file that cannot be opened reads as an empty string, so a report that was never written
    // shows up as each expected line missing.
    std::string readFile (const char* path)
    {
        std::ifstream in (path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The lines are searched for as substrings, and the newline that ends each one pins its value:
    // "opens=1\n" is not found in "opens=12\n".
    void expectLines (const std::string& report, std::initializer_list<const char*> lines)
    {
        for (const auto* line : lines)
            check (report.find (line) != std::string::npos, std::string ("report has ") + line + "\n" + report);
    }

    // Gives null both when nothing is listed and when the open fails. The path belongs to the
    // enumeration, so the open has to come before the free.
    hid_device* openFirst()
    {
        auto* list = hid_enumerate (0x04D8, 0xF045);
        auto* dev = list != nullptr && list->path != nullptr ? hid_open_path (list->path) : nullptr;
        hid_free_enumeration (list);
        return dev;
    }

    // Sends one framed message and returns the bytes of the first read that gives any, still
    // framed and escaped. The result is empty when no reply is expected or none comes in 2000
    // tries a millisecond or more apart. That limit of about two seconds holds only on a
    // non-blocking handle; on a blocking one hid_read itself waits.
    Bytes exchange (hid_device* dev, const Bytes& message, bool expectReply)
    {
        const auto report = TestFrames::outputReport (message);
        // hid_write counts the report number byte too, so a complete write returns the size of the
        // whole report.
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

        // A report left by an earlier run could satisfy the checks below, so it goes first.
        std::remove (reportPath);
        // The image is two bytes, AB CD, at 0x1D009180: the first record sets the upper address
        // half 0x1D00, the second gives the offset 0x9180. The temporary stream closes at the end
        // of the statement, so the file is complete before the first hidapi call.
        std::ofstream (hexPath) << ":020000041D00DD\r\n:02918000ABCD75\r\n:00000001FF\r\n";

        auto* dev = openFirst();
        check (dev != nullptr, "the virtual device is found and opened");

        if (dev == nullptr)
            return 1;

        check (hid_set_nonblocking (dev, 1) == 0, "non-blocking");
        check (exchange (dev, { 0x01 }, true).size() == 64, "identity reply of 64 bytes");
        check (exchange (dev, { 0x02 }, true).size() == 64, "erase reply");
        // The same two records as in the hex file, so the flash should match the image. Only the
        // data record is expected to count as stored, hence recordsStored=1 below.
        const auto program = TestFrames::programMessage ({ TestFrames::record (4, 0, { 0x1D, 0x00 }),
                                                           TestFrames::record (0, 0x9180, { 0xAB, 0xCD }) });
        check (exchange (dev, program, true).size() == 64, "program reply");
        (void) exchange (dev, { 0x05 }, false);
        hid_close (dev);
        hid_exit();

        // Read only after the close, since openHandles=0 and closes=1 are expected in it.
        const auto report = readFile (reportPath);
        expectLines (report, { "present=1\n", "commands.checkDevice=1\n", "commands.erase=1\n",
                               "commands.program=1\n", "finishSeen=1\n", "recordsStored=1\n",
                               "flashMatchesImage=yes\n", "openHandles=0\n", "opens=1\n", "closes=1\n" });
        // The program message makes the longest of the four reports sent, and its size includes
        // the report number and the escape bytes.
        const auto largest = "largestWrite=" + std::to_string (TestFrames::outputReport (program).size()) + "\n";
        check (report.find (largest) != std::string::npos, largest);
        return failures == 0 ? 0 : 1;
    }

    // The parent makes no hidapi call in this mode, so the device is opened in the child alone and
    // the report describes the child's handle.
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
            // The message 01 has the CRC 0x1021, sent low byte first. Escaping 01 and 10 gives 00
            // 01 10 01 21 10 10 04, which is the 8 bytes expected. std::exit runs exit handlers
            // and static destructors, which _exit would skip.
            std::exit (dev != nullptr && hid_write (dev, report.data(), report.size()) == 8 ? 0 : 1);
        }

        int status = 0;
        // The test for child > 0 matters: after a failed fork, waitpid (-1) with no children also
        // returns -1, and the untouched status of 0 would read as a clean exit.
        check (child > 0 && waitpid (child, &status, 0) == child && WIFEXITED (status) && WEXITSTATUS (status) == 0,
               "child ran");
        expectLines (readFile (reportPath), { "commands.checkDevice=1\n", "openHandles=1\n", "opens=1\n", "closes=0\n" });
        return failures == 0 ? 0 : 1;
    }

    int absent()
    {
        // Zero for both ids matches every HID device, not just the virtual one's ids.
        check (hid_enumerate (0, 0) == nullptr, "nothing enumerated");
        check (hid_open (0x04D8, 0xF045, nullptr) == nullptr, "nothing opened");
        check (hid_open_path ("/proc/self/stat") == nullptr, "nothing opened by path");
        return failures == 0 ? 0 : 1;
    }
}

namespace
{
    // Null and empty text both give an empty string; L"A B" gives "41 20 42". Printing numbers
    // keeps control characters and lone surrogates readable in the test's output.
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

        // Only the first listed device is printed. Its strings belong to the list, so they are
        // converted before it is freed.
        std::printf ("serial=[%s]\nproduct=[%s]\n", unitsOf (list->serial_number).c_str(),
                     unitsOf (list->product_string).c_str());
        hid_free_enumeration (list);
        hid_exit();
        return failures == 0 ? 0 : 1;
    }
}

namespace
{
    /** The serial numbers listed, in order, with their paths. */
    std::vector<std::pair<std::string, std::wstring>> listed()
    {
        std::vector<std::pair<std::string, std::wstring>> found;
        auto* list = hid_enumerate (0x04D8, 0xF045);

        // Both strings are copied into the pair, so the result stays valid after the list is
        // freed.
        for (auto* d = list; d != nullptr; d = d->next)
            found.emplace_back (d->path, d->serial_number);

        hid_free_enumeration (list);
        return found;
    }

    // The text is written beside the target and renamed over it, so a reader finds the old text or
    // the new one, never a part. The stream is closed before the rename because it is a temporary.
    void writeControl (const std::string& path, const std::string& text)
    {
        std::ofstream (path + ".new") << text;
        check (std::rename ((path + ".new").c_str(), path.c_str()) == 0, "control file replaced");
    }

    // The steps build on each other: each change to the file is followed by a listing before a
    // handle is opened or written to.
    int control()
    {
        const char* controlPath = std::getenv ("VBOOT_CONTROL");

        if (controlPath == nullptr)
            return 2;

        std::remove (controlPath);
        check (listed().empty(), "every unit starts absent");

        writeControl (controlPath, "3 present serial=\n40-41 present serial=DUP\n");
        auto units = listed();
        check (units.size() == 3, "three units plugged in, " + std::to_string (units.size()) + " listed");

        // The indexes below need all three units, listed in unit order: 3, 40, 41.
        if (units.size() != 3)
            return 1;

        check (units[0].second.empty() && units[1].second == L"DUP" && units[2].second == L"DUP",
               "an empty serial number and two the same");
        check (units[1].first.find ("/proc/self/task/") == 0, "unit 40 at " + units[1].first);

        auto* dev = hid_open_path (units[1].first.c_str());
        check (dev != nullptr, "unit 40 opened");

        if (dev == nullptr)
            return 1;

        // This handle was left in hidapi's default blocking mode, so the first read in exchange
        // waits for the reply.
        check (exchange (dev, { 0x01 }, true).size() == 64, "unit 40 answers");

        // Unit 40 is left out and falls back to absent, while the lines of 3 and 41 stay as they
        // were.
        writeControl (controlPath, "3 present serial=\n41 present serial=DUP\n");
        check (listed().size() == 2, "unit 40 unplugged");
        const auto report = TestFrames::outputReport ({ 0x01 });
        check (hid_write (dev, report.data(), report.size()) == -1, "a write to the unplugged unit fails");
        hid_close (dev);

        std::remove (controlPath);
        check (listed().empty(), "without the file every unit is as the environment says: absent");
        writeControl (controlPath, "1-64 present\n");
        check (listed().size() == 64, "64 units plugged in");
        hid_exit();
        return failures == 0 ? 0 : 1;
    }
}

int main (int argc, char** argv)
{
    // Without an argument the mode is empty, matches nothing and ends in the usage text. Status 2
    // means a wrong call or a missing setting, apart from 1 for a failed check.
    const std::string mode = argc > 1 ? argv[1] : "";

    if (mode == "run")    return run();
    if (mode == "exit")   return exitWithoutClose();
    if (mode == "absent") return absent();
    if (mode == "strings") return strings();
    if (mode == "control") return control();

    std::fprintf (stderr, "usage: %s run|exit|absent|strings|control\n", argv[0]);
    return 2;
}
