// A few thousand whole updates of the command exchange against the virtual bootloader, each
// with its own seeded image and fault schedule, checked against the updater's promise. The
// same harness runs over a hundred thousand seeds in tools/benchmark (exchange_soak_benchmark).
//
//   CORVELLA_EXCHANGE_SOAK_SEED=<first seed> CORVELLA_EXCHANGE_SOAK_RUNS=<runs> exchange_soak_tests
//
// A failing run prints its seed and schedule; `exchange_soak_benchmark --first-seed <seed>
// --count 1 --verbose` repeats it alone.

#include "SoakSchedule.h"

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
    std::uint64_t settingFromEnvironment (const char* name, std::uint64_t fallback)
    {
        const char* value = std::getenv (name);
        return value != nullptr && *value != 0 ? std::strtoull (value, nullptr, 10) : fallback;
    }
}

TEST (ExchangeSoak, EverySeededScheduleKeepsThePromise)
{
    const auto firstSeed = settingFromEnvironment ("CORVELLA_EXCHANGE_SOAK_SEED", 20261214);
    const auto runs = settingFromEnvironment ("CORVELLA_EXCHANGE_SOAK_RUNS", CORVELLA_EXCHANGE_SOAK_RUNS);

    std::map<std::string, int> outcomes;
    std::map<std::string, int> faultsThatActed;
    int broken = 0;

    for (auto seed = firstSeed; seed < firstSeed + runs; ++seed)
    {
        const auto schedule = drawSoakSchedule (seed);
        const auto result = runSoakSchedule (schedule);
        const auto problems = invariantViolations (result);
        ++outcomes[describeOutcome (result.outcome)];

        const auto& d = result.device;
        faultsThatActed["slow command or erase"] += d.slowCommands > 0;
        faultsThatActed["command lost while busy"] += d.lostWhileBusy > 0;
        faultsThatActed["write lost on its way"] += d.writesLost > 0;
        faultsThatActed["repeat unanswered"] += d.duplicatesUnanswered > 0;

        if (! problems.empty() && ++broken <= 20)
        {
            std::string text;
            for (const auto& p : problems)
                text += "\n  " + p;

            ADD_FAILURE() << schedule.describe() << " -> " << describeOutcome (result.outcome) << ", last text \""
                          << result.lastText << "\"" << text;
        }
    }

    std::cout << "exchange soak: seeds " << firstSeed << " to " << firstSeed + runs - 1 << ";";
    for (const auto& [name, n] : outcomes)
        std::cout << " " << name << " " << n << ";";
    std::cout << " broken " << broken << std::endl;

    EXPECT_EQ (broken, 0) << "runs that broke the promise (the first 20 are listed above)";

    // A soak whose faults never act, or whose updates never get through, proves nothing.
    if (runs >= 500)
    {
        EXPECT_GT (outcomes["up-to-date"], static_cast<int> (runs / 2));

        for (const auto& [name, n] : faultsThatActed)
            EXPECT_GT (n, static_cast<int> (runs / 100)) << name;
    }
}
