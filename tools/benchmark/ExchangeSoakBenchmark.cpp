// Whole updates of the command exchange against the virtual bootloader, each with its own
// seeded image and fault schedule, on a fake clock that jumps from one event to the next.
// Every run is checked against the updater's promise (see invariantViolations).
//
//   exchange_soak_benchmark [--first-seed n] [--count n] [--verbose]
//
// Prints the seeds, the number of runs, the time taken, the outcomes, and every run that
// broke the promise with its schedule; exits 1 if any did. A run is repeated by its seed:
// --first-seed <seed> --count 1 --verbose.

#include "SoakSchedule.h"
#include "ToolArguments.h"

#include <chrono>
#include <cstdio>
#include <string>

int main (int argc, char* argv[])
{
    juce::ArgumentList args (argc, argv);
    const auto verbose = args.removeOptionIfFound ("--verbose");
    const auto firstSeed = ToolArguments::takeNumber (args, "--first-seed", 1, 0, UINT64_MAX / 2);
    const auto count = ToolArguments::takeNumber (args, "--count", 100000, 1, UINT64_MAX / 2);

    if (! firstSeed || ! count || args.size() > 0)
    {
        std::fprintf (stderr, "usage: %s [--first-seed n] [--count n] [--verbose]\n", argv[0]);
        return 2;
    }

    const auto started = std::chrono::steady_clock::now();
    std::uint64_t wholeImages = 0, passes = 0, eraseAfterProgram = 0;
    double fakeHours = 0;

    const auto summary = runSoakSeeds (*firstSeed, *count, [&] (const SoakRun& run)
    {
        wholeImages += run.schedule.wholeImage ? 1 : 0;
        passes += run.result.passes;
        eraseAfterProgram += run.result.device.erasesAfterFirstProgram > 0 ? 1 : 0;
        fakeHours += run.result.runMs / 3.6e6;

        if (verbose || ! run.problems.empty())
        {
            std::printf ("%s -> %s in %u ms of device time, %.4f of the image sent, last text \"%s\"\n",
                         run.schedule.describe().c_str(), describeOutcome (run.result.outcome), run.result.runMs,
                         run.result.lastFraction, run.result.lastText.c_str());

            for (const auto& problem : run.problems)
                std::printf ("    BROKEN: %s\n", problem.c_str());
        }
    });

    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;

    std::printf ("seeds %llu to %llu: %llu runs (%llu with the whole embedded image) in %.1f s, %.0f runs/s; "
                 "%.1f hours of device time, %llu passes\n",
                 (unsigned long long) *firstSeed, (unsigned long long) (*firstSeed + *count - 1), (unsigned long long) *count,
                 (unsigned long long) wholeImages, took.count(), static_cast<double> (*count) / took.count(), fakeHours,
                 (unsigned long long) passes);
    std::printf ("outcomes:");
    for (const auto& [name, n] : summary.outcomes)
        std::printf ("  %s %llu", name.c_str(), (unsigned long long) n);
    std::printf ("\nruns with an erase after the first program command: %llu\n", (unsigned long long) eraseAfterProgram);
    std::printf ("runs that broke the promise: %llu\n", (unsigned long long) summary.broken);

    return summary.broken == 0 ? 0 : 1;
}
