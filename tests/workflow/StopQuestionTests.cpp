// Closing the window while the device is being erased or written asks first: kept, the update
// ends up-to-date with the whole image; stopped, it ends in order, with the device closed and
// the update recorded as interrupted. Before the erase and after the end, nothing is asked.

#include "ScratchHistory.h"
#include "ScreenOnVirtualHid.h"

#include "StatusTexts.h"
#include "Texts.h"

#include <gtest/gtest.h>

namespace
{
    using namespace WizardDriver;

    // Generous: a whole image under a sanitizer on a loaded machine takes minutes.
    constexpr int wholeUpdateMs = 300000;

    class StopQuestionOnVirtualHidTest : public ScreenOnVirtualHid
    {
    protected:
        /** A new screen, "START" and "NEXT", then waits until the screen shows this text. */
        ::testing::AssertionResult startAndWaitFor (const VirtualBootloaderFaults& faults, const juce::String& text)
        {
            start (faults);
            click (*screen);   // START
            click (*screen);   // NEXT

            if (! pumpUntil ([&] { return screen->getStatusText() == text; }, 60000))
                return ::testing::AssertionFailure() << "never showed \"" << text << "\"; last: " << screen->getStatusText();

            return ::testing::AssertionSuccess();
        }

        juce::TextButton& questionButton (const juce::String& label)
        {
            for (auto* child : screen->getChildren())
                if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && b->getButtonText() == label)
                    return *b;

            throw std::logic_error ("no such button");
        }

        /** Presses one of the question's buttons and runs the loop until the question goes. */
        bool press (const juce::String& label)
        {
            questionButton (label).triggerClick();
            return pumpUntil ([&] { return ! screen->isQuestionShown(); }, 2000);
        }
    };
}

TEST_F (StopQuestionOnVirtualHidTest, KeepingTheUpdateEndsUpToDateWithTheWholeImage)
{
    ScratchHistory history;
    VirtualBootloaderFaults faults;
    faults.latencyMs = 2;   // at least 7 s for the image: time to ask and answer
    ASSERT_TRUE (startAndWaitFor (faults, Texts::english (StatusTexts::programming)));

    ASSERT_FALSE (screen->mayQuit()) << "closing while programming did not ask";
    ASSERT_TRUE (screen->isQuestionShown());
    EXPECT_EQ (screen->getStatusText(), Texts::get (TextId::stopQuestion));
    EXPECT_TRUE (questionButton ("KEEP UPDATING").isVisible());
    EXPECT_TRUE (questionButton ("STOP").isVisible());

    // The update goes on behind the question.
    const auto asked = screen->getProgress();
    ASSERT_TRUE (pumpUntil ([&] { return screen->getProgress() > asked; }, 60000)) << "the update waited for the answer";
    ASSERT_TRUE (screen->isQuestionShown());

    ASSERT_TRUE (press ("KEEP UPDATING"));
    EXPECT_EQ (screen->getState(), WizardState::updating);
    EXPECT_EQ (screen->getStatusText(), Texts::english (StatusTexts::programming));

    ASSERT_TRUE (pumpUntil ([&] { return screen->getState() != WizardState::updating; }, wholeUpdateMs))
        << "last text: " << screen->getStatusText();
    EXPECT_EQ (screen->getState(), WizardState::upToDate);
    EXPECT_EQ (describeFlashDifference (VirtualHid::flash(), imageFlash()), "");
    EXPECT_TRUE (VirtualHid::stats().finishSeen);
    EXPECT_EQ (VirtualHid::stats().commandsByCode[0x02], 1u) << "erased more than once";
    EXPECT_EQ (history.results(), "updated");
    EXPECT_TRUE (screen->mayQuit());
}

