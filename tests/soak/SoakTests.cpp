// Whole updates in a row, each through a new wizard screen and the real BootLoader against
// the virtual bootloader with a fault schedule drawn from a seeded generator. Every run's
// schedule and outcome are printed, so a failing run can be replayed from its seed alone:
//
//   CORVELLA_SOAK_SEED=<seed> CORVELLA_SOAK_RUNS=<runs> soak_tests
//
// Checked for every run: up-to-date only with the image in flash byte for byte, otherwise a
// failure screen or text; at most one erase after the first program command; one closing
// command on success and none otherwise; the outcome the schedule calls for; and once the
// screen is gone, no device handle, device list or bootloader thread left behind.

#include "BootCommand.h"
#include "BootLoader.h"
#include "MainContentComponent.h"

#include "VirtualHid.h"
#include "WizardDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace
{
    using namespace WizardDriver;

    const juce::String noResponse { "There was no response from device" };

    // The texts the program shows when an update stops without a callback to the screen.
    const juce::StringArray stoppedTexts { noResponse, "Error in resetting the file pointer", "Not a valid hex file." };

    enum class Outcome { upToDate, retryScreen, stoppedWithText, hung };

    const char* describe (Outcome outcome)
    {
        switch (outcome)
        {
            case Outcome::upToDate:         return "up-to-date";
            case Outcome::retryScreen:      return "retry screen";
            case Outcome::stoppedWithText:  return "stopped with a text";
            case Outcome::hung:             return "no outcome in time";
        }

        return "?";
    }

    struct Schedule
    {
        VirtualBootloaderFaults faults;
        bool present = true;
        Outcome expected = Outcome::upToDate;
        std::string description;
    };

    std::uint32_t uniform (std::mt19937& rng, std::uint32_t low, std::uint32_t high)
    {
        return std::uniform_int_distribution<std::uint32_t> (low, high) (rng);
    }

    /** Mostly faults the program must ride out, each costing at most one 5 s resend; now and
        then one it must give up on (a silent device stops after its 30 checks, about 6 s; an
        unplugged one once its reads and writes have failed for a second). The costly ones
        are kept rare, so fifty runs take a few minutes. */
    Schedule drawSchedule (std::mt19937& rng)
    {
        Schedule s;
        std::ostringstream text;
        auto& f = s.faults;
        const auto kind = uniform (rng, 0, 99);

        if (kind < 78)
        {
            // Every extra millisecond per reply adds about 4 s to an update; reads split finer
            // than this are the command exchange tests' business.
            f.latencyMs = uniform (rng, 0, 9) / 7;
            text << "latency " << f.latencyMs << " ms";

            // Split reads; the exchange soak covers them at every size.
            if (uniform (rng, 0, 5) == 0)
            {
                f.splitReadSize = uniform (rng, 33, 64);
                text << ", reads of " << f.splitReadSize << " bytes";
            }

            if (uniform (rng, 0, 2) == 0)
            {
                f.splitAfterEscape = true;
                text << ", reads end after escapes";
            }

            if (uniform (rng, 0, 2) == 0)
            {
                f.noiseBytes = uniform (rng, 1, 40);
                text << ", " << f.noiseBytes << " noise bytes";
            }

            // The faults behind a false "up-to-date": a reply after its resend, an erase slower
            // than its resend, a frame lost on its way, a repeat left unanswered. All but the
            // late first check cost a resend delay or two (5 to 15 s), so about one run in
            // four draws one, the cheap one most often.
            if (uniform (rng, 0, 3) == 0)
            {
                f.whileBusy = uniform (rng, 0, 1) == 0 ? WhileBusy::queue : WhileBusy::lose;
                const auto busy = f.whileBusy == WhileBusy::queue ? " (queued)" : " (lost)";

                switch (uniform (rng, 0, 5))
                {
                    case 0:
                    case 1:
                        f.slowCommands.push_back ({ codeOf (BootCommand::checkDevice), 1, uniform (rng, 210, 400) });
                        text << ", first check answered after " << f.slowCommands.back().ms << " ms, resend" << busy;
                        break;
                    case 2:
                        f.eraseMs = uniform (rng, 5100, 7000);
                        text << ", erase takes " << f.eraseMs << " ms, resend" << busy;
                        break;
                    case 3:
                        f.slowCommands.push_back ({ codeOf (BootCommand::program), uniform (rng, 1, 3700), uniform (rng, 5100, 6000) });
                        text << ", program " << f.slowCommands.back().nth << " answered after "
                             << f.slowCommands.back().ms << " ms, resend" << busy;
                        break;
                    case 4:
                        f.lostWrites.push_back (uniform (rng, 3, 3600));
                        text << ", write " << f.lostWrites.back() << " lost on its way";
                        break;
                    default:
                        f.slowCommands.push_back ({ codeOf (BootCommand::checkDevice), 1, 250 });
                        f.lostWrites.push_back (uniform (rng, 3, 3600));
                        text << ", first check answered after 250 ms, resend" << busy << ", write "
                             << f.lostWrites.back() << " lost on its way";
                        break;
                }

                if (uniform (rng, 0, 2) == 0)
                {
                    f.duplicates = uniform (rng, 0, 1) == 0 ? DuplicateWrite::redo : DuplicateWrite::ignore;
                    text << ", a repeat " << (f.duplicates == DuplicateWrite::redo ? "redone" : "ignored") << " unanswered";
                }
            }

            // A lost reply costs one resend 5 s later; at most two in a whole update.
            if (kind < 6)
            {
                f.dropEvery = uniform (rng, 1900, 3700);
                text << ", every " << f.dropEvery << "th reply lost";
            }
            else if (kind < 12)
            {
                f.corruptEvery = uniform (rng, 1900, 3700);
                text << ", every " << f.corruptEvery << "th reply corrupted";
            }
        }
        else if (kind < 86)
        {
            f.identity = { static_cast<std::uint8_t> (uniform (rng, 0, 255)), static_cast<std::uint8_t> (uniform (rng, 0, 255)) };

            if (f.identity == std::array<std::uint8_t, 2> { 4, 1 })
                f.identity[1] = 2;

            s.expected = Outcome::retryScreen;
            text << "identifies as " << int (f.identity[0]) << " " << int (f.identity[1]);
        }
        else if (kind < 92)
        {
            s.present = false;
            s.expected = Outcome::retryScreen;
            text << "no device";
        }
        else if (kind < 95)
        {
            f.silent = true;
            s.expected = Outcome::stoppedWithText;
            text << "never answers";
        }
        else
        {
            f.unplugAfter = uniform (rng, 1, 60);
            f.latencyMs = uniform (rng, 0, 2);
            s.expected = Outcome::stoppedWithText;
            text << "unplugged after " << f.unplugAfter << " commands, latency " << f.latencyMs << " ms";
        }

        s.description = text.str();
        return s;
    }

    std::uint32_t settingFromEnvironment (const char* name, std::uint32_t fallback)
    {
        const char* value = std::getenv (name);
        return value != nullptr && *value != 0 ? static_cast<std::uint32_t> (std::strtoul (value, nullptr, 10)) : fallback;
    }

    /** The number of threads in this process. (The bootloader thread cannot be told apart
        by its name: the system takes names of at most 15 characters.) */
    int countThreads()
    {
        const std::filesystem::directory_iterator tasks ("/proc/self/task");
        return static_cast<int> (std::distance (begin (tasks), end (tasks)));
    }

    class Soak : public ::testing::Test
    {
    protected:
        static void SetUpTestSuite()
        {
            // This binary is not an application; the framework must not try to make one.
            juce::JUCEApplicationBase::createInstance = &noApplication;
        }

        static void click (MainContentComponent& screen)
        {
            ASSERT_TRUE (WizardDriver::click (screen));
        }

        Outcome runUpdate (MainContentComponent& screen)
        {
            click (screen);   // START
            click (screen);   // NEXT

            // The slowest schedules draw several faults that each cost a 5 s resend: about 40 s
            // with the default seed on a quiet machine, so the limit leaves room for a slow one.
            pumpUntil ([&]
            {
                return screen.getState() != WizardState::updating || stoppedTexts.contains (screen.getStatusText());
            }, 90000);

            switch (screen.getState())
            {
                case WizardState::upToDate:           return Outcome::upToDate;
                case WizardState::retryInstructions:  return Outcome::retryScreen;
                case WizardState::updateStopped:      return Outcome::stoppedWithText;
                case WizardState::updating:           return stoppedTexts.contains (screen.getStatusText()) ? Outcome::stoppedWithText
                                                                                                            : Outcome::hung;
                case WizardState::welcome:
                case WizardState::bootloaderInstructions:
                    break;
            }

            return Outcome::hung;
        }

        juce::ScopedJuceInitialiser_GUI framework;
    };
}

