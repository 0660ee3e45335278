// An update that stops (the device stops answering, goes away, or its thread is stuck in a
// write) always ends on a screen with a way forward, and a new update never overlaps the
// one it replaces.

#include "ScreenOnVirtualHid.h"

#include <gtest/gtest.h>

namespace
{
    using namespace WizardDriver;

    const juce::String noResponse { "There was no response from device" };

    // Generous: a whole image under a sanitizer on a loaded machine takes minutes.
    constexpr int wholeUpdateMs = 300000;

    /** The writes of a healthy update of the embedded image: check, erase, 3755 program
        commands and the closing command. */
    constexpr std::uint32_t finishWrite = 1 + 1 + 3755 + 1;

    class StoppedUpdateTest : public ScreenOnVirtualHid
    {
    protected:
        /** A new screen, "START" and "NEXT". */
        void start (const VirtualBootloaderFaults& faults = {})
        {
            ScreenOnVirtualHid::start (faults);
            click();   // START
            click();   // NEXT
            ASSERT_EQ (screen->getState(), WizardState::updating);
        }

        void click()
        {
            WizardDriver::click (*screen);
        }

        bool waitForState (WizardState wanted, int timeoutMs)
        {
            return pumpUntil ([&] { return screen->getState() == wanted; }, timeoutMs);
        }

        /** The stopped screen: the no-response text and "RETRY". */
        void expectStoppedScreen()
        {
            EXPECT_TRUE (screen->getStatusText().startsWith (noResponse)) << screen->getStatusText();
            EXPECT_TRUE (button (*screen).isVisible());
            EXPECT_EQ (button (*screen).getButtonText(), "RETRY");
            EXPECT_FALSE (VirtualHid::stats().finishSeen);
        }

        void expectUpToDateWithTheImage()
        {
            EXPECT_EQ (screen->getState(), WizardState::upToDate) << "last text: " << screen->getStatusText();
            EXPECT_EQ (describeFlashDifference (VirtualHid::flash(), imageFlash()), "");
            EXPECT_TRUE (VirtualHid::stats().finishSeen);
            EXPECT_LE (VirtualHid::stats().erasesAfterFirstProgram, 1u);
        }
    };
}

// A device that never answers, or that is pulled out while programming, stops the update with
// "RETRY" (the second within about a second, not after the tries run out); once the device is
// back, "RETRY" runs a whole new update to the end.
TEST_F (StoppedUpdateTest, RetryAfterTheDeviceStoppedAnsweringUpdatesOnceItIsBack)
{
    struct Case { const char* name; VirtualBootloaderFaults faults; };

    VirtualBootloaderFaults silent;
    silent.silent = true;
    VirtualBootloaderFaults unplugged;
    unplugged.unplugAfter = 100;

    for (const auto& c : { Case { "silent device", silent }, Case { "unplugged mid-programming", unplugged } })
    {
        SCOPED_TRACE (c.name);
        start (c.faults);

        ASSERT_TRUE (waitForState (WizardState::updateStopped, 120000)) << "last text: " << screen->getStatusText();
        expectStoppedScreen();

        // Still stopped a moment later: nothing moves it on by itself.
        pumpUntil ([] { return false; }, 300);
        EXPECT_EQ (screen->getState(), WizardState::updateStopped);

        VirtualHid::replug();
        click();   // RETRY
        EXPECT_EQ (screen->getState(), WizardState::updating);
        EXPECT_FALSE (button (*screen).isVisible());

        ASSERT_TRUE (waitForState (WizardState::upToDate, wholeUpdateMs)) << "last text: " << screen->getStatusText();
        expectUpToDateWithTheImage();
        EXPECT_EQ (VirtualHid::mostOpenAtOnce(), 1);

        screen.reset();
        ASSERT_TRUE (BootLoader::waitForDevicesClosed (30000));
    }
}

// The first device check is answered after 7.5 s, well after the update was declared stopped
// (6 s): the screen goes back to the update by itself, and it ends up to date.
TEST_F (StoppedUpdateTest, ALateReplyTakesTheStoppedScreenBackToTheUpdate)
{
    VirtualBootloaderFaults faults;
    faults.slowCommands = { { 1, 1, 7500 } };
    start (faults);

    ASSERT_TRUE (waitForState (WizardState::updateStopped, 60000)) << "last text: " << screen->getStatusText();
    expectStoppedScreen();

    ASSERT_TRUE (waitForState (WizardState::updating, 60000)) << "last text: " << screen->getStatusText();
    EXPECT_FALSE (button (*screen).isVisible());

    ASSERT_TRUE (waitForState (WizardState::upToDate, wholeUpdateMs)) << "last text: " << screen->getStatusText();
    expectUpToDateWithTheImage();
}

// The HID driver may hold a write for seconds. Closing the window then must not wait for it:
// the screen is gone while the write is still held, and the thread closes the device after.
TEST_F (StoppedUpdateTest, ClosingWhileAWriteIsHeldDoesNotWaitForIt)
{
    VirtualHid::reset();
    VirtualHid::holdWrite (1, 5000);
    screen = std::make_unique<MainContentComponent>();
    click();   // START
    click();   // NEXT

    ASSERT_TRUE (pumpUntil ([] { return VirtualHid::writeCalls() >= 1; }, 30000)) << "the device check was never written";
    screen.reset();   // what closing the window does to the screen

    EXPECT_EQ (VirtualHid::stats().writes, 0u) << "the screen waited for the held write";
    EXPECT_TRUE (BootLoader::waitForDevicesClosed (30000));
    EXPECT_EQ (VirtualHid::openHandles(), 0);
    EXPECT_EQ (VirtualHid::stats().writes, 1u) << "the held write was never finished";
}

// The closing command's write is held for 5 s, longer than the 2 s the BootLoader gives it:
// the update stops with "RETRY". "RETRY" shows the update screen while the old thread still
// holds the write, and the new update opens the device only once the old one has closed it.
TEST_F (StoppedUpdateTest, RetryWhileTheLastUpdateStillHoldsAWriteWaitsForItsTurn)
{
    VirtualHid::reset();
    VirtualHid::holdWrite (finishWrite, 5000);
    screen = std::make_unique<MainContentComponent>();
    click();   // START
    click();   // NEXT

    ASSERT_TRUE (waitForState (WizardState::updateStopped, wholeUpdateMs)) << "last text: " << screen->getStatusText();
    ASSERT_EQ (VirtualHid::writeCalls(), finishWrite);

    click();   // RETRY
    EXPECT_EQ (screen->getState(), WizardState::updating);
    EXPECT_EQ (screen->getStatusText(), "Connecting...");
    EXPECT_FALSE (VirtualHid::stats().finishSeen) << "RETRY waited for the held write";

    ASSERT_TRUE (waitForState (WizardState::upToDate, wholeUpdateMs)) << "last text: " << screen->getStatusText();
    expectUpToDateWithTheImage();
    EXPECT_EQ (VirtualHid::mostOpenAtOnce(), 1) << "the new update opened the device while the old one held it";
    EXPECT_EQ (VirtualHid::totalOpens(), 2u);
}
