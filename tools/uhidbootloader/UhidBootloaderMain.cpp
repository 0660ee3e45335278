// uhid_bootloader: the virtual bootloader as a real kernel HID device, for running the
// unchanged program against the kernel's hidraw driver (see tests/system/README.md).
//
//   uhid_bootloader [--report FILE] [--expect-hex FILE] [--flash FILE] [--uhid PATH]
//                   [--usb FUNCTIONFS_DIR --gadget CONFIGFS_GADGET_DIR [--udc NAME]] [--max-seconds N]
//
// By default the device is made through /dev/uhid. With --usb it is a full-speed USB device
// instead: the FunctionFS instance mounted at FUNCTIONFS_DIR serves it, in the configfs
// gadget CONFIGFS_GADGET_DIR (vendor, product and configuration already made), bound to the
// USB device controller NAME of /sys/class/udc (dummy_hcd's in the test guest), by default
// the first by name. The model, the settings, the signals and the report are the same for
// both.
//
// The device and its faults are set up from the same VBOOT_* variables as the virtual
// hidapi library (tools/virtualbootloader/README.md); --report and --expect-hex take the
// place of VBOOT_REPORT and VBOOT_EXPECT_HEX. It serves until SIGTERM or SIGINT (or for
// --max-seconds, 1800 by default), then removes the device and writes the report (and the
// flash as Intel HEX with --flash). VBOOT_ABSENT=1 creates no device and still reports.
//
// While it serves, SIGUSR1 writes the report (and the flash) as they stand and serving goes
// on, so a test can see what the device had got at one moment; SIGUSR2 plugs the device in
// again after VBOOT_UNPLUG_AFTER removed it (a new device with the same faults but no unplug).

