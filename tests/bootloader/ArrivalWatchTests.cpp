// The arrival watch tells of an arrival once, and nothing after it was cancelled: neither an
// arrival found by a look that was under way, nor one already on its way to the message thread.

#include "BootloaderArrivalWatch.h"
#include "MessageLoop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace
{
    /** A lister whose first look finds nothing and whose second finds a new bootloader; the
        second waits until it is let go, if asked to. */
    struct Lister
    {
        explicit Lister (bool holdSecondLook) : hold (holdSecondLook) {}

        BootloaderArrivalWatch::Lister get()
        {
            return [this]() -> std::vector<std::string>
            {
                std::unique_lock<std::mutex> guard (lock);

                if (++looks == 1)
                    return {};

                changed.notify_all();
                changed.wait (guard, [this] { return ! hold; });
                return { "/dev/hidraw7" };
            };
        }

        /** Waits until the second look has begun. */
        bool waitForSecondLook()
        {
            std::unique_lock<std::mutex> guard (lock);
            return changed.wait_for (guard, std::chrono::seconds (20), [this] { return looks >= 2; });
        }

        void letGo()
        {
            const std::lock_guard<std::mutex> guard (lock);
            hold = false;
            changed.notify_all();
        }

        std::mutex lock;
        std::condition_variable changed;
        int looks = 0;
        bool hold;
    };

    constexpr int waitMs = 20000;   // only so that a broken watch cannot hang the test

    TEST (ArrivalWatch, TellsOfAnArrivalOnce)
    {
        const juce::ScopedJuceInitialiser_GUI framework;
        Lister lister (false);
        int told = 0;
        BootloaderArrivalWatch watch (lister.get(), [&told] { ++told; }, 1);

        ASSERT_TRUE (MessageLoop::pumpUntil ([&] { return told > 0; }, waitMs)) << "the arrival was not told";
        ASSERT_TRUE (MessageLoop::pumpUntil ([&] { return watch.hasEnded(); }, waitMs));
        ASSERT_TRUE (MessageLoop::drain (waitMs));
        EXPECT_EQ (told, 1);
    }

    TEST (ArrivalWatch, TellsNothingFoundByALookUnderWayAtTheCancel)
    {
        const juce::ScopedJuceInitialiser_GUI framework;
        Lister lister (true);
        int told = 0;
        BootloaderArrivalWatch watch (lister.get(), [&told] { ++told; }, 1);

        ASSERT_TRUE (lister.waitForSecondLook());
        watch.cancel();
        lister.letGo();

        // Every message the thread posted before it ended has been delivered once the loop has
        // caught up with one posted after.
        ASSERT_TRUE (MessageLoop::pumpUntil ([&] { return watch.hasEnded(); }, waitMs)) << "the watch's thread did not end";
        ASSERT_TRUE (MessageLoop::drain (waitMs));
        EXPECT_EQ (told, 0) << "an arrival was told after the cancel";
    }

    TEST (ArrivalWatch, TellsNothingAlreadyOnItsWayAtTheCancel)
    {
        const juce::ScopedJuceInitialiser_GUI framework;
        Lister lister (false);
        int told = 0;
        BootloaderArrivalWatch watch (lister.get(), [&told] { ++told; }, 1);

        // Without running the loop: the thread has found the arrival and posted it, and ended.
        const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (waitMs);
        while (! watch.hasEnded() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (1);

        ASSERT_TRUE (watch.hasEnded());
        ASSERT_EQ (lister.looks, 2) << "the thread ended without finding the arrival";

        watch.cancel();
        ASSERT_TRUE (MessageLoop::drain (waitMs));
        EXPECT_EQ (told, 0) << "an arrival was told after the cancel";
    }
}
