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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

int main (int argc, char* argv[])
{
    std::uint64_t firstSeed = 1;
    std::uint64_t count = 100000;
    bool verbose = false;

    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--first-seed") == 0 && i + 1 < argc)
            firstSeed = std::strtoull (argv[++i], nullptr, 10);
        else if (std::strcmp (argv[i], "--count") == 0 && i + 1 < argc)
            count = std::strtoull (argv[++i], nullptr, 10);
        else if (std::strcmp (argv[i], "--verbose") == 0)
            verbose = true;
        else
        {
            std::fprintf (stderr, "usage: %s [--first-seed n] [--count n] [--verbose]\n", argv[0]);
            return 2;
        }
    }

    const auto started = std::chrono::steady_clock::now();
    std::map<std::string, std::uint64_t> outcomes;
    std::uint64_t broken = 0, wholeImages = 0, passes = 0, eraseAfterProgram = 0;
    double fakeHours = 0;

    for (auto seed = firstSeed; seed < firstSeed + count; ++seed)
    {
        const auto schedule = drawSoakSchedule (seed);
        const auto result = runSoakSchedule (schedule);
        const auto problems = invariantViolations (result);

        ++outcomes[describeOutcome (result.outcome)];
        wholeImages += schedule.wholeImage ? 1 : 0;
        passes += result.passes;
        eraseAfterProgram += result.device.erasesAfterFirstProgram > 0 ? 1 : 0;
        fakeHours += result.runMs / 3.6e6;

        if (verbose || ! problems.empty())
        {
            std::printf ("%s -> %s in %u ms of device time, %.4f of the image sent, last text \"%s\"\n",
                         schedule.describe().c_str(), describeOutcome (result.outcome), result.runMs,
                         result.lastFraction, result.lastText.c_str());

            for (const auto& problem : problems)
                std::printf ("    BROKEN: %s\n", problem.c_str());
        }

        broken += problems.empty() ? 0 : 1;
    }

    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;

    std::printf ("seeds %llu to %llu: %llu runs (%llu with the whole embedded image) in %.1f s, %.0f runs/s; "
                 "%.1f hours of device time, %llu passes\n",
                 (unsigned long long) firstSeed, (unsigned long long) (firstSeed + count - 1), (unsigned long long) count,
                 (unsigned long long) wholeImages, took.count(), static_cast<double> (count) / took.count(), fakeHours,
                 (unsigned long long) passes);
    std::printf ("outcomes:");
    for (const auto& [name, n] : outcomes)
        std::printf ("  %s %llu", name.c_str(), (unsigned long long) n);
    std::printf ("\nruns with an erase after the first program command: %llu\n", (unsigned long long) eraseAfterProgram);
    std::printf ("runs that broke the promise: %llu\n", (unsigned long long) broken);

    return broken == 0 ? 0 : 1;
}
