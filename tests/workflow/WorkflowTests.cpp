// The wizard screen and its BootLoader together, against the virtual bootloader that the
// virtual hidapi library provides. Some tests run the message loop and let the 50 ms timer
// drive the update; others never run the loop and call the timer's callback by hand, so
// that they can check what each single tick does.

#include "ScreenOnVirtualHid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
    using namespace WizardDriver;

    const juce::String noResponse { "There was no response from device" };
    const juce::String notAValidHexFile { "Not a valid hex file." };

    class WorkflowTest : public ScreenOnVirtualHid
    {
    protected:
        /** Clicks the screen's button the way the user does. */
        void click()
        {
            WizardDriver::click (*screen);
        }

        /** "START", then the screen enters `updating` as "NEXT" makes it, without running
            the message loop: the BootLoader's own timer then never fires, and the test
            ticks it by hand. */
        BootLoader& startUpdateWithoutTimer()
        {
            click();
            screen->setState (WizardState::updating);
            return *screen->getBootLoader();
        }

        /** Waits until the BootLoader's thread has the device open and is in its loop. */
        static void waitUntilConnected()
        {
            ASSERT_TRUE (waitFor ([] { return VirtualHid::openHandles() == 1; }, 10000));
            // "Device connected" is set right after the open; give the thread its first passes.
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        /** Waits until the device has taken n commands of this code and the host has read
            every reply it made. */
        static void waitUntilAnswered (int code, std::uint32_t n)
        {
            std::uint32_t taken = 0;
            std::size_t pending = 0;

            // Generous: a whole image under a sanitizer on a loaded machine takes minutes.
            ASSERT_TRUE (waitFor ([&]
            {
                VirtualHid::withDevice ([&] (VirtualBootloader& device)
                {
                    taken = device.getStats().commandsByCode[(std::size_t) code];
                    pending = device.getPendingReads();
                });
                return taken >= n && pending == 0;
            }, 240000)) << "the device took " << taken << " of " << n << " commands of code " << code
                        << ", with " << pending << " replies unread";
            std::this_thread::sleep_for (std::chrono::milliseconds (20));   // the host's handling
        }

        /** Opens the device, starts the check on a first tick and waits until the thread has
            carried the exchange through to the last program reply, without further ticks. */
        static void programWholeImage (BootLoader& bootLoader)
        {
            waitUntilConnected();
            bootLoader.timerCallback();   // the device is open: the check goes out
            waitUntilAnswered (3, 3755);
        }

        /** Ticks every 5 ms until the wizard leaves `updating` (at most 40 ticks); returns how
            many ticks that took. The BootLoader is gone once the state has changed. */
        int tickUntilTheStateChanges (BootLoader& bootLoader)
        {
            int ticks = 0;

            while (screen->getState() == WizardState::updating && ticks < 40)
            {
                bootLoader.timerCallback();
                ++ticks;

                if (screen->getState() == WizardState::updating)
                    std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }

            return ticks;
        }

        juce::TextButton& button()
        {
            return WizardDriver::button (*screen);
        }
    };
}

//==============================================================================
TEST_F (WorkflowTest, CompleteUpdateEndsUpToDateWithTheImageInFlash)
{
    start();
    click();   // START
    click();   // NEXT

    ASSERT_EQ (screen->getState(), WizardState::updating);
    EXPECT_EQ (screen->getStatusText(), "Connecting...");
    EXPECT_EQ (screen->getProgress(), -1.0);

    std::vector<juce::String> textsShown;
    std::vector<double> fractionsShown;

    const auto finished = pumpUntil ([&]
    {
        if (textsShown.empty() || textsShown.back() != screen->getStatusText())
            textsShown.push_back (screen->getStatusText());

        if (screen->getProgress() >= 0.0 && (fractionsShown.empty() || fractionsShown.back() != screen->getProgress()))
            fractionsShown.push_back (screen->getProgress());

        return screen->getState() == WizardState::upToDate;
    }, 120000);

    ASSERT_TRUE (finished) << "last text: " << screen->getStatusText();
    EXPECT_EQ (screen->getBootLoader(), nullptr);
    EXPECT_EQ (button().getButtonText(), "CLOSE");

    ASSERT_TRUE (waitFor ([] { return VirtualHid::openHandles() == 0; }, 10000));
    const auto stats = VirtualHid::stats();
    EXPECT_EQ (stats.commandsByCode[1], 1u);
    EXPECT_EQ (stats.commandsByCode[2], 1u);
    EXPECT_EQ (stats.commandsByCode[3], 3755u);
    EXPECT_TRUE (stats.finishSeen);
    EXPECT_EQ (stats.refusedWrites, 0u);
    EXPECT_EQ (stats.largestWrite, 65u) << "every report goes out whole: report number 0 and 64 bytes";
    EXPECT_EQ (describeFlashDifference (VirtualHid::flash(), imageFlash()), "");

    EXPECT_NE (std::find (textsShown.begin(), textsShown.end(), "Programming..."), textsShown.end());
    EXPECT_EQ (std::find (textsShown.begin(), textsShown.end(), notAValidHexFile), textsShown.end())
        << "a complete update must not look like a broken image";

    ASSERT_FALSE (fractionsShown.empty());
    EXPECT_TRUE (std::is_sorted (fractionsShown.begin(), fractionsShown.end()));
    EXPECT_EQ (fractionsShown.back(), 1.0);
}

