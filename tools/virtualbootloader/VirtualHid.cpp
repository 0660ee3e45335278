// The hidapi C API over the one virtual bootloader of the process. Built as
// libhidapi_virtual.so: preloaded under the unchanged program, or linked into tests.

#include "VirtualHid.h"

#include "CompressorUpdateMode.h"
#include "ControlFileWatch.h"
#include "DeviceReport.h"
#include "DeviceSettings.h"
#include "ReplyWait.h"
#include "UnitControl.h"

#include <hidapi/hidapi.h>

#if defined (__linux__)
 #include <sched.h>
 #include <sys/prctl.h>
#endif

#if ! defined (_WIN32)
 #include <unistd.h>
#endif

#if defined (_WIN32)
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #define WIN32_LEAN_AND_MEAN
 #include <windows.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct hid_device_
{
    bool nonBlocking = false;
    std::atomic<const wchar_t*> lastError { L"Success" };   // set by calls on several threads at once
    hid_device_info info {};
    std::string path;
    std::wstring manufacturer, product, serial;
    std::size_t unit = 0;         // which device it was opened on
    std::uint32_t plugging = 0;   // the plugging-in of that device it was opened on
};

namespace
{
    using CompressorUpdateMode::vendorId;
    using CompressorUpdateMode::productId;

    // A station's bench of hubs.
    constexpr std::size_t maxDevices = 64;

   #if ! defined (_WIN32)
    // The program claims a device by locking its path (a hidraw node on Linux), so each
    // path must be a file every process can open and lock, and one of its own: each process
    // has its own virtual devices. The files of /proc/self that every user can open, then the
    // same names in the main thread's directory, which are other files of the same process.
    constexpr std::size_t procNameCount = 32;
    constexpr const char* procNames[procNameCount] { "stat", "statm", "status", "comm", "cmdline", "limits", "sched", "wchan",
                                                     "environ", "auxv", "personality", "io", "maps", "mounts", "mountinfo",
                                                     "smaps", "smaps_rollup", "pagemap", "numa_maps", "mem", "oom_score",
                                                     "oom_adj", "oom_score_adj", "cgroup", "cpuset", "uid_map", "gid_map",
                                                     "projid_map", "setgroups", "schedstat", "loginuid", "sessionid" };
    static_assert (2 * procNameCount == maxDevices, "every unit needs a path of its own");
   #endif

    /** The path of the device at index i (from 0); on Windows, where the claim is a named
        mutex, any name does. */
    std::string defaultPath (std::size_t i)
    {
       #if defined (_WIN32)
        return i == 0 ? std::string ("virtual:04d8:f045") : "virtual:04d8:f045:" + std::to_string (i + 1);
       #else
        if (i < procNameCount)
            return std::string ("/proc/self/") + procNames[i];

        return "/proc/self/task/" + std::to_string (getpid()) + "/" + procNames[i - procNameCount];
       #endif
    }
    constexpr const wchar_t* manufacturerName = L"Corvella";
    constexpr const wchar_t* productName = L"Virtual bootloader";

    // A blocking read on a device that never answers would hang a test for ever.
    constexpr int maxBlockingReadMs = 10000;

    constexpr const wchar_t* noError = L"Success";
    constexpr const wchar_t* notFound = L"No virtual bootloader with the requested VID/PID";
    constexpr const wchar_t* badHandle = L"Not an open virtual bootloader handle";
    constexpr const wchar_t* unpluggedError = L"The virtual bootloader is unplugged";
    constexpr const wchar_t* refusedError = L"The virtual bootloader refused the write";
    constexpr const wchar_t* writesFailError = L"Writes refused (VBOOT_WRITES_FAIL)";
    constexpr const wchar_t* notSupported = L"Not supported by the virtual bootloader";
    constexpr const wchar_t* openRefused = L"Failed to open the virtual bootloader (VBOOT_OPEN_ERRNO)";

    using SteadyClock = std::chrono::steady_clock;

    /** The device's millisecond counter, on the system's monotonic clock. The device counts
        whole milliseconds, so a write that finds it with nothing to do starts a new one: a
        reply then becomes readable its latency after the write itself, and not up to a
        millisecond sooner, from the start of the millisecond the write fell in. */
   #if defined (_WIN32)
    // Under Wine, where this library runs as hidapi.dll, a timed wait on a condition variable
    // or an event ends a millisecond or more late (its timeout goes through the Wine server),
    // whereas a sleep, which Wine makes in the process itself, ends within microseconds of its
    // time, given in 100 ns units to ntdll. A reply must become readable at its time, so that
    // what is measured is the program's wake-up and not the device's. (On Windows itself
    // both end at a tick of the system timer.)
    void sleepUntil (SteadyClock::time_point t)
    {
        using Delay = LONG (WINAPI*) (BOOLEAN, PLARGE_INTEGER);
        static const auto delay = reinterpret_cast<Delay> (
            reinterpret_cast<void*> (GetProcAddress (GetModuleHandleW (L"ntdll.dll"), "NtDelayExecution")));

        const auto hundredsOfNs = std::chrono::duration_cast<std::chrono::nanoseconds> (t - SteadyClock::now()).count() / 100;

        if (hundredsOfNs <= 0)
            return;

        if (delay == nullptr)
        {
            Sleep (static_cast<DWORD> ((hundredsOfNs + 9999) / 10000));
            return;
        }

        LARGE_INTEGER relative;
        relative.QuadPart = -hundredsOfNs;
        delay (FALSE, &relative);
    }
   #endif

   #if defined (__linux__)
    /** The reader sleeps until shortly before a reply is due (ReplyWait), on a timer that
        Linux lets end up to the thread's timer slack (50 us by default) late; without the
        slack the sleep ends within the stretch that is spun, on an ordinary machine. */
    void wakeOnTime()
    {
        thread_local const bool done = (prctl (PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL), true);
        (void) done;
    }

    /** How many readers may spin through the end of their wait at once: a quarter of the
        cores the process may run on, at least one. Each spins at most ReplyWait::spinSpan a
        reply; a whole bench of units, beside each other, would otherwise spin a core for every
        few units and take from the readers the cores they wake on. */
    int mostSpinningAtOnce()
    {
        static const int most = []
        {
            cpu_set_t cores;
            CPU_ZERO (&cores);
            const auto count = sched_getaffinity (0, sizeof (cores), &cores) == 0 ? CPU_COUNT (&cores) : 1;
            return std::max (1, count / 4);
        }();

        return most;
    }

