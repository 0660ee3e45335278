// A session that waits for its turn behind an earlier one on the same device ends as soon as
// it is stopped, not when its turn times out.
//
// The lost wake-up this guards against (the stop request set and notified between the waiting
// session's look at it and its wait) lies inside the condition variable's wait, where no test
// can hold a thread, so it cannot be forced here. Stopping sessions right after they start, many
// times over, meets that moment now and then; each one that missed its wake-up would be seen
// as a stop that did not end its session long before the ten seconds of a turn.

#include "UpdateSession.h"

#include "VirtualHid.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
    const char image[] = ":00000001FF\r\n";

    std::shared_ptr<UpdateSession> makeSession()
    {
        return std::make_shared<UpdateSession> (image, sizeof (image) - 1, 0x04D8, 0xF045);
    }

    TEST (UpdateSessionStop, EndsASessionWaitingForItsTurnAtOnce)
    {
        VirtualHid::reset();

        // Far below the turn's timeout, and far above what a stop takes even on a busy machine.
        constexpr int stopWaitMs = UpdateSession::turnTimeoutMs / 2;
        static_assert (stopWaitMs < UpdateSession::turnTimeoutMs);

        for (int round = 0; round < 300; ++round)
        {
            // Never started: it holds the device's turn until it goes.
            auto earlier = makeSession();
            auto waiting = makeSession();
            waiting->start();

            ASSERT_TRUE (waiting->stop (stopWaitMs)) << "round " << round << ": the stopped session still waited for its turn";
            EXPECT_FALSE (waiting->searching.load()) << "round " << round << ": it went on to look for the device";
        }

        EXPECT_TRUE (UpdateSession::waitForAllToEnd (20000));
        EXPECT_EQ (VirtualHid::totalOpens(), 0u) << "a stopped session opened the device";
    }
}