TEST_F (WorkflowTest, NoDeviceGivesTheRetryScreenOnTheFortiethTick)
{
    start ({}, false);
    auto& bootLoader = startUpdateWithoutTimer();
    ASSERT_TRUE (waitFor ([&] { return bootLoader.hasLookedForDevice(); }, 10000))
        << "the thread never looked for the device";

    for (int tick = 1; tick < BootLoader::connectTicks; ++tick)
    {
        bootLoader.timerCallback();
        ASSERT_EQ (screen->getState(), WizardState::updating) << "tick " << tick;
        ASSERT_EQ (screen->getStatusText(), "Connecting...") << "tick " << tick;
    }

    bootLoader.timerCallback();
    EXPECT_EQ (screen->getState(), WizardState::retryInstructions);
    EXPECT_TRUE (screen->getStatusText().startsWith ("There is problem with connection:"));
    EXPECT_EQ (button().getButtonText(), "RETRY");
    EXPECT_EQ (VirtualHid::totalOpens(), 0u);
}

TEST_F (WorkflowTest, WrongIdentityGivesTheRetryScreenAtTheTickThatFindsTheAnswer)
{
    VirtualBootloaderFaults faults;
    faults.identity = { 4, 2 };
    start (faults);

    auto& bootLoader = startUpdateWithoutTimer();
    waitUntilConnected();

    // The tick that sends the check: on a busy machine the thread may have its answer before
    // this tick reads the update's state, and then this tick already reports it.
    bootLoader.timerCallback();

    if (screen->getState() == WizardState::updating)
    {
        EXPECT_EQ (screen->getStatusText(), "Checking device...");
        waitUntilAnswered (1, 1);

        // A tick that finds the answer reports it (the reply read a moment ago may still be on
        // its way through the thread). The device is open, so no countdown can end the update:
        // only the answer can.
        tickUntilTheStateChanges (bootLoader);
    }

    EXPECT_EQ (screen->getState(), WizardState::retryInstructions);
    EXPECT_EQ (VirtualHid::stats().commandsByCode[2], 0u) << "a wrong device must not be erased";
}

TEST_F (WorkflowTest, EachTickHandsOverTheLatestResultThenFinishesOnceTheClosingCommandIsWritten)
{
    start();
    auto& bootLoader = startUpdateWithoutTimer();
    programWholeImage (bootLoader);

    EXPECT_EQ (screen->getStatusText(), "Checking device...") << "texts reach the screen only on a tick";
    EXPECT_EQ (screen->getProgress(), -1.0) << "progress reaches the screen only on a tick";
    EXPECT_FALSE (VirtualHid::stats().finishSeen);

    bootLoader.timerCallback();   // hands over the latest text and fraction, sends finish
    EXPECT_EQ (screen->getStatusText(), "Programming...");
    EXPECT_EQ (screen->getProgress(), 1.0);
    EXPECT_EQ (screen->getState(), WizardState::updating);

    // A tick reports the end (which deletes the BootLoader) once the thread has written it.
    const auto ticks = tickUntilTheStateChanges (bootLoader);
    EXPECT_EQ (screen->getState(), WizardState::upToDate) << "after " << ticks << " ticks";
    EXPECT_EQ (screen->getBootLoader(), nullptr);

    const auto stats = VirtualHid::stats();
    EXPECT_EQ (stats.commandsByCode[5], 1u) << "finish is written once";
    EXPECT_EQ (describeFlashDifference (VirtualHid::flash(), imageFlash()), "");
}