    std::atomic<int> readersSpinning { 0 };

    /** A reader's wait for a reply on its way: under its unit's lock, woken by its unit's
        condition variable, spinning on the monotonic clock while few others spin. */
    class LockedWaiter final : public ReplyWait::Waiter
    {
    public:
        LockedWaiter (std::condition_variable& changedToWatch, std::unique_lock<std::mutex>& guardHeld)
            : changed (changedToWatch), guard (guardHeld)
        {
        }

        SteadyClock::time_point now() override   { return SteadyClock::now(); }

        bool sleepUntil (SteadyClock::time_point t) override
        {
            wakeOnTime();
            return changed.wait_until (guard, t) == std::cv_status::no_timeout;
        }

        void unlock() override   { guard.unlock(); }
        void lock() override     { guard.lock(); }

        bool beginSpin() override
        {
            auto spinning = readersSpinning.load();

            while (spinning < mostSpinningAtOnce())
                if (readersSpinning.compare_exchange_weak (spinning, spinning + 1))
                    return true;

            return false;
        }

        void endSpin() override   { --readersSpinning; }

        bool spinIsFree() override   { return readersSpinning.load() < mostSpinningAtOnce(); }

        void pause() override
        {
           #if defined (__x86_64__) || defined (__i386__)
            __builtin_ia32_pause();
           #elif defined (__aarch64__)
            asm volatile ("yield");
           #endif
        }

    private:
        std::condition_variable& changed;
        std::unique_lock<std::mutex>& guard;
    };
   #endif

    class DeviceClock final
    {
    public:
        std::uint32_t msAt (SteadyClock::time_point t) const noexcept
        {
            return static_cast<std::uint32_t> (microsecondsAt (t) / 1000);
        }

        /** When the counter shows ms: the moment nearest to t (the counter wraps). */
        SteadyClock::time_point when (std::uint32_t ms, SteadyClock::time_point t) const noexcept
        {
            const auto wholeMs = microsecondsAt (t) / 1000;
            const auto ahead = static_cast<std::int32_t> (ms - static_cast<std::uint32_t> (wholeMs));
            return origin + std::chrono::microseconds ((wholeMs + ahead) * 1000);
        }

        /** Moves the counter on to its next whole millisecond at t, never back. */
        void startMillisecondAt (SteadyClock::time_point t) noexcept
        {
            const auto wholeMsUp = (microsecondsAt (t) + 999) / 1000;
            origin = t - std::chrono::microseconds (wholeMsUp * 1000);
        }

    private:
        std::int64_t microsecondsAt (SteadyClock::time_point t) const noexcept
        {
            return std::chrono::duration_cast<std::chrono::microseconds> (t - origin).count();
        }

        SteadyClock::time_point origin {};
    };

    /** A moment on the monotonic clock as microseconds since the epoch on the system clock,
        so that a script can set it against the time it started the program at. */
    std::int64_t systemMicroseconds (SteadyClock::time_point t)
    {
        const auto offset = std::chrono::system_clock::now().time_since_epoch() - SteadyClock::now().time_since_epoch();
        return std::chrono::duration_cast<std::chrono::microseconds> (t.time_since_epoch() + offset).count();
    }

    /** How promptly the host deals with the device, in real time: from its first write to its
        last, the time between two writes (for an update, nearly all of them a program
        command's round trip), and how long a report lay readable before the host read it.
        A round trip splits into the time from the write to its reply becoming readable (the
        device's latency), the read delay (the reader's wake-up) and the turnaround from the
        read to the host's next write (the host's own work); the moments when the device was
        first listed, opened, last read and closed give the costs around the round trips. */
    class HostTimingLog final
    {
    public:
        void noteEnumeration (SteadyClock::time_point t)
        {
            if (! firstEnumeration.has_value())
                firstEnumeration = t;
        }

        void noteOpen (SteadyClock::time_point t)
        {
            if (! firstOpen.has_value())
                firstOpen = t;
        }

        void noteClose (SteadyClock::time_point t)   { lastClose = t; }

        void noteWrite (SteadyClock::time_point t)
        {
            if (writes++ == 0)
                firstWrite = t;
            else
                note (writeIntervalsUs, t - lastWrite);

            if (readSinceWrite)
                note (turnaroundsUs, t - lastRead);

            lastWrite = t;
            readSinceWrite = false;
        }

        void noteRead (SteadyClock::time_point t, SteadyClock::time_point readableAt)
        {
            note (readDelaysUs, t - readableAt);

            // The first read after a write is its reply (or the first piece of it).
            if (writes > 0 && ! readSinceWrite)
                note (replyDuesUs, readableAt - lastWrite);

            lastRead = t;
            readSinceWrite = true;
            anyRead = true;
        }

        VirtualHid::HostTiming summary() const
        {
            return { writes == 0 ? 0 : microseconds (lastWrite - firstWrite), median (writeIntervalsUs),
                     median (readDelaysUs), meanUs (readDelaysUs) };
        }

        std::string describe() const
        {
            const auto s = summary();
            std::string text = "writeSpanUs=" + std::to_string (s.writeSpanUs) + "\n"
                             + "medianWriteIntervalUs=" + std::to_string (s.medianWriteIntervalUs) + "\n"
                             + "medianReadDelayUs=" + std::to_string (s.medianReadDelayUs) + "\n"
                             + "meanWriteIntervalUs=" + mean (writeIntervalsUs) + "\n"
                             + "meanReadDelayUs=" + mean (readDelaysUs) + "\n"
                             + "p99ReadDelayUs=" + std::to_string (percentile (readDelaysUs, 99)) + "\n"
                             + "minReplyDueUs=" + std::to_string (smallest (replyDuesUs)) + "\n"
                             + "maxReplyDueUs=" + std::to_string (largest (replyDuesUs)) + "\n"
                             + "medianTurnaroundUs=" + std::to_string (median (turnaroundsUs)) + "\n"
                             + "meanTurnaroundUs=" + mean (turnaroundsUs) + "\n";

            const auto moment = [&text] (const char* name, std::optional<SteadyClock::time_point> t)
            {
                text += std::string (name) + "=" + std::to_string (t.has_value() ? systemMicroseconds (*t) : 0) + "\n";
            };

            moment ("listedAtUs", firstEnumeration);
            moment ("openedAtUs", firstOpen);
            moment ("firstWriteAtUs", writes > 0 ? std::optional (firstWrite) : std::nullopt);
            moment ("lastReadAtUs", anyRead ? std::optional (lastRead) : std::nullopt);
            moment ("lastWriteAtUs", writes > 0 ? std::optional (lastWrite) : std::nullopt);
            moment ("closedAtUs", lastClose);
            return text;
        }

