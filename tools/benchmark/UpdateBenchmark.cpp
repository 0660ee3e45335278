// Times whole updates: the real wizard screen and BootLoader against the virtual bootloader,
// with the device answering each command after 0, 1 and 2 ms (or the latencies given).
//
//   update_benchmark [--runs n] [--split-reads n] [--erase-ms n] [latency ms ...]
//
// --split-reads n hands every report over in reads of at most n bytes (3 cuts a program
// reply's five-byte frame in two). --erase-ms n keeps the device busy n ms with the erase
// (above 5000, longer than the program waits for its reply); the floor then includes it.
//
// Per latency it prints the update's total time; the median program round trip (the device's
// median time between two writes) and the mean one (first program command to the last one's
// reply, over 3754 intervals); the median and the mean time a reply lay readable before it
// was read (the reader's wake-up); the floor the device itself sets (every program command
// and the erase answered after the latency, with no time of the program's own); measured /
// floor; the CPU time this process used; and the time outside the program round trips (the
// whole update less the span from the first program command to the last one's reply: the
// timer's hand-overs, the opening, the check and the erase).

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
        double meanRoundTripMs = 0;
        double medianRoundTripMs = 0;
        double medianReadDelayMs = 0;
        double meanReadDelayMs = 0;
        double cpuSeconds = 0;
        double outsideRoundTripsSeconds = 0;
    };

    /** One update from the click on "NEXT" to the up-to-date screen. The message loop runs in
        1 ms slices, which is also how finely the program commands are timed: over 3754 round
        trips that is well under a microsecond each. */
    Result runUpdate (std::uint32_t latencyMs, std::uint32_t splitReads, std::uint32_t eraseMs)
    {
        VirtualBootloaderFaults faults;
        faults.latencyMs = latencyMs;
        faults.splitReadSize = splitReads;
        faults.eraseMs = eraseMs;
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
        result.meanRoundTripMs = 1000.0 * secondsBetween (firstProgram, lastProgramAnswered) / (programCommands - 1);
        result.outsideRoundTripsSeconds = result.totalSeconds - secondsBetween (firstProgram, lastProgramAnswered);
        screen.reset();

        const auto timing = VirtualHid::hostTiming();
        result.medianRoundTripMs = timing.medianWriteIntervalUs / 1000.0;
        result.medianReadDelayMs = timing.medianReadDelayUs / 1000.0;
        result.meanReadDelayMs = timing.meanReadDelayUs / 1000.0;

        result.upToDate = result.upToDate && VirtualHid::openHandles() == 0
                       && VirtualHid::stats().commandsByCode[codeOf (BootCommand::program)] == programCommands;
        return result;
    }
}

int main (int argc, char* argv[])
{
    juce::ArgumentList args (argc, argv);
    const auto runs = ToolArguments::takeNumber (args, "--runs", 1, 1, 1000);
    const auto splitReads = ToolArguments::takeNumber (args, "--split-reads", 0, 0, VirtualBootloader::reportSize);
    const auto eraseMs = ToolArguments::takeNumber (args, "--erase-ms", 0, 0, 60000);
    std::vector<std::uint32_t> latencies;
    bool understood = runs.has_value() && splitReads.has_value() && eraseMs.has_value();

    for (int i = 0; i < args.size(); ++i)
    {
        const auto latency = ToolArguments::wholeNumber (args[i].text, 0, 60000);
        understood = understood && latency.has_value();
        latencies.push_back (static_cast<std::uint32_t> (latency.value_or (0)));
    }

    if (! understood)
    {
        std::fprintf (stderr, "usage: %s [--runs n] [--split-reads n] [--erase-ms n] [latency ms ...]\n", argv[0]);
        return 2;
    }

    if (latencies.empty())
        latencies = { 0, 1, 2 };

    juce::JUCEApplicationBase::createInstance = &noApplication;
    const juce::ScopedJuceInitialiser_GUI framework;

    std::printf ("# latency_ms run total_s median_round_trip_ms mean_round_trip_ms median_read_delay_ms "
                 "mean_read_delay_ms floor_s measured_over_floor cpu_s outside_round_trips_s\n");
    bool allUpToDate = true;

    for (auto latency : latencies)
    {
        for (std::uint64_t run = 1; run <= *runs; ++run)
        {
            const auto r = runUpdate (latency, static_cast<std::uint32_t> (*splitReads), static_cast<std::uint32_t> (*eraseMs));
            const auto floorSeconds = ((programCommands + 1) * latency + static_cast<double> (*eraseMs)) / 1000.0;
            allUpToDate = allUpToDate && r.upToDate;

            std::printf ("%u %llu %.3f %.3f %.3f %.3f %.4f %.2f ", latency, (unsigned long long) run, r.totalSeconds,
                         r.medianRoundTripMs, r.meanRoundTripMs, r.medianReadDelayMs, r.meanReadDelayMs, floorSeconds);

            if (floorSeconds > 0)
                std::printf ("%.3f", r.totalSeconds / floorSeconds);
            else
                std::printf ("-");

            std::printf (" %.2f %.3f%s\n", r.cpuSeconds, r.outsideRoundTripsSeconds, r.upToDate ? "" : "  (update failed)");
            std::fflush (stdout);
        }
    }

    return allUpToDate ? 0 : 1;
}
