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

            if (wokenAt.has_value() && *wokenAt < until + lateness)
            {
                t = std::max (t, *wokenAt);
                return true;
            }

            t = std::max (t, until + lateness);
            return false;
        }

        void unlock() override   { EXPECT_TRUE (locked); locked = false; }
        void lock() override     { EXPECT_FALSE (locked); locked = true; }

        void pause() override
        {
            pausesHoldingTheLock += locked ? 1 : 0;
            ++pauses;
            t += microseconds (1);
        }

        Clock::time_point t = Clock::time_point (std::chrono::hours (1));
        Clock::duration lateness {};
        std::optional<Clock::time_point> wokenAt;
        std::vector<Clock::time_point> slept;
        bool locked = true;
        int pauses = 0, pausesHoldingTheLock = 0;
    };
}

// The read returns at the moment the reply is due, never sooner, whatever the lateness of
// the sleep before it; it spins only the last stretch, and not while it holds the lock that
// every device's reader and writer share.
TEST (ReplyWait, ReturnsAtTheDueMomentAndSpinsOnlyTheLastStretchWithoutTheLock)
{
    const auto span = std::chrono::duration_cast<microseconds> (ReplyWait::spinSpan);
    ASSERT_EQ (span, microseconds (150)) << "the cases below are set for a span of 150 us";

    struct Case
    {
        std::string name;
        microseconds dueIn;                  // from the start of the wait
        microseconds lateness;               // of a sleep
        std::optional<microseconds> wokenIn; // something wakes the sleep
        ReplyWait::Outcome outcome;
        std::optional<microseconds> sleptUntil;
        microseconds endsAt;
        int pauses;
    };

    const std::vector<Case> cases {
        { "a reply a millisecond away: asleep until just before it, then spun",
          microseconds (1000), microseconds (0), std::nullopt, ReplyWait::Outcome::due, microseconds (850),
          microseconds (1000), 150 },
        { "a sleep 45 us late, as on an idle machine, still ends at the moment",
          microseconds (1000), microseconds (45), std::nullopt, ReplyWait::Outcome::due, microseconds (850),
          microseconds (1000), 105 },
        { "a sleep that ends past the moment is not spun after",
          microseconds (1000), microseconds (400), std::nullopt, ReplyWait::Outcome::due, microseconds (850),
          microseconds (1250), 0 },
        { "a reply within the spun stretch: no sleep",
          microseconds (100), microseconds (45), std::nullopt, ReplyWait::Outcome::due, std::nullopt,
          microseconds (100), 100 },
        { "a reply already due: back at once",
          microseconds (-5), microseconds (45), std::nullopt, ReplyWait::Outcome::due, std::nullopt,
          microseconds (0), 0 },
        { "woken while asleep (a write, a close): back at once to look again, no spin",
          microseconds (3000), microseconds (45), microseconds (300), ReplyWait::Outcome::woken, microseconds (2850),
          microseconds (300), 0 },
        { "a 5 s wait spins no longer than a short one",
          microseconds (5000000), microseconds (20), std::nullopt, ReplyWait::Outcome::due, microseconds (4999850),
          microseconds (5000000), 130 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakeWaiter waiter;
        const auto start = waiter.t;
        waiter.lateness = c.lateness;

        if (c.wokenIn.has_value())
            waiter.wokenAt = start + *c.wokenIn;

        const auto outcome = ReplyWait::waitUntil (start + c.dueIn, waiter);
        const auto endedAfter = std::chrono::duration_cast<microseconds> (waiter.t - start);

        EXPECT_EQ (outcome, c.outcome);
        EXPECT_EQ (endedAfter.count(), c.endsAt.count()) << "ended this many us after the start";
        EXPECT_EQ (waiter.pauses, c.pauses) << "microseconds spun";
        EXPECT_EQ (waiter.pausesHoldingTheLock, 0) << "spun holding the lock";
        EXPECT_TRUE (waiter.locked) << "returned without the lock";

        if (c.sleptUntil.has_value())
        {
            ASSERT_EQ (waiter.slept.size(), 1u);
            EXPECT_EQ (std::chrono::duration_cast<microseconds> (waiter.slept.front() - start).count(),
                       c.sleptUntil->count()) << "slept until this many us after the start";
        }
        else
        {
            EXPECT_TRUE (waiter.slept.empty()) << "slept " << waiter.slept.size() << " times";
        }
    }
}