    private:
        // Enough for several whole updates; later ones are not noted.
        static constexpr std::size_t maxNoted = 1 << 20;

        static std::int64_t microseconds (SteadyClock::duration d)
        {
            return std::chrono::duration_cast<std::chrono::microseconds> (d).count();
        }

        /** Whole microseconds for the medians and extremes, and an exact sum for the mean:
            over thousands of round trips, the truncated microseconds would add up to
            milliseconds. */
        struct Intervals
        {
            std::vector<std::uint32_t> us;
            SteadyClock::duration sum {};
        };

        static void note (Intervals& into, SteadyClock::duration d)
        {
            if (into.us.size() < maxNoted)
            {
                into.us.push_back (static_cast<std::uint32_t> (std::max<std::int64_t> (0, microseconds (d))));
                into.sum += std::max (SteadyClock::duration::zero(), d);
            }
        }

        static std::uint32_t median (const Intervals& values)   { return percentile (values, 50); }

        /** The value that the given percentage of the values do not exceed; 0 for none. */
        static std::uint32_t percentile (const Intervals& noted, std::size_t percent)
        {
            auto values = noted.us;

            if (values.empty())
                return 0;

            const auto at = values.begin() + static_cast<std::ptrdiff_t> (std::min (values.size() - 1, values.size() * percent / 100));
            std::nth_element (values.begin(), at, values.end());
            return *at;
        }

        static std::uint32_t smallest (const Intervals& values)
        {
            return values.us.empty() ? 0 : *std::min_element (values.us.begin(), values.us.end());
        }

        static std::uint32_t largest (const Intervals& values)
        {
            return values.us.empty() ? 0 : *std::max_element (values.us.begin(), values.us.end());
        }

        static double meanUs (const Intervals& values)
        {
            const auto sumUs = std::chrono::duration<double, std::micro> (values.sum).count();
            return values.us.empty() ? 0.0 : sumUs / (double) values.us.size();
        }

        /** In microseconds with two decimals, finer than the noted values. */
        static std::string mean (const Intervals& values)
        {
            char text[32];
            std::snprintf (text, sizeof (text), "%.2f", meanUs (values));
            return text;
        }

        std::uint32_t writes = 0;
        SteadyClock::time_point firstWrite {}, lastWrite {}, lastRead {};
        bool readSinceWrite = false, anyRead = false;
        std::optional<SteadyClock::time_point> firstEnumeration, firstOpen, lastClose;
        Intervals writeIntervalsUs, readDelaysUs, replyDuesUs, turnaroundsUs;
    };

    /** One virtual device: its model, settings, clock and bookkeeping. */
    struct VirtualUnit
    {
        VirtualDeviceSettings settings;
        std::string path;
        std::wstring serial, product;   // handed over as they are, as a device wrote them
        std::string settingsError;
        std::unique_ptr<VirtualBootloader> device;
        DeviceClock clock;
        HostTimingLog timing;
        std::uint32_t plugging = 0;     // a handle reaches the device only on the plugging it was opened on
        std::uint32_t plugIns = 1;      // times plugged in, the first included
        std::uint32_t writeCalls = 0;   // hid_write calls since the last reset

        // As the environment or the last reset set the unit up, for a control file that
        // leaves it out again.
        bool ownPresent = true;
        std::wstring ownSerial, ownProduct;
        std::shared_ptr<const ExpectedImage> expected;   // loaded at the first report
        int open = 0, mostOpen = 0;
        std::uint32_t opens = 0, closes = 0, refusedOpens = 0;

        /** The device's next report readable at now, noting how long it has been readable. */
        int readDevice (unsigned char* data, size_t length, SteadyClock::time_point now)
        {
            const auto ms = clock.msAt (now);
            device->advanceTo (ms);
            const auto readyAt = device->nextEventMs();
            const auto result = device->read (data, length, ms);

            if (result > 0 && readyAt.has_value())
                timing.noteRead (now, clock.when (*readyAt, now));

            return result;
        }

        int writeDevice (const unsigned char* data, size_t length, SteadyClock::time_point now)
        {
            if (! device->nextEventMs().has_value())
                clock.startMillisecondAt (now);

            timing.noteWrite (now);
            return device->write (data, length, clock.msAt (now));
        }

        /** When a reader waiting at now has to look at the device again by itself: when its
            next reply becomes readable or it takes up a queued command; empty when nothing
            is on its way. */
        std::optional<SteadyClock::time_point> nextEvent (SteadyClock::time_point now) const
        {
            const auto next = device->nextEventMs();

            if (! next.has_value())
                return std::nullopt;

            return clock.when (*next, now);
        }

        /** Plugged in: listed, and its device not unplugged. */
        bool isPlugged() const noexcept   { return settings.present && ! device->isUnplugged(); }

        std::string report (const std::string& controlError)
        {
            if (expected == nullptr)
                expected = sharedExpectedImage (settings.expectedHexPath);

            DeviceHandleCounts counts;
            counts.open = open;
            counts.mostOpenAtOnce = mostOpen;
            counts.opens = opens;
            counts.closes = closes;

            auto text = formatDeviceReport (*device, settings.present, counts, *expected);

            text += "openErrno=" + std::to_string (settings.openErrno) + "\n";
            text += "refusedOpens=" + std::to_string (refusedOpens) + "\n";
            text += "writeCalls=" + std::to_string (writeCalls) + "\n";
            text += "path=" + path + "\n";
            text += "plugIns=" + std::to_string (plugIns) + "\n";
            text += timing.describe();

            if (! settingsError.empty())
                text += "settingsError=" + settingsError + "\n";

            if (! controlError.empty())
                text += "controlError=" + controlError + "\n";

            return text;
        }

        void writeConfiguredReport (const std::string& controlError, const std::string& suffix = {})
        {
            if (settings.reportPath.empty())
                return;

            const auto target = settings.reportPath + suffix;

            if (! writeReportFile (target, report (controlError)))
                std::fprintf (stderr, "libhidapi_virtual: cannot write %s\n", target.c_str());
        }