#include "DeviceSettings.h"
#include "FlashHex.h"
#include "UhidBootloader.h"
#include "UsbBootloader.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace
{
    volatile std::sig_atomic_t stopRequested = 0;
    volatile std::sig_atomic_t reportRequested = 0;
    volatile std::sig_atomic_t plugInRequested = 0;

    void requestStop (int)
    {
        stopRequested = 1;
    }

    void requestReport (int)
    {
        reportRequested = 1;
    }

    void requestPlugIn (int)
    {
        plugInRequested = 1;
    }

    std::uint32_t monotonicMs()
    {
        timespec now {};
        clock_gettime (CLOCK_MONOTONIC, &now);
        return static_cast<std::uint32_t> (static_cast<std::uint64_t> (now.tv_sec) * 1000u
                                           + static_cast<std::uint64_t> (now.tv_nsec) / 1000000u);
    }

    struct Options
    {
        std::string uhidPath { "/dev/uhid" };
        std::string flashPath;
        std::string functionFsDir;   ///< USB instead of uhid when set
        std::string gadgetDir;
        std::string deviceController;     ///< empty: the first by name
        std::uint32_t maxSeconds = 1800;  ///< a harness that dies must not leave the device behind for ever
    };

    bool parseArguments (int argc, char** argv, Options& options, VirtualDeviceSettings& settings)
    {
        for (int i = 1; i < argc; ++i)
        {
            const std::string name (argv[i]);

            if (i + 1 >= argc)
            {
                std::cerr << "uhid_bootloader: " << name << " needs a value\n";
                return false;
            }

            const std::string value (argv[++i]);

            if (name == "--report")           settings.reportPath = value;
            else if (name == "--expect-hex")  settings.expectedHexPath = value;
            else if (name == "--flash")       options.flashPath = value;
            else if (name == "--uhid")        options.uhidPath = value;
            else if (name == "--usb")         options.functionFsDir = value;
            else if (name == "--gadget")      options.gadgetDir = value;
            else if (name == "--udc")         options.deviceController = value;
            else if (name == "--max-seconds")
            {
                char* end = nullptr;
                const auto seconds = std::strtoul (value.c_str(), &end, 10);

                if (value.empty() || *end != '\0' || seconds == 0 || seconds > 86400)
                {
                    std::cerr << "uhid_bootloader: --max-seconds takes 1 to 86400\n";
                    return false;
                }

                options.maxSeconds = static_cast<std::uint32_t> (seconds);
            }
            else
            {
                std::cerr << "uhid_bootloader: unknown option " << name << '\n';
                return false;
            }
        }

        if (options.functionFsDir.empty() != options.gadgetDir.empty())
        {
            std::cerr << "uhid_bootloader: --usb and --gadget go together\n";
            return false;
        }

        if (! options.deviceController.empty() && options.functionFsDir.empty())
        {
            std::cerr << "uhid_bootloader: --udc goes with --usb\n";
            return false;
        }

        return true;
    }

    // Blocks the signals it handles except while waiting in ppoll, so a signal can never slip
    // in between the check of a flag and the wait.
    bool installSignalHandlers (sigset_t& waitMask)
    {
        sigset_t blocked;
        sigemptyset (&blocked);

        const auto handle = [&blocked] (int signalNumber, void (*handler) (int))
        {
            struct sigaction action {};
            action.sa_handler = handler;
            sigemptyset (&action.sa_mask);
            sigaddset (&blocked, signalNumber);
            return sigaction (signalNumber, &action, nullptr) == 0;
        };

        return handle (SIGTERM, requestStop) && handle (SIGINT, requestStop)
            && handle (SIGUSR1, requestReport) && handle (SIGUSR2, requestPlugIn)
            && sigprocmask (SIG_BLOCK, &blocked, &waitMask) == 0;
    }

    /** Writes the report and the flash as they stand. Returns false when the report cannot
        be written. */
    template <typename Transport>
    bool writeReport (const Transport& bootloader, const ExpectedImage& expected, const std::string& reportPath,
                      const std::string& flashPath, bool served)
    {
        const auto report = bootloader.formatReport (expected) + "served=" + (served ? "1" : "0") + '\n';
        bool written = true;

        if (! reportPath.empty() && ! writeReportFile (reportPath, report))
        {
            std::cerr << "uhid_bootloader: cannot write " << reportPath << '\n';
            written = false;
        }

        if (! flashPath.empty() && ! writeReportFile (flashPath, flashToIntelHex (bootloader.getDevice().getFlash())))
            std::cerr << "uhid_bootloader: cannot write " << flashPath << '\n';

        return written;
    }

    /** Waits for a stop signal or the deadline, serving the device meanwhile when there is
        one, and writing its report when asked. Returns false when the kernel interface fails. */
    template <typename Transport>
    bool serve (Transport* bootloader, int fd, const sigset_t& waitMask, std::uint32_t maxMs,
                const std::function<void()>& writeReportNow)
    {
        const auto start = monotonicMs();

        while (stopRequested == 0)
        {
            const auto elapsed = monotonicMs() - start;

            if (elapsed >= maxMs)
            {
                std::cerr << "uhid_bootloader: stopping after " << maxMs / 1000 << " s without a stop signal\n";
                return true;
            }

            // Wake every millisecond only while a delayed reply is waiting to become due.
            const auto waitMs = bootloader != nullptr && bootloader->hasPendingInputs() ? 1u : maxMs - elapsed;
            const timespec timeout { static_cast<time_t> (waitMs / 1000), static_cast<long> (waitMs % 1000) * 1000000L };
            pollfd watch { fd, POLLIN, 0 };

            const auto ready = ppoll (&watch, 1, &timeout, &waitMask);

            if (ready < 0 && errno != EINTR)
                return false;

            if (bootloader == nullptr)
                continue;

            if (plugInRequested != 0)
            {
                plugInRequested = 0;

                if (! bootloader->plugInAgain())
                    std::cerr << "uhid_bootloader: not plugged in again: the device was not unplugged\n";
            }

            if (ready > 0 && (watch.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
                return false;

            if (ready > 0 && ! bootloader->receive (monotonicMs()))
                return false;

            if (! bootloader->sendReadyInputs (monotonicMs()))
                return false;

            if (reportRequested != 0)
            {
                reportRequested = 0;
                writeReportNow();
            }
        }

        return true;
    }
}

int main (int argc, char** argv)
{
    VirtualDeviceSettings settings;
    std::string settingsError;

    if (! readVirtualDeviceSettings ([] (const char* name) { return std::getenv (name); }, settings, settingsError))
    {
        std::cerr << "uhid_bootloader: " << settingsError << '\n';
        return 2;
    }

    Options options;

    if (! parseArguments (argc, argv, options, settings))
        return 2;

    sigset_t waitMask;

    if (! installSignalHandlers (waitMask))
    {
        std::cerr << "uhid_bootloader: cannot install signal handlers\n";
        return 1;
    }

    const auto expected = loadExpectedImage (settings.expectedHexPath);
    bool served = true;

    if (! settings.present)
    {
        // An absent device: nothing is created, and the report says so once stopped.
        served = serve<UhidBootloader> (nullptr, -1, waitMask, options.maxSeconds * 1000u, [] {});

        if (! settings.reportPath.empty()
            && ! writeReportFile (settings.reportPath, formatDeviceReport (VirtualBootloader(), false, {}, expected)))
        {
            std::cerr << "uhid_bootloader: cannot write " << settings.reportPath << '\n';
            return 1;
        }

        return served ? 0 : 1;
    }

    const auto serveDevice = [&] (auto& bootloader, int fd)
    {
        served = serve (&bootloader, fd, waitMask, options.maxSeconds * 1000u, [&]
        {
            writeReport (bootloader, expected, settings.reportPath, options.flashPath, true);
        });

        bootloader.destroy();
        return writeReport (bootloader, expected, settings.reportPath, options.flashPath, served) && served ? 0 : 1;
    };

    if (! options.functionFsDir.empty())
    {
        UsbBootloader bootloader (options.functionFsDir, options.gadgetDir, options.deviceController, settings.faults);

        if (! bootloader.create())
        {
            std::cerr << "uhid_bootloader: " << bootloader.error() << '\n';
            return 1;
        }

        return serveDevice (bootloader, bootloader.getPollDescriptor());
    }

    const int fd = ::open (options.uhidPath.c_str(), O_RDWR | O_CLOEXEC);

    if (fd < 0)
    {
        std::cerr << "uhid_bootloader: cannot open " << options.uhidPath << ": " << std::strerror (errno) << '\n';
        return 1;
    }

    UhidBootloader bootloader (fd, settings.faults);

    if (! bootloader.create())
    {
        std::cerr << "uhid_bootloader: the kernel refused the device: " << std::strerror (errno) << '\n';
        ::close (fd);
        return 1;
    }

    const auto status = serveDevice (bootloader, fd);
    ::close (fd);
    return status;
}
