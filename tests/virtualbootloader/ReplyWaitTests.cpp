/*
 * Runs ReplyWait::waitUntil on a fake reader whose clock moves only when it sleeps or pauses, so
 * no real time passes and results can be compared to the microsecond. Each row of the table sets
 * how late sleeps end, when something wakes them and whether a spin is granted, then gives the
 * outcome, the end time, the sleeps and the pauses expected. The fake checks the use of the lock
 * as the calls arrive: it starts out held, must be held to sleep and to begin or end a spin, and
 * must be back in place on return.
 */
#include "ReplyWait.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace
{
    using Clock = ReplyWait::Clock;
    using std::chrono::microseconds;

    /** A reader on a fake clock whose sleeps end a set time late, as the scheduler's do,
        unless something wakes them sooner; each pause while spinning takes a microsecond. */
    class FakeWaiter final : public ReplyWait::Waiter
    {
    public:
        Clock::time_point now() override   { return t; }

        bool sleepUntil (Clock::time_point until) override
        {
            EXPECT_TRUE (locked) << "slept without the lock it gives up while asleep";
            slept.push_back (until);

            // The wake is compared with the late end of the sleep, not with the moment asked for.
            // With a wake at 900 and no lateness, a sleep until 850 runs out by itself, and the
            // next one, until 1000, is woken at 900.
            if (wokenAt.has_value() && *wokenAt < until + lateness)
            {
                // Taking the later of the two keeps the clock from running backwards when the wake
                // moment has already passed.
                t = std::max (t, *wokenAt);
                return true;
            }

            t = std::max (t, until + lateness);
            return false;
        }

        // Each checks the state before it changes it, so a double unlock or a double lock fails
        // the test.
        void unlock() override   { EXPECT_TRUE (locked); locked = false; }
        void lock() override     { EXPECT_FALSE (locked); locked = true; }

        // A refusal leaves spinning false, so an endSpin after it is reported as ending a spin
        // that was not given.
        bool beginSpin() override
        {
            EXPECT_TRUE (locked) << "asked for a spin without the lock";
            ++spinsAsked;
            spinning = mayspin;
            return mayspin;
        }

        // Separate from the answer of beginSpin, so a row can have a spin look free before the
        // sleep and be refused after it.
        bool spinIsFree() override   { return spinFree; }

        void endSpin() override
        {
            EXPECT_TRUE (spinning) << "ended a spin it was not given";
            EXPECT_TRUE (locked) << "ended the spin without the lock";
            spinning = false;
        }

        // A pause with the lock held is counted rather than reported at once; the test expects
        // that count to be 0.
        void pause() override
        {
            pausesHoldingTheLock += locked ? 1 : 0;
            ++pauses;
            t += microseconds (1);
        }

        // The rows count from this moment, so its own value does not matter.
        Clock::time_point t = Clock::time_point (std::chrono::hours (1));
        Clock::duration lateness {};
        std::optional<Clock::time_point> wokenAt;
        std::vector<Clock::time_point> slept;
        bool locked = true, mayspin = true, spinFree = true, spinning = false;
        int pauses = 0, pausesHoldingTheLock = 0, spinsAsked = 0;
    };
}