        void reset (const VirtualBootloaderFaults& faults, bool present)
        {
            settings.faults = faults;
            settings.present = present;
            settings.openErrno = 0;
            settings.writesFail = false;
            settings.blockWriteNth = 0;
            settings.blockWriteMs = 0;
            writeCalls = 0;
            device = std::make_unique<VirtualBootloader> (faults);
            timing = {};
            mostOpen = open;
            opens = closes = refusedOpens = 0;
            plugIns = present ? 1 : 0;
            ownPresent = present;
            ownSerial = serial;
            ownProduct = product;
        }
    };

    class VirtualHidState final
    {
    public:
        VirtualHidState()
        {
            const auto environment = [] (const char* name) { return std::getenv (name); };
            std::size_t count = 1;
            std::string countError;

            if (const auto* text = environment ("VBOOT_DEVICES"); text != nullptr && *text != '\0')
            {
                char* end = nullptr;
                const auto value = std::strtoul (text, &end, 10);

                if (*end == '\0' && value >= 1 && value <= maxDevices)
                    count = value;
                else
                    countError = "VBOOT_DEVICES: expected a number of devices from 1 to " + std::to_string (maxDevices);
            }

            for (std::size_t i = 0; i < count; ++i)
            {
                auto unit = makeUnit (i);

                // With several devices, VBOOT_NAME_2 sets the second one's NAME, and VBOOT_NAME
                // every device's that has none of its own; each has a report of its own.
                const auto suffix = "_" + std::to_string (i + 1);
                const auto lookup = [&] (const char* name) -> const char*
                {
                    if (count > 1)
                        if (const auto* own = environment ((name + suffix).c_str()); own != nullptr && *own != '\0')
                            return own;

                    return environment (name);
                };

                if (! readVirtualDeviceSettings (lookup, unit->settings, unit->settingsError) || ! countError.empty())
                {
                    if (unit->settingsError.empty())
                        unit->settingsError = countError;

                    // A demo with a mistyped setting must not look like a healthy run.
                    std::fprintf (stderr, "libhidapi_virtual: %s; the virtual bootloader is absent\n", unit->settingsError.c_str());
                    unit->settings.present = false;
                }

                // Any file that can be opened and locked: two processes whose devices have one
                // path claim the same device.
                if (const auto* path = lookup ("VBOOT_PATH"); path != nullptr && *path != '\0')
                    unit->path = path;

                if (unit->settings.serialNumber.has_value())
                    unit->serial = *unit->settings.serialNumber;

                if (unit->settings.productName.has_value())
                    unit->product = *unit->settings.productName;

                if (count > 1 && ! unit->settings.reportPath.empty())
                    unit->settings.reportPath += "." + std::to_string (i + 1);

                unit->device = std::make_unique<VirtualBootloader> (unit->settings.faults);
                unit->plugIns = unit->settings.present ? 1 : 0;
                unit->ownPresent = unit->settings.present;
                unit->ownSerial = unit->serial;
                unit->ownProduct = unit->product;
                units.push_back (std::move (unit));
            }

            if (const auto* path = environment ("VBOOT_CONTROL"); path != nullptr && *path != '\0')
                watchControlFile (path);
        }

        /** The device at index i: its path, serial number, product string and an empty,
            healthy model. Each one's path and serial number are distinct. */
        static std::unique_ptr<VirtualUnit> makeUnit (std::size_t i)
        {
            auto unit = std::make_unique<VirtualUnit>();
            unit->path = defaultPath (i);
            unit->serial = defaultSerial (i);
            unit->product = productName;
            unit->device = std::make_unique<VirtualBootloader>();
            return unit;
        }

        static std::wstring defaultSerial (std::size_t i)
        {
            auto serial = std::to_wstring (i + 1);
            serial.insert (0, 4 - std::min<std::size_t> (4, serial.size()), L'0');
            return serial;
        }

        /** Replaces every device with count fresh ones with these faults, present or not. */
        void resetDevices (const std::vector<VirtualBootloaderFaults>& faults, bool present = true)
        {
            units.resize (std::max<std::size_t> (1, std::min (faults.size(), maxDevices)));

            for (std::size_t i = 0; i < units.size(); ++i)
            {
                if (units[i] == nullptr)
                    units[i] = makeUnit (i);

                units[i]->path = defaultPath (i);
                units[i]->serial = defaultSerial (i);
                units[i]->product = productName;
                units[i]->reset (i < faults.size() ? faults[i] : VirtualBootloaderFaults(), present);
            }

            // What the control file says is applied afresh to the new devices at the next look.
            if (control != nullptr)
                watchControlFile (control->getPath());

            notifyAll();
        }

        /** From now on the control file at path is looked at at every call (empty: none), and
            applied at once. */
        void watchControlFile (const std::string& path)
        {
            applied.assign (units.size(), std::nullopt);
            controlError.clear();
            control = path.empty() ? nullptr : std::make_unique<ControlFileWatch> (path);
            applyControlFile();
        }

        /** Brings the units in line with the control file when it has changed: each one whose
            line changed (or that came into or out of the file) is plugged in or out as it says,
            or, plugged in with other strings or another plug number, unplugged and plugged in
            again as a new device. A text that cannot be used changes nothing; it is named on
            stderr and in the reports until a good one replaces it. */
        void applyControlFile()
        {
            if (control == nullptr)
                return;

            const auto text = control->poll();

            if (! text.has_value())
                return;

            std::vector<std::optional<UnitDirective>> wanted;
            std::string error;

            if (! parseUnitControl (*text, units.size(), wanted, error))
            {
                controlError = control->getPath() + ": " + error;
                std::fprintf (stderr, "libhidapi_virtual: VBOOT_CONTROL %s; the units stay as they were\n", controlError.c_str());
                return;
            }

            controlError.clear();

            for (std::size_t i = 0; i < units.size(); ++i)
                if (wanted[i] != applied[i])
                    applyDirective (i, wanted[i], applied[i]);

            applied = std::move (wanted);
        }

        void applyDirective (std::size_t index, const std::optional<UnitDirective>& wanted,
                             const std::optional<UnitDirective>& before)
        {
            auto& u = *units[index];
            const auto present = wanted.has_value() ? wanted->present : u.ownPresent;

            if (! present)
            {
                plugOut (index);
                return;
            }

            const auto serial = wanted.has_value() && wanted->serialNumber.has_value() ? *wanted->serialNumber : u.ownSerial;
            const auto product = wanted.has_value() && wanted->productName.has_value() ? *wanted->productName : u.ownProduct;
            const auto plug = wanted.has_value() ? wanted->plug : 0;
            const auto plugBefore = before.has_value() ? before->plug : 0;

            // Another serial number on the same port is another device: swapped between two looks.
            if (u.isPlugged() && (serial != u.serial || product != u.product || plug != plugBefore))
                plugOut (index);

            u.serial = serial;
            u.product = product;
            plugIn (index);
        }

