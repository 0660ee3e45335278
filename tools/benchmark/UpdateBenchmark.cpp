// Times whole updates: the real wizard screen and BootLoader against the virtual bootloader,
// with the device answering each command after 0, 1 and 2 ms (or the latencies given).
//
//   update_benchmark [--runs n] [latency ms ...]
//
// Per latency it prints the update's total time, the time per program round trip (first
// program command to the last one's reply, over 3699 intervals), the floor the device
// itself sets (every program command and the erase answered after the latency, with no
// time of the program's own), measured / floor, and the CPU time this process used.

#include "BootCommand.h"
#include "BootLoader.h"
#include "MainContentComponent.h"

#include "ToolArguments.h"
#include "VirtualHid.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
    juce::JUCEApplicationBase* noApplication()    { return nullptr; }

    using Clock = std::chrono::steady_clock;

    constexpr std::uint32_t programCommands = 3755;

    double cpuSeconds()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        const auto seconds = [] (const timeval& t) { return (double) t.tv_sec + (double) t.tv_usec / 1e6; };
        return seconds (usage.ru_utime) + seconds (usage.ru_stime);
    }

    double secondsBetween (Clock::time_point from, Clock::time_point to)
    {
        return std::chrono::duration<double> (to - from).count();
    }

    struct Result
    {
        bool upToDate = false;
        double totalSeconds = 0;
        double perRoundTripMs = 0;
        double cpuSeconds = 0;
    };

    /** One update from the click on "NEXT" to the up-to-date screen. The message loop runs in
        1 ms slices, which is also how finely the program commands are timed: over 3699 round
        trips that is well under a microsecond each. */
    Result runUpdate (std::uint32_t latencyMs)
    {
        VirtualBootloaderFaults faults;
        faults.latencyMs = latencyMs;
        VirtualHid::reset (faults);

        auto screen = std::make_unique<MainContentComponent>();
        screen->setState (WizardState::bootloaderInstructions);

        Result result;
        const auto cpuBefore = cpuSeconds();
        const auto started = Clock::now();
        screen->setState (WizardState::updating);

        Clock::time_point firstProgram {};
        Clock::time_point lastProgramAnswered {};
        const auto giveUp = started + std::chrono::minutes (5);

        while (screen->getState() == WizardState::updating && Clock::now() < giveUp)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

            VirtualHid::withDevice ([&] (VirtualBootloader& device)
            {
                const auto programs = device.getStats().commandsByCode[codeOf (BootCommand::program)];

                if (programs >= 1 && firstProgram == Clock::time_point {})
                    firstProgram = Clock::now();

                if (programs == programCommands && device.getPendingReads() == 0
                    && lastProgramAnswered == Clock::time_point {})
                    lastProgramAnswered = Clock::now();
            });
        }

        result.totalSeconds = secondsBetween (started, Clock::now());
        result.cpuSeconds = cpuSeconds() - cpuBefore;
        result.upToDate = screen->getState() == WizardState::upToDate;
        result.perRoundTripMs = 1000.0 * secondsBetween (firstProgram, lastProgramAnswered) / (programCommands - 1);
        screen.reset();

        result.upToDate = result.upToDate && VirtualHid::openHandles() == 0
                       && VirtualHid::stats().commandsByCode[codeOf (BootCommand::program)] == programCommands;
        return result;
    }
}

int main (int argc, char* argv[])
{
    juce::ArgumentList args (argc, argv);
    const auto runs = ToolArguments::takeNumber (args, "--runs", 1, 1, 1000);
    std::vector<std::uint32_t> latencies;
    bool understood = runs.has_value();

    for (int i = 0; i < args.size(); ++i)
    {
        const auto latency = ToolArguments::wholeNumber (args[i].text, 0, 60000);
        understood = understood && latency.has_value();
        latencies.push_back (static_cast<std::uint32_t> (latency.value_or (0)));
    }

    if (! understood)
    {
        std::fprintf (stderr, "usage: %s [--runs n] [latency ms ...]\n", argv[0]);
        return 2;
    }

    if (latencies.empty())
        latencies = { 0, 1, 2 };

    juce::JUCEApplicationBase::createInstance = &noApplication;
    const juce::ScopedJuceInitialiser_GUI framework;

    std::printf ("# latency_ms run total_s per_round_trip_ms floor_s measured_over_floor cpu_s\n");
    bool allUpToDate = true;

    for (auto latency : latencies)
    {
        for (std::uint64_t run = 1; run <= *runs; ++run)
        {
            const auto r = runUpdate (latency);
            const auto floorSeconds = (programCommands + 1) * latency / 1000.0;
            allUpToDate = allUpToDate && r.upToDate;

            std::printf ("%u %llu %.2f %.3f %.2f ", latency, (unsigned long long) run, r.totalSeconds, r.perRoundTripMs, floorSeconds);

            if (floorSeconds > 0)
                std::printf ("%.2f", r.totalSeconds / floorSeconds);
            else
                std::printf ("-");

            std::printf (" %.2f%s\n", r.cpuSeconds, r.upToDate ? "" : "  (update failed)");
            std::fflush (stdout);
        }
    }

    return allUpToDate ? 0 : 1;
}