// Left to itself, the update ends while the question shows: the question goes, the screen
// says how it ended, and closing then quits.
TEST_F (StopQuestionOnVirtualHidTest, AnUpdateThatEndsUnderTheQuestionShowsItsEnd)
{
    VirtualBootloaderFaults faults;
    faults.latencyMs = 1;
    ASSERT_TRUE (startAndWaitFor (faults, Texts::english (StatusTexts::programming)));
    ASSERT_FALSE (screen->mayQuit());

    ASSERT_TRUE (pumpUntil ([&] { return screen->getState() == WizardState::upToDate; }, wholeUpdateMs))
        << "last text: " << screen->getStatusText();
    EXPECT_FALSE (screen->isQuestionShown());
    EXPECT_TRUE (screen->getStatusText().startsWith (Texts::get (TextId::upToDateLine))) << screen->getStatusText();
    EXPECT_EQ (button (*screen).getButtonText(), "CLOSE");
    EXPECT_TRUE (screen->mayQuit());
}

// Stopped while erasing and while programming: the BootLoader goes, its thread closes the
// device, and the history has the update as interrupted, with the device it was writing.
TEST_F (StopQuestionOnVirtualHidTest, StoppingEndsTheUpdateInOrderAndRecordsItInterrupted)
{
    struct Case { const char* name; juce::String text; VirtualBootloaderFaults faults; };

    VirtualBootloaderFaults slowErase;
    slowErase.eraseMs = 3000;
    VirtualBootloaderFaults slowReplies;
    slowReplies.latencyMs = 2;

    for (const auto& c : { Case { "erasing", Texts::english (StatusTexts::erasing), slowErase },
                           Case { "programming", Texts::english (StatusTexts::programming), slowReplies } })
    {
        SCOPED_TRACE (c.name);
        ScratchHistory history;
        ASSERT_TRUE (startAndWaitFor (c.faults, c.text));
        ASSERT_FALSE (screen->mayQuit());

        ASSERT_TRUE (press ("STOP"));
        EXPECT_EQ (screen->getBootLoader(), nullptr);
        EXPECT_TRUE (screen->mayQuit()) << "after the stop the program may quit";

        EXPECT_TRUE (BootLoader::waitForDevicesClosed (30000)) << "the update's thread never ended";
        EXPECT_EQ (VirtualHid::openHandles(), 0) << "the device was left open";
        EXPECT_FALSE (VirtualHid::stats().finishSeen);

        const auto records = history.records();
        ASSERT_EQ (records.size(), 1);
        EXPECT_EQ (records[0]["result"].toString(), "interrupted");
        ASSERT_EQ (history.starts().size(), 1) << "an update stopped after it erased has no start record";
        EXPECT_EQ (history.starts()[0]["updateId"], records[0]["updateId"]);
        EXPECT_EQ (records[0]["devicePath"].toString(), juce::String (VirtualHid::devicePath (0)));
        EXPECT_EQ (records[0]["lastStatus"].toString(), c.text);

        // Nothing more reaches the device once it is closed.
        const auto written = VirtualHid::writeCalls();
        pumpUntil ([] { return false; }, 300);
        EXPECT_EQ (VirtualHid::writeCalls(), written);

        screen.reset();
    }
}

// Before the device has been erased the Compressor keeps its firmware: closing quits at once.
TEST_F (StopQuestionOnVirtualHidTest, ClosingBeforeTheEraseOrAfterTheEndDoesNotAsk)
{
    struct Case { const char* name; VirtualBootloaderFaults faults; bool present; WizardState waitFor; const char* text; };

    VirtualBootloaderFaults slowCheck;
    slowCheck.slowCommands = { { 0x01, 1, 3000 } };   // the device check answered after 3 s
    VirtualBootloaderFaults unplugged;
    unplugged.unplugAfter = 100;

    const Case cases[] = {
        { "connecting to no device", {}, false, WizardState::updating, "Connecting..." },
        { "checking the device", slowCheck, true, WizardState::updating, "Checking device..." },
        { "stopped: unplugged mid-programming", unplugged, true, WizardState::updateStopped, nullptr },
        { "up to date", {}, true, WizardState::upToDate, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        start (c.faults, c.present);
        click (*screen);   // START
        click (*screen);   // NEXT

        ASSERT_TRUE (pumpUntil ([&] { return screen->getState() == c.waitFor
                                              && (c.text == nullptr || screen->getStatusText() == c.text); }, wholeUpdateMs))
            << "last text: " << screen->getStatusText();

        EXPECT_TRUE (screen->mayQuit());
        EXPECT_FALSE (screen->isQuestionShown());
        screen.reset();
    }
}