        /** Unplugs the unit as a USB device is: no longer listed or opened, and reads and
            writes on its handles fail. */
        void plugOut (std::size_t index)
        {
            auto& u = *units[index];

            if (! u.settings.present)
                return;

            u.settings.present = false;
            u.device->unplug();
            notifyUnit (index);
        }

        /** Plugs the unit in, unless it is: a new device on the same port (same path), with an
            empty flash and fresh counters; handles opened before stay dead. The report of the
            device it replaces is kept beside its own, with ".plug" and its plug-in number. A unit
            with a setting that cannot be used stays absent. */
        void plugIn (std::size_t index)
        {
            auto& u = *units[index];

            if (u.isPlugged() || ! u.settingsError.empty())
                return;

            if (u.plugIns > 0)
                u.writeConfiguredReport (controlError, ".plug" + std::to_string (u.plugIns));

            ++u.plugging;
            ++u.plugIns;
            u.settings.present = true;
            u.device = std::make_unique<VirtualBootloader> (u.settings.faults);
            u.timing = {};
            notifyUnit (index);
        }

        /** Wakes the readers of the unit at index, under its lock: a reader holds that lock
            from its look at the device until it waits, so it cannot miss the wake-up. */
        void notifyUnit (std::size_t index)
        {
            notifySlot (slotOf (index));
        }

        void notifyAll()
        {
            for (std::size_t slot = 0; slot < maxDevices; ++slot)
                notifySlot (slot);
        }

        void notifySlot (std::size_t slot)
        {
            const std::lock_guard<std::mutex> guard (unitLocks[slot]);
            unitChanged[slot].notify_all();
        }

        /** The unit a handle's calls reach (unitOf), whose lock and condition variable they
            use together: after a reset to fewer devices, the last one. */
        std::size_t slotOf (std::size_t index) const noexcept
        {
            return std::min (index, units.size() - 1);
        }

        /** The condition variable a reader of the handle waits on, with lockFor (handle). */
        std::condition_variable& changedFor (const hid_device_& handle)   { return unitChanged[slotOf (handle.unit)]; }
        std::mutex& lockFor (const hid_device_& handle)                   { return unitLocks[slotOf (handle.unit)]; }

        /** On a call that holds the lock shared: brings the units in line with the control
            file when its look (one stat, made by every such call at once) finds it may have
            changed, which takes the lock exclusively for a moment. */
        void followControlFile (std::shared_lock<std::shared_mutex>& shared)
        {
            if (control == nullptr || ! control->mayHaveChanged())
                return;

            shared.unlock();

            {
                const std::lock_guard<std::shared_mutex> exclusive (lock);
                applyControlFile();
            }

            shared.lock();
        }

        VirtualUnit& unit (std::size_t index)
        {
            return *units[std::min (index, units.size() - 1)];
        }

        /** The device a handle was opened on; after a reset to fewer devices, the last one,
            which the handle no longer reaches. */
        VirtualUnit& unitOf (const hid_device_& handle)   { return unit (handle.unit); }

        hid_device* findHandle (hid_device* dev) const
        {
            return handles.count (dev) != 0 ? dev : nullptr;
        }

        /** findHandle for a call on a handle: an unknown one is also noted as the last error. */
        hid_device* handleOrError (hid_device* dev)
        {
            auto* handle = findHandle (dev);

            if (handle == nullptr)
                globalError = badHandle;

            return handle;
        }

        hid_device* openHandle (std::size_t index)
        {
            auto& u = *units[index];
            auto handle = std::make_unique<hid_device_>();
            handle->path = u.path;
            handle->unit = index;
            handle->plugging = u.plugging;
            handle->manufacturer = manufacturerName;
            handle->product = u.product;
            handle->serial = u.serial;
            fillInfo (handle->info, handle->path.data(), handle->manufacturer.data(), handle->product.data(),
                      handle->serial.data());

            auto* raw = handle.get();
            handles.emplace (raw, std::move (handle));

            u.mostOpen = std::max (u.mostOpen, ++u.open);
            ++u.opens;
            u.timing.noteOpen (SteadyClock::now());

            const auto nowOpen = open.load() + 1;
            open.store (nowOpen);
            mostOpen.store (std::max (mostOpen.load(), nowOpen));
            opens.store (opens.load() + 1);
            globalError = noError;
            return raw;
        }

        /** The errno an open of the device fails with (counted as refused), or 0: it opens. */
        int refuseOpen (std::size_t index)
        {
            auto& u = *units[index];

            if (u.settings.openErrno == 0)
                return 0;

            ++u.refusedOpens;
            refusedOpens.store (refusedOpens.load() + 1);
            globalError = openRefused;
            return u.settings.openErrno;
        }

        void closeHandle (hid_device* dev)
        {
            const auto found = handles.find (dev);

            if (found == handles.end())
                return;

            auto& u = unitOf (*found->second);
            --u.open;
            ++u.closes;
            u.timing.noteClose (SteadyClock::now());
            handles.erase (found);

            open.store (open.load() - 1);
            closes.store (closes.load() + 1);
        }

        static bool matches (unsigned short vid, unsigned short pid) noexcept
        {
            return (vid == 0 || vid == vendorId) && (pid == 0 || pid == productId);
        }

        static void fillInfo (hid_device_info& info, char* path, wchar_t* manufacturer, wchar_t* product, wchar_t* serial)
        {
            info = {};
            info.path = path;
            info.vendor_id = vendorId;
            info.product_id = productId;
            info.serial_number = serial;
            info.release_number = 0x0100;
            info.manufacturer_string = manufacturer;
            info.product_string = product;
            info.usage_page = 0xFF00;
            info.usage = 0x0001;
            info.interface_number = 0;
            info.next = nullptr;
            info.bus_type = HID_API_BUS_USB;
        }

        void writeConfiguredReports()
        {
            for (auto& u : units)
                u->writeConfiguredReport (controlError);
        }

        /** Whether the handle reaches the device: not after it was unplugged and plugged in
            again, which makes a new device node. */
        bool reachesDevice (const hid_device_& handle) const noexcept
        {
            return handle.unit < units.size() && handle.plugging == units[handle.unit]->plugging;
        }