TEST_F (WorkflowTest, NoTickReportsTheEndBeforeTheClosingCommandIsWritten)
{
    start();
    auto& bootLoader = startUpdateWithoutTimer();
    programWholeImage (bootLoader);

    // Holding the device's lock keeps the thread from completing any write.
    std::vector<WizardState> statesWhileHeld;
    VirtualHid::withDevice ([&] (VirtualBootloader& device)
    {
        bootLoader.timerCallback();   // arms finish

        for (int tick = 0; tick < 10; ++tick)
        {
            bootLoader.timerCallback();
            statesWhileHeld.push_back (screen->getState());
        }

        EXPECT_FALSE (device.getStats().finishSeen);
    });

    EXPECT_EQ (statesWhileHeld, std::vector<WizardState> (10, WizardState::updating));

    const auto ticks = tickUntilTheStateChanges (bootLoader);
    EXPECT_EQ (screen->getState(), WizardState::upToDate) << "after " << ticks << " ticks";
    EXPECT_EQ (VirtualHid::stats().commandsByCode[5], 1u);
}

TEST_F (WorkflowTest, AClosingCommandThatCouldNotBeWrittenIsNoSuccess)
{
    struct Case
    {
        const char* name;
        bool unplugged;        // the write fails at once
        bool heldPastTheWait;  // the write does not happen within the BootLoader's wait
    };

    for (const auto& c : { Case { "failed write", true, false }, Case { "write too late", false, true } })
    {
        SCOPED_TRACE (c.name);
        start();
        auto& bootLoader = startUpdateWithoutTimer();
        programWholeImage (bootLoader);

        if (c.unplugged)
            VirtualHid::unplug();

        int ticks = 0;
        const auto tickUntilFailureShows = [&]
        {
            bootLoader.timerCallback();   // arms finish

            for (; ticks <= BootLoader::finishWriteTicks && ! screen->getStatusText().startsWith (noResponse); ++ticks)
            {
                bootLoader.timerCallback();

                if (! c.heldPastTheWait)
                    std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        };

        if (c.heldPastTheWait)
            VirtualHid::withDevice ([&] (VirtualBootloader&) { tickUntilFailureShows(); });
        else
            tickUntilFailureShows();

        EXPECT_TRUE (screen->getStatusText().startsWith (noResponse)) << "after " << ticks << " ticks: " << screen->getStatusText();

        if (c.unplugged)
        {
            EXPECT_LT (ticks, BootLoader::finishWriteTicks) << "the failed write was not noticed";
        }

        // Whatever the thread does with the closing command later, the update is not done;
        // the user is offered a new one.
        for (int tick = 0; tick < 10; ++tick)
        {
            bootLoader.timerCallback();
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        EXPECT_EQ (screen->getState(), WizardState::updateStopped);
        EXPECT_TRUE (screen->getStatusText().startsWith (noResponse)) << screen->getStatusText();
        EXPECT_TRUE (button().isVisible());
        EXPECT_EQ (button().getButtonText(), "RETRY");
        EXPECT_NE (screen->getBootLoader(), nullptr);
        screen.reset();
    }
}

TEST_F (WorkflowTest, RetryAsOftenAsWantedWithOneConnectionAtATime)
{
    VirtualBootloaderFaults faults;
    faults.identity = { 4, 2 };   // every attempt opens the device and then fails
    start (faults);
    click();   // START
    click();   // NEXT

    constexpr int retries = 4;

    for (int attempt = 0; attempt <= retries; ++attempt)
    {
        ASSERT_TRUE (pumpUntil ([&] { return screen->getState() == WizardState::retryInstructions; }, 10000))
            << "attempt " << attempt;

        if (attempt < retries)
        {
            click();   // RETRY
            ASSERT_EQ (screen->getState(), WizardState::updating);
            EXPECT_EQ (screen->getProgress(), -1.0);
        }
    }

    EXPECT_EQ (VirtualHid::totalOpens(), (std::uint32_t) retries + 1);
    EXPECT_EQ (VirtualHid::mostOpenAtOnce(), 1) << "the old connection must be closed before the next opens";
    EXPECT_TRUE (waitFor ([] { return VirtualHid::openHandles() == 0; }, 10000))
        << "the retry screen still holds the wrong device";
}

TEST_F (WorkflowTest, ClosingDuringAnUpdateStopsAtOnceAndClosesTheDevice)
{
    VirtualBootloaderFaults faults;
    faults.latencyMs = 2;
    start (faults);
    click();   // START
    click();   // NEXT

    ASSERT_TRUE (pumpUntil ([&] { return screen->getProgress() > 0.05 && screen->getProgress() < 1.0; }, 60000));

    screen.reset();   // what closing the window does to the screen

    EXPECT_TRUE (BootLoader::waitForDevicesClosed (30000));
    EXPECT_EQ (VirtualHid::openHandles(), 0);
    EXPECT_EQ (VirtualHid::totalCloses(), 1u);
    EXPECT_FALSE (VirtualHid::stats().finishSeen);
}
