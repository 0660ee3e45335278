/*
 * Turns a virtual device's counters and flash into a text report and puts it on disk. An Intel HEX
 * file is loaded into an ExpectedImage, either afresh or through a cache shared by the whole
 * process. formatDeviceReport then sets that image against the device's flash and prints the
 * verdict among the counters, and writeReportFile replaces the report file in one step. A failed
 * load is not raised to the caller: it travels in the image's problem text and surfaces as a
 * mismatch.
 */
#include "DeviceReport.h"

#include "DeviceSettings.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

#ifdef _WIN32
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #define WIN32_LEAN_AND_MEAN
 #include <windows.h>
#endif

ExpectedImage loadExpectedImage (const std::string& path)
{
    ExpectedImage image;

    if (path.empty())
        return image;

    // Set before the file is opened, so a path that cannot be read is reported as "no" with its
    // reason, not as "unknown".
    image.given = true;
    std::ifstream in (path, std::ios::binary);

    if (! in)
    {
        image.problem = "cannot read " + path;
        return image;
    }

    const std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    std::string error;

    if (! flashFromIntelHex (text.data(), text.size(), image.flash, error))
        image.problem = path + ": " + error;

    return image;
}

std::shared_ptr<const ExpectedImage> sharedExpectedImage (const std::string& path)
{
    // The lock is held through the load, so a second thread asking for the same path waits for the
    // first one's result and does not read the file again. Failed loads are kept too: a file that
    // appears or changes later is not picked up by this process. The key is the path as spelled.
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<const ExpectedImage>> loaded;
    const std::lock_guard<std::mutex> guard (lock);
    auto& image = loaded[path];

    if (image == nullptr)
        image = std::make_shared<const ExpectedImage> (loadExpectedImage (path));

    return image;
}

std::string formatDeviceReport (const VirtualBootloader& device, bool present,
                                const DeviceHandleCounts& handles, const ExpectedImage& expected)
{
    const auto& s = device.getStats();
    const auto& c = s.commandsByCode;
    // What remains after the four codes printed by name: 9 commands received, with 1, 1, 5 and 1
    // under codes 1, 2, 3 and 5, leave 1 as other.
    const auto other = s.commandsReceived() - c[1] - c[2] - c[3] - c[5];

    std::ostringstream out;
    const auto faults = formatFaultSettings (device.getFaults());

    out << "present=" << (present ? 1 : 0) << '\n'
        << "faults=" << (faults.empty() ? "none" : faults) << '\n'
        << "commands.checkDevice=" << c[1] << '\n'
        << "commands.erase=" << c[2] << '\n'
        << "commands.program=" << c[3] << '\n'
        << "commands.finish=" << c[5] << '\n'
        << "commands.other=" << other << '\n'
        << "finishSeen=" << (s.finishSeen ? 1 : 0) << '\n'
        << "erasesAfterFirstProgram=" << s.erasesAfterFirstProgram << '\n'
        << "writes=" << s.writes << '\n'
        << "refusedWrites=" << s.refusedWrites << '\n'
        << "failedWrites=" << s.failedWrites << '\n'
        << "largestWrite=" << s.largestWrite << '\n'
        << "smallestWrite=" << s.smallestWrite << '\n'
        << "badFrames=" << s.badFrames << '\n'
        << "writesLost=" << s.writesLost << '\n'
        << "lostWhileBusy=" << s.lostWhileBusy << '\n'
        << "slowCommands=" << s.slowCommands << '\n'
        << "duplicatesUnanswered=" << s.duplicatesUnanswered << '\n'
        << "recordsStored=" << s.recordsStored << '\n'
        << "checksumErrors=" << s.checksumErrors << '\n'
        << "malformedRecords=" << s.malformedRecords << '\n'
        << "refusedPrograms=" << s.refusedPrograms << '\n'
        << "conflictingBytes=" << s.conflictingBytes << '\n'
        << "repliesSent=" << s.repliesSent << '\n'
        << "repliesDropped=" << s.repliesDropped << '\n'
        << "repliesCorrupted=" << s.repliesCorrupted << '\n'
        << "repliesRepeated=" << s.repliesRepeated << '\n'
        << "unplugged=" << (device.isUnplugged() ? 1 : 0) << '\n'
        << "flashBytes=" << device.getFlashPages().size() << '\n';

    if (! expected.given)
    {
        out << "flashMatchesImage=unknown\n";
    }
    else
    {
        // The map of the device's flash is made only to say where it differs.
        const auto difference = ! expected.problem.empty()             ? expected.problem
                              : device.getFlashPages().holds (expected.flash) ? std::string()
                                                                         : describeFlashDifference (device.getFlash(), expected.flash);

        // An empty difference is what stands for a match, so a load problem, being non-empty,
        // gives "no" and is printed as the difference.
        out << "flashMatchesImage=" << (difference.empty() ? "yes" : "no") << '\n';

        if (! difference.empty())
            out << "flashDifference=" << difference << '\n';
    }

    out << "openHandles=" << handles.open << '\n'
        << "mostOpenAtOnce=" << handles.mostOpenAtOnce << '\n'
        << "opens=" << handles.opens << '\n'
        << "closes=" << handles.closes << '\n';

    return out.str();
}

bool writeReportFile (const std::string& path, const std::string& text)
{
    // Placed beside the target, so the rename stays within one directory.
    const auto temporary = path + ".tmp";

    {
        std::ofstream out (temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Pushes buffered text out so that a write error shows in the stream's state before the
        // check. Returning there skips the rename, which leaves an earlier report at path
        // untouched. The enclosing block closes the file before it is renamed.
        out.flush();

        if (! out)
            return false;
    }

   #ifdef _WIN32
    // Windows' rename refuses to replace a file, and the report is written more than once.
    return MoveFileExA (temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
   #else
    return std::rename (temporary.c_str(), path.c_str()) == 0;
   #endif
}