        // Held exclusively by whatever changes which units and handles there are (and by the
        // control functions), and shared by the reads and writes on handles, which the units'
        // own locks keep apart: a unit's reads and writes never wait for another unit's.
        std::shared_mutex lock;

        // One per unit, taken under the shared lock by the reads and writes on its handles
        // (a unit's data is touched only with this or the exclusive lock held).
        std::array<std::mutex, maxDevices> unitLocks;

        // One per unit, so that a write wakes the readers of its own unit alone: a write on
        // its device, or that device or one of its handles changed.
        std::array<std::condition_variable, maxDevices> unitChanged;

        std::vector<std::unique_ptr<VirtualUnit>> units;   // the first is the one of a single-device setup
        std::map<hid_device*, std::unique_ptr<hid_device_>> handles;
        std::atomic<const wchar_t*> globalError { noError };   // set by calls on several threads at once

        std::unique_ptr<ControlFileWatch> control;
        std::vector<std::optional<UnitDirective>> applied;   // what the control file said at the last change
        std::string controlError;

        // Of every device together. Changed under the lock, read without it.
        std::atomic<int> open { 0 };
        std::atomic<int> mostOpen { 0 };
        std::atomic<std::uint32_t> opens { 0 };
        std::atomic<std::uint32_t> closes { 0 };
        std::atomic<std::uint32_t> refusedOpens { 0 };
        std::atomic<int> enumerations { 0 };
    };

    // Never destroyed: the program's threads may still call in while the process exits, and
    // the report at exit needs the device after ordinary static objects are gone.
    std::atomic<bool> stateCreated { false };

    VirtualHidState& state()
    {
        static auto* const instance = []
        {
            auto* created = new VirtualHidState();
            stateCreated = true;
            return created;
        }();

        return *instance;
    }

    wchar_t* copyWide (const wchar_t* text)
    {
        const auto length = std::wcslen (text) + 1;
        auto* copy = static_cast<wchar_t*> (std::calloc (length, sizeof (wchar_t)));

        if (copy != nullptr)
            std::wmemcpy (copy, text, length);

        return copy;
    }

    int copyString (hid_device* dev, const std::wstring hid_device_::*field, wchar_t* out, size_t maxLength)
    {
        auto& s = state();
        const std::shared_lock<std::shared_mutex> guard (s.lock);
        auto* handle = s.handleOrError (dev);

        if (handle == nullptr)
            return -1;

        if (out == nullptr || maxLength == 0)
            return -1;

        std::wcsncpy (out, (handle->*field).c_str(), maxLength - 1);
        out[maxLength - 1] = L'\0';
        return 0;
    }

    int notSupportedOn (hid_device* dev)
    {
        auto& s = state();
        const std::shared_lock<std::shared_mutex> guard (s.lock);

        if (auto* handle = s.handleOrError (dev))
            handle->lastError = notSupported;

        return -1;
    }

    // At process exit, in case the program never closed its handle. A process that never
    // used the device leaves an earlier report alone.
    __attribute__ ((destructor)) void writeReportAtExit()
    {
        if (! stateCreated)
            return;

        auto& s = state();
        const std::lock_guard<std::shared_mutex> guard (s.lock);
        s.writeConfiguredReports();
    }
}

namespace VirtualHid
{
void reset (const VirtualBootloaderFaults& faults, bool present)
{
    auto& s = state();
    const std::lock_guard<std::shared_mutex> guard (s.lock);
    s.resetDevices ({ faults }, present);
    s.mostOpen.store (s.open.load());
    s.opens.store (0);
    s.closes.store (0);
    s.refusedOpens.store (0);
}

void resetDevices (const std::vector<VirtualBootloaderFaults>& faults)
{
    auto& s = state();
    const std::lock_guard<std::shared_mutex> guard (s.lock);
    s.resetDevices (faults);
    s.mostOpen.store (s.open.load());
    s.opens.store (0);
    s.closes.store (0);
    s.refusedOpens.store (0);
}

std::size_t deviceCount()
{
    auto& s = state();
    const std::lock_guard<std::shared_mutex> guard (s.lock);
    return s.units.size();
}

void setDevicePath (std::size_t index, const std::string& path)
{
    auto& s = state();
    const std::lock_guard<std::shared_mutex> guard (s.lock);
    s.unit (index).path = path;
}

void setDeviceReportPath (std::size_t index, const std::string& path)
{
    auto& s = state();
    const std::lock_guard<std::shared_mutex> guard (s.lock);
    s.unit (index).settings.reportPath = path;
}

void setDeviceStrings (std::size_t index, const std::wstring& serialNumber, const std::wstring& productName)
{
    auto& s = state();
    const std::lock_guard<std::shared_mutex> guard (s.lock);
    s.unit (index).serial = serialNumber;
    s.unit (index).product = productName;
}

std::string devicePath (std::size_t index)
{
    auto& s = state();
    const std::lock_guard<std::shared_mutex> guard (s.lock);
    return s.unit (index).path;
}

void setOpenError (int errorNumber)
{
    auto& s = state();
    const std::lock_guard<std::shared_mutex> guard (s.lock);
    s.unit (0).settings.openErrno = errorNumber;
}

void setPresent (bool present, std::size_t index)
{
    auto& s = state();
    const std::lock_guard<std::shared_mutex> guard (s.lock);
    s.unit (index).settings.present = present;
}

void unplug (std::size_t index)
{
    auto& s = state();
    const std::lock_guard<std::shared_mutex> guard (s.lock);
    s.unit (index).device->unplug();
    s.notifyAll();
}

void replug (const VirtualBootloaderFaults& faults)
{
    auto& s = state();
    const std::lock_guard<std::shared_mutex> guard (s.lock);
    auto& u = s.unit (0);
    u.settings.faults = faults;
    s.plugOut (0);
    s.plugIn (0);
}

void setPlugged (std::size_t index, bool plugged)
{
    auto& s = state();
    const std::lock_guard<std::shared_mutex> guard (s.lock);
    const auto i = std::min (index, s.units.size() - 1);

    if (plugged)
        s.plugIn (i);
    else
        s.plugOut (i);
}

bool isPlugged (std::size_t index)
{
    auto& s = state();
    const std::lock_guard<std::shared_mutex> guard (s.lock);
    return s.unit (index).isPlugged();
}

std::uint32_t plugIns (std::size_t index)
{
    auto& s = state();
    const std::lock_guard<std::shared_mutex> guard (s.lock);
    return s.unit (index).plugIns;
}

void setControlFile (const std::string& path)
{
    auto& s = state();
    const std::lock_guard<std::shared_mutex> guard (s.lock);
    s.watchControlFile (path);
}

std::string controlError()
{
    auto& s = state();
    const std::lock_guard<std::shared_mutex> guard (s.lock);
    return s.controlError;
}

void setWritesFail (bool fail)
{
    auto& s = state();
    const std::lock_guard<std::shared_mutex> guard (s.lock);
    s.unit (0).settings.writesFail = fail;
}

void holdWrite (std::uint32_t nth, std::uint32_t ms)
{
    auto& s = state();
    const std::lock_guard<std::shared_mutex> guard (s.lock);
    s.unit (0).settings.blockWriteNth = nth;
    s.unit (0).settings.blockWriteMs = ms;
}

std::uint32_t writeCalls()
{
    auto& s = state();
    const std::lock_guard<std::shared_mutex> guard (s.lock);
    return s.unit (0).writeCalls;
}

void withDevice (const std::function<void (VirtualBootloader&)>& fn, std::size_t index)
{
    auto& s = state();
    const std::lock_guard<std::shared_mutex> guard (s.lock);
    fn (*s.unit (index).device);
}

HostTiming hostTiming()
{
    auto& s = state();
    const std::lock_guard<std::shared_mutex> guard (s.lock);
    return s.unit (0).timing.summary();
}

VirtualBootloaderStats stats (std::size_t index)
{
    auto& s = state();
    const std::lock_guard<std::shared_mutex> guard (s.lock);
    return s.unit (index).device->getStats();
}

FlashMap flash (std::size_t index)
{
    auto& s = state();
    const std::lock_guard<std::shared_mutex> guard (s.lock);
    return s.unit (index).device->getFlash();
}

int mostOpenAtOnce (std::size_t index)
{
    auto& s = state();
    const std::lock_guard<std::shared_mutex> guard (s.lock);
    return s.unit (index).mostOpen;
}

int openHandles() noexcept                { return state().open.load(); }
int mostOpenAtOnce() noexcept             { return state().mostOpen.load(); }
std::uint32_t totalOpens() noexcept       { return state().opens.load(); }
std::uint32_t totalCloses() noexcept      { return state().closes.load(); }
std::uint32_t refusedOpens() noexcept     { return state().refusedOpens.load(); }
int liveEnumerations() noexcept           { return state().enumerations.load(); }

bool writeReport (const std::string& path)
{
    auto& s = state();
    const std::lock_guard<std::shared_mutex> guard (s.lock);
    return writeReportFile (path, s.unit (0).report (s.controlError));
}
}