// The read returns at the moment the reply is due, never sooner, whatever the lateness of
// the sleep before it; it spins only the last stretch, and not while it holds the lock that
// its unit's reader and writer share. A reader refused a spin (too many spin already) sleeps
// through to the moment instead, never sooner, and in one sleep when it can tell before.
TEST (ReplyWait, ReturnsAtTheDueMomentAndSpinsOnlyTheLastStretchWithoutTheLock)
{
    const auto span = std::chrono::duration_cast<microseconds> (ReplyWait::spinSpan);
    // The sleeps in the rows are written out for this span, such as 1000 - 150 = 850, so another
    // span would make them all wrong and the test stops here.
    ASSERT_EQ (span, microseconds (150)) << "the cases below are set for a span of 150 us";

    struct Case
    {
        std::string name;
        microseconds dueIn;                  // from the start of the wait
        microseconds lateness;               // of a sleep
        std::optional<microseconds> wokenIn; // something wakes the sleep
        ReplyWait::Outcome outcome;
        // The moments asked for, without the lateness added.
        std::vector<microseconds> sleptUntil;
        microseconds endsAt;
        // A pause takes one microsecond, so this is also the time spun.
        int pauses;
        bool mayspin = true;
        bool spinFree = true;
    };

    // With a sleep until 850 that ends 45 us late, the clock stands at 895 and 105 pauses remain
    // to 1000. At 400 us late it stands at 1250, past the moment, so nothing is spun. Refused a
    // spin at 880, the reader sleeps again until 1000 and ends at 1030.
    const std::vector<Case> cases {
        { "a reply a millisecond away: asleep until just before it, then spun",
          microseconds (1000), microseconds (0), std::nullopt, ReplyWait::Outcome::due, { microseconds (850) },
          microseconds (1000), 150 },
        { "a sleep 45 us late, as on an idle machine, still ends at the moment",
          microseconds (1000), microseconds (45), std::nullopt, ReplyWait::Outcome::due, { microseconds (850) },
          microseconds (1000), 105 },
        { "a sleep that ends past the moment is not spun after",
          microseconds (1000), microseconds (400), std::nullopt, ReplyWait::Outcome::due, { microseconds (850) },
          microseconds (1250), 0 },
        { "a reply within the spun stretch: no sleep",
          microseconds (100), microseconds (45), std::nullopt, ReplyWait::Outcome::due, {},
          microseconds (100), 100 },
        { "a reply already due: back at once",
          microseconds (-5), microseconds (45), std::nullopt, ReplyWait::Outcome::due, {},
          microseconds (0), 0 },
        { "woken while asleep (a write, a close): back at once to look again, no spin",
          microseconds (3000), microseconds (45), microseconds (300), ReplyWait::Outcome::woken, { microseconds (2850) },
          microseconds (300), 0 },
        { "a 5 s wait spins no longer than a short one",
          microseconds (5000000), microseconds (20), std::nullopt, ReplyWait::Outcome::due, { microseconds (4999850) },
          microseconds (5000000), 130 },
        { "refused a spin: asleep again until the moment itself, ending as late as the sleep",
          microseconds (1000), microseconds (30), std::nullopt, ReplyWait::Outcome::due,
          { microseconds (850), microseconds (1000) }, microseconds (1030), 0, false },
        { "refused a spin and woken in the second sleep: back to look again",
          microseconds (1000), microseconds (0), microseconds (900), ReplyWait::Outcome::woken,
          { microseconds (850), microseconds (1000) }, microseconds (900), 0, false },
        { "refused a spin for a reply within the stretch: one sleep, to the moment",
          microseconds (100), microseconds (10), std::nullopt, ReplyWait::Outcome::due,
          { microseconds (100) }, microseconds (110), 0, false },
        { "no spin free from the start: one sleep, to the moment",
          microseconds (1000), microseconds (30), std::nullopt, ReplyWait::Outcome::due,
          { microseconds (1000) }, microseconds (1030), 0, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new waiter for each row, so counts, recorded sleeps and the clock start afresh.
        FakeWaiter waiter;
        const auto start = waiter.t;
        waiter.lateness = c.lateness;
        waiter.mayspin = c.mayspin;
        waiter.spinFree = c.spinFree;

        if (c.wokenIn.has_value())
            waiter.wokenAt = start + *c.wokenIn;

        const auto outcome = ReplyWait::waitUntil (start + c.dueIn, waiter);
        const auto endedAfter = std::chrono::duration_cast<microseconds> (waiter.t - start);

        // These are expectations, not assertions, so one mismatch does not hide the others of the
        // row or the rows after it.
        EXPECT_EQ (outcome, c.outcome);
        EXPECT_EQ (endedAfter.count(), c.endsAt.count()) << "ended this many us after the start";
        EXPECT_EQ (waiter.pauses, c.pauses) << "microseconds spun";
        EXPECT_EQ (waiter.pausesHoldingTheLock, 0) << "spun holding the lock";
        EXPECT_TRUE (waiter.locked) << "returned without the lock";

        EXPECT_FALSE (waiter.spinning) << "a spin it began was not ended";

        // Plain numbers relative to the start, so that a failure prints readable microseconds.
        std::vector<long long> slept, expectedSleeps;

        for (const auto& t : waiter.slept)
            slept.push_back (std::chrono::duration_cast<microseconds> (t - start).count());

        for (const auto& t : c.sleptUntil)
            expectedSleeps.push_back (t.count());

        EXPECT_EQ (slept, expectedSleeps) << "the moments slept until, in us after the start";
    }
}