TEST_F (Soak, ManyUpdatesInARowEachWithItsOwnFaults)
{
    const auto seed = settingFromEnvironment ("CORVELLA_SOAK_SEED", 20261214);
    const auto runs = settingFromEnvironment ("CORVELLA_SOAK_RUNS", 50);
    std::cout << "soak: seed " << seed << ", " << runs << " runs" << std::endl;

    std::mt19937 rng (seed);
    std::map<std::string, int> tally;

    // The framework's timer thread lives from the first timer to the end of the process;
    // start it now, so that every run can be held to the same number of threads.
    juce::Timer::callAfterDelay (1, [] {});
    pumpUntil ([] { return false; }, 20);
    const auto threadsBetweenRuns = countThreads();

    for (std::uint32_t run = 1; run <= runs; ++run)
    {
        const auto schedule = drawSchedule (rng);
        SCOPED_TRACE ("run " + std::to_string (run) + " (seed " + std::to_string (seed) + "): " + schedule.description);

        VirtualHid::reset (schedule.faults, schedule.present);
        const auto started = std::chrono::steady_clock::now();
        auto screen = std::make_unique<MainContentComponent>();
        const auto outcome = runUpdate (*screen);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;

        std::cout << "run " << std::setw (2) << run << ": " << std::left << std::setw (70) << schedule.description
                  << std::right << " -> " << describe (outcome) << " in " << std::fixed << std::setprecision (1)
                  << took.count() << " s" << std::endl;
        ++tally[describe (outcome)];

        EXPECT_EQ (describe (outcome), std::string (describe (schedule.expected)))
            << "last text: " << screen->getStatusText();

        const auto device = VirtualHid::stats();
        EXPECT_LE (device.erasesAfterFirstProgram, 1u) << "the device was erased again after programming had begun";
        EXPECT_EQ (device.commandsByCode[codeOf (BootCommand::finish)], outcome == Outcome::upToDate ? 1u : 0u)
            << "closing commands received; one on success, none otherwise";

        if (outcome == Outcome::upToDate)
        {
            EXPECT_EQ (describeFlashDifference (VirtualHid::flash(), imageFlash()), "")
                << "up-to-date was shown for a device without the whole image";
            EXPECT_EQ (button (*screen).getButtonText(), "CLOSE");
        }
        else if (outcome == Outcome::retryScreen)
        {
            EXPECT_EQ (button (*screen).getButtonText(), "RETRY");
            EXPECT_TRUE (button (*screen).isVisible());
        }
        else if (outcome == Outcome::stoppedWithText)
        {
            EXPECT_EQ (screen->getState(), WizardState::updateStopped) << "a stopped update offers no way on";
            EXPECT_EQ (button (*screen).getButtonText(), "RETRY");
        }

        screen.reset();
        EXPECT_TRUE (BootLoader::waitForDevicesClosed (30000)) << "an update's thread never ended";

        EXPECT_EQ (VirtualHid::openHandles(), 0) << "a device handle was left open";
        EXPECT_EQ (VirtualHid::totalCloses(), VirtualHid::totalOpens());
        EXPECT_LE (VirtualHid::mostOpenAtOnce(), 1);
        EXPECT_EQ (VirtualHid::liveEnumerations(), 0) << "a device list was not freed";
        EXPECT_TRUE (waitFor ([&] { return countThreads() == threadsBetweenRuns; }, 2000))
            << "a thread was left running: " << countThreads() << " threads, " << threadsBetweenRuns << " before the run";

        if (HasFatalFailure())
            break;
    }

    std::cout << "soak outcomes:";
    for (const auto& [name, count] : tally)
        std::cout << "  " << name << " " << count;
    std::cout << std::endl;
}