extern "C"
{
int HID_API_EXPORT HID_API_CALL hid_init (void)
{
    state();
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_exit (void)
{
    return 0;
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate (unsigned short vendor_id, unsigned short product_id)
{
    auto& s = state();
    const std::lock_guard<std::shared_mutex> guard (s.lock);
    hid_device_info* first = nullptr;
    hid_device_info** tail = &first;
    s.applyControlFile();

    if (VirtualHidState::matches (vendor_id, product_id))
    {
        for (const auto& u : s.units)
        {
            if (! u->settings.present)
                continue;

            u->timing.noteEnumeration (SteadyClock::now());

            // Plain C allocation: the caller hands the list back to hid_free_enumeration.
            auto* info = static_cast<hid_device_info*> (std::calloc (1, sizeof (hid_device_info)));

            if (info == nullptr)
                break;

            VirtualHidState::fillInfo (*info, strdup (u->path.c_str()), copyWide (manufacturerName),
                                       copyWide (u->product.c_str()), copyWide (u->serial.c_str()));
            *tail = info;
            tail = &info->next;
            ++s.enumerations;
        }
    }

    s.globalError = first != nullptr ? noError : notFound;
    return first;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration (struct hid_device_info* devs)
{
    // Bounded by the list we built; a foreign list would have been unsafe to walk anyway.
    for (int i = 0; devs != nullptr && i < 1000; ++i)
    {
        auto* next = devs->next;
        std::free (devs->path);
        std::free (devs->serial_number);
        std::free (devs->manufacturer_string);
        std::free (devs->product_string);
        std::free (devs);
        devs = next;
        --state().enumerations;
    }
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open (unsigned short vendor_id, unsigned short product_id,
                                                  const wchar_t* serial_number)
{
    auto& s = state();
    int refusal = 0;

    {
        const std::lock_guard<std::shared_mutex> guard (s.lock);
        std::size_t index = 0;
        s.applyControlFile();

        while (index < s.units.size()
               && (! s.units[index]->settings.present
                   || (serial_number != nullptr && std::wcscmp (serial_number, s.units[index]->serial.c_str()) != 0)))
            ++index;

        if (! VirtualHidState::matches (vendor_id, product_id) || index == s.units.size())
        {
            s.globalError = notFound;
            return nullptr;
        }

        if ((refusal = s.refuseOpen (index)) == 0)
            return s.openHandle (index);
    }

    // Set last, as hidapi's hidraw backend leaves it: the errno of its failed open(2).
    errno = refusal;
    return nullptr;
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open_path (const char* path)
{
    auto& s = state();
    int refusal = 0;

    {
        const std::lock_guard<std::shared_mutex> guard (s.lock);
        std::size_t index = 0;
        s.applyControlFile();

        while (path != nullptr && index < s.units.size()
               && (! s.units[index]->settings.present || s.units[index]->path != path))
            ++index;

        if (path == nullptr || index == s.units.size())
        {
            s.globalError = notFound;
            return nullptr;
        }

        if ((refusal = s.refuseOpen (index)) == 0)
            return s.openHandle (index);
    }

    errno = refusal;
    return nullptr;
}

int HID_API_EXPORT HID_API_CALL hid_write (hid_device* dev, const unsigned char* data, size_t length)
{
    auto& s = state();
    std::uint32_t holdMs = 0;

    {
        std::shared_lock<std::shared_mutex> shared (s.lock);
        s.followControlFile (shared);

        auto* handle = s.handleOrError (dev);

        if (handle == nullptr)
            return -1;

        const std::lock_guard<std::mutex> unitGuard (s.lockFor (*handle));
        auto& u = s.unitOf (*handle);

        if (++u.writeCalls == u.settings.blockWriteNth)
            holdMs = u.settings.blockWriteMs;
    }

    // As a HID driver that holds a write for a while; the device is not locked meanwhile.
    if (holdMs != 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (holdMs));

    const std::shared_lock<std::shared_mutex> shared (s.lock);
    auto* handle = s.handleOrError (dev);

    if (handle == nullptr)
        return -1;

    const std::lock_guard<std::mutex> unitGuard (s.lockFor (*handle));
    auto& u = s.unitOf (*handle);

    if (u.settings.writesFail)
    {
        handle->lastError = writesFailError;
        return -1;
    }

    if (! s.reachesDevice (*handle))
    {
        handle->lastError = unpluggedError;
        return -1;
    }

    const auto written = u.writeDevice (data, length, SteadyClock::now());
    handle->lastError = written >= 0 ? noError : (u.device->isUnplugged() ? unpluggedError : refusedError);
    s.changedFor (*handle).notify_all();
    return written;
}

// Waits as a HID read does: it ends the moment a report is readable. The waiting thread
// sleeps until the device's next reply is due (on Linux, until just before it, and spins
// through the rest: ReplyWait), a write comes in or the time is up. It waits with its unit's
// lock alone, so that a change to the units (a plugging, a close) is not held up by it.
int HID_API_EXPORT HID_API_CALL hid_read_timeout (hid_device* dev, unsigned char* data, size_t length, int milliseconds)
{
    auto& s = state();
    const auto limit = milliseconds < 0 || milliseconds > maxBlockingReadMs ? maxBlockingReadMs : milliseconds;
    const auto giveUpAt = SteadyClock::now() + std::chrono::milliseconds (limit);
    std::shared_lock<std::shared_mutex> shared (s.lock);
    s.followControlFile (shared);

    for (;;)
    {
        auto* handle = s.handleOrError (dev);

        if (handle == nullptr)
            return -1;

        std::unique_lock<std::mutex> unitGuard (s.lockFor (*handle));
        const auto now = SteadyClock::now();
        auto& u = s.unitOf (*handle);
        const auto result = s.reachesDevice (*handle) ? u.readDevice (data, length, now) : -1;
        handle->lastError = result >= 0 ? noError : unpluggedError;

        if (result != 0 || now >= giveUpAt)
            return result;

        const auto next = u.nextEvent (now);
        auto& changed = s.changedFor (*handle);

        // From here on nothing of the units is touched until the shared lock is taken again;
        // the unit's lock, held until the wait, keeps a change from being missed.
        shared.unlock();

        if (! next.has_value() || *next >= giveUpAt)
        {
            changed.wait_until (unitGuard, giveUpAt);
        }
        else
        {
           #if defined (_WIN32)
            // A reply on its way comes first in any case: what a write adds is readable after it.
            unitGuard.unlock();
            sleepUntil (*next);
           #else
            LockedWaiter waiter (changed, unitGuard);
            ReplyWait::waitUntil (*next, waiter);
           #endif
        }

        // The shared lock comes first, as everywhere.
        if (unitGuard.owns_lock())
            unitGuard.unlock();

        shared.lock();
    }
}

int HID_API_EXPORT HID_API_CALL hid_read (hid_device* dev, unsigned char* data, size_t length)
{
    bool nonBlocking = false;

    {
        auto& s = state();
        const std::shared_lock<std::shared_mutex> guard (s.lock);
        auto* handle = s.handleOrError (dev);

        if (handle == nullptr)
            return -1;

        nonBlocking = handle->nonBlocking;
    }

    return hid_read_timeout (dev, data, length, nonBlocking ? 0 : -1);
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking (hid_device* dev, int nonblock)
{
    auto& s = state();
    const std::lock_guard<std::shared_mutex> guard (s.lock);
    auto* handle = s.handleOrError (dev);

    if (handle == nullptr)
        return -1;

    handle->nonBlocking = nonblock != 0;
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_send_feature_report (hid_device* dev, const unsigned char*, size_t)
{
    return notSupportedOn (dev);
}

int HID_API_EXPORT HID_API_CALL hid_get_feature_report (hid_device* dev, unsigned char*, size_t)
{
    return notSupportedOn (dev);
}

int HID_API_EXPORT HID_API_CALL hid_get_input_report (hid_device* dev, unsigned char*, size_t)
{
    return notSupportedOn (dev);
}

void HID_API_EXPORT HID_API_CALL hid_close (hid_device* dev)
{
    auto& s = state();
    std::size_t index = 0;

    {
        const std::lock_guard<std::shared_mutex> exclusive (s.lock);
        auto* handle = s.findHandle (dev);

        if (handle == nullptr)
            return;

        index = handle->unit;
        s.closeHandle (dev);
        s.notifyUnit (index);
    }

    // The report (the unit's alone) is written with the lock shared, so that the other units
    // go on meanwhile.
    const std::shared_lock<std::shared_mutex> shared (s.lock);
    const auto slot = s.slotOf (index);
    const std::lock_guard<std::mutex> unitGuard (s.unitLocks[slot]);
    s.units[slot]->writeConfiguredReport (s.controlError);
}

int HID_API_EXPORT_CALL hid_get_manufacturer_string (hid_device* dev, wchar_t* string, size_t maxlen)
{
    return copyString (dev, &hid_device_::manufacturer, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_product_string (hid_device* dev, wchar_t* string, size_t maxlen)
{
    return copyString (dev, &hid_device_::product, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_serial_number_string (hid_device* dev, wchar_t* string, size_t maxlen)
{
    return copyString (dev, &hid_device_::serial, string, maxlen);
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_get_device_info (hid_device* dev)
{
    auto& s = state();
    const std::shared_lock<std::shared_mutex> guard (s.lock);
    auto* handle = s.handleOrError (dev);

    if (handle == nullptr)
        return nullptr;

    return &handle->info;
}

int HID_API_EXPORT_CALL hid_get_indexed_string (hid_device* dev, int, wchar_t*, size_t)
{
    return notSupportedOn (dev);
}

HID_API_EXPORT const wchar_t* HID_API_CALL hid_error (hid_device* dev)
{
    auto& s = state();
    const std::shared_lock<std::shared_mutex> guard (s.lock);

    if (dev == nullptr)
        return s.globalError;

    auto* handle = s.findHandle (dev);
    return handle != nullptr ? handle->lastError.load() : badHandle;
}

HID_API_EXPORT const struct hid_api_version* HID_API_CALL hid_version (void)
{
    static const hid_api_version version { HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH };
    return &version;
}

HID_API_EXPORT const char* HID_API_CALL hid_version_str (void)
{
    return HID_API_VERSION_STR;
}
}
