// A few thousand whole updates of the command exchange against the virtual bootloader, each
// with its own seeded image and fault schedule, checked against the updater's promise. The
// same harness runs over a hundred thousand seeds in tools/benchmark (exchange_soak_benchmark).
//
//   CORVELLA_EXCHANGE_SOAK_SEED=<first seed> CORVELLA_EXCHANGE_SOAK_RUNS=<runs>
//       exchange_fault_tests --gtest_filter='ExchangeSoak.*'
//
// A failing run prints its seed and schedule; `exchange_soak_benchmark --first-seed <seed>
// --count 1 --verbose` repeats it alone.

#include "SoakSchedule.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#ifndef CORVELLA_EXCHANGE_SOAK_RUNS
 #define CORVELLA_EXCHANGE_SOAK_RUNS 3000
#endif

namespace
{
    /** A whole number from the environment, or fallback where the variable is not set. */
    std::uint64_t settingFromEnvironment (const char* name, std::uint64_t fallback)
    {
        const char* value = std::getenv (name);

        if (value == nullptr || *value == 0)
            return fallback;

        const juce::String text (value);
        EXPECT_TRUE (text.containsOnly ("0123456789") && text.length() <= 18) << name << " is not a whole number: " << value;
        return static_cast<std::uint64_t> (text.getLargeIntValue());
    }
}

TEST (ExchangeSoak, EverySeededScheduleKeepsThePromise)
{
    const auto firstSeed = settingFromEnvironment ("CORVELLA_EXCHANGE_SOAK_SEED", 20261214);
    const auto runs = settingFromEnvironment ("CORVELLA_EXCHANGE_SOAK_RUNS", CORVELLA_EXCHANGE_SOAK_RUNS);

    std::map<std::string, int> faultsThatActed;
    std::uint64_t listed = 0;

    const auto summary = runSoakSeeds (firstSeed, runs, [&] (const SoakRun& run)
    {
        const auto& d = run.result.device;
        faultsThatActed["slow command or erase"] += d.slowCommands > 0;
        faultsThatActed["command lost while busy"] += d.lostWhileBusy > 0;
        faultsThatActed["write lost on its way"] += d.writesLost > 0;
        faultsThatActed["repeat unanswered"] += d.duplicatesUnanswered > 0;

        if (! run.problems.empty() && ++listed <= 20)
        {
            std::string text;
            for (const auto& p : run.problems)
                text += "\n  " + p;

            ADD_FAILURE() << run.schedule.describe() << " -> " << describeOutcome (run.result.outcome) << ", last text \""
                          << run.result.lastText << "\"" << text;
        }
    });

    std::cout << "exchange soak: seeds " << firstSeed << " to " << firstSeed + runs - 1 << ";";
    for (const auto& [name, n] : summary.outcomes)
        std::cout << " " << name << " " << n << ";";
    std::cout << " broken " << summary.broken << std::endl;

    EXPECT_EQ (summary.broken, 0u) << "runs that broke the promise (the first 20 are listed above)";

    // A soak whose faults never act, or whose updates never get through, proves nothing.
    if (runs >= 500)
    {
        const auto upToDate = summary.outcomes.count ("up-to-date") != 0 ? summary.outcomes.at ("up-to-date") : 0;
        EXPECT_GT (upToDate, runs / 2);

        for (const auto& [name, n] : faultsThatActed)
            EXPECT_GT (n, static_cast<int> (runs / 100)) << name;
    }
}
