// The wizard screen for those who use the keyboard or a screen reader: the screen is shown
// in a window of its own that has the display's keyboard focus, keys arrive through the
// window as the system hands them over, and the screen is read through the accessibility
// handlers that the framework serves to screen readers.

#include "WizardScreenTest.h"
#include "StatusIds.h"

#include "PanelText.h"
#include "ScratchHistory.h"

#include <limits>
#include <vector>

namespace
{
    using Role = juce::AccessibilityRole;

    class ShownWizardScreenTest : public WizardScreenTest
    {
    protected:
        /** Puts the screen in a window on the display and brings it to the front with the
            focus, as the program's window does when it first shows. */
        [[nodiscard]] ::testing::AssertionResult show()
        {
            if (auto shown = showWithFocus (*screen); ! shown)
                return shown;

            if (screen->getAccessibilityHandler() == nullptr)
                return ::testing::AssertionFailure() << "the screen is not accessible";

            return ::testing::AssertionSuccess();
        }

        static ::testing::AssertionResult showWithFocus (juce::Component& window)
        {
            window.addToDesktop (0);
            window.setVisible (true);

            for (int i = 0; i < 100 && (window.getPeer() == nullptr || ! window.getPeer()->isFocused()); ++i)
            {
                window.toFront (true);
                pump (10);
            }

            if (window.getPeer() == nullptr || ! window.getPeer()->isFocused())
                return ::testing::AssertionFailure() << "the window never got the focus";

            return ::testing::AssertionSuccess();
        }

        juce::ComponentPeer& window()     { return *screen->getPeer(); }

        /** A key as the system hands it to the window: down, pressed, up. */
        void type (const juce::KeyPress& key)
        {
            window().handleKeyUpOrDown (true);
            window().handleKeyPress (key);
            window().handleKeyUpOrDown (false);
        }

        /** Only once show() has found the screen accessible. */
        juce::AccessibilityHandler& root()
        {
            return *screen->getAccessibilityHandler();
        }

        /** The roles of what a screen reader finds on the screen, in its reading order. */
        std::vector<Role> roles()
        {
            std::vector<Role> result;

            for (auto* child : root().getChildren())
                result.push_back (child->getRole());

            return result;
        }

        juce::AccessibilityHandler* find (Role role)
        {
            for (auto* child : root().getChildren())
                if (child->getRole() == role)
                    return child;

            return nullptr;
        }

        /** Presses the button the way a screen reader does and lets the press arrive. */
        ::testing::AssertionResult pressThroughAccessibility()
        {
            auto* handler = find (Role::button);

            if (handler == nullptr)
                return ::testing::AssertionFailure() << "no button to press";

            const auto before = screen->getState();

            if (! handler->getActions().invoke (juce::AccessibilityActionType::press))
                return ::testing::AssertionFailure() << "the button has no press action";

            waitForStateChange (before);
            return ::testing::AssertionSuccess();
        }

        /** The pixel at a point of the screen as it is drawn now. */
        juce::Colour pixelAt (int x, int y)
        {
            return render().getPixelAt (x, y);
        }
    };

    std::vector<Role> expectedRoles (const StateCase& c)
    {
        std::vector<Role> result { Role::staticText };

        if (c.progressBarVisible)
            result.push_back (Role::progressBar);

        if (c.buttonText != nullptr)
            result.push_back (Role::button);

        return result;
    }
}

//==============================================================================
TEST_F (ShownWizardScreenTest, EachScreenReadsAsItsTextTheBarAndTheButton)
{
    for (const auto& c : stateCases())
    {
        SCOPED_TRACE (c.name);
        screen = std::make_unique<MainContentComponent>();
        ASSERT_TRUE (show());
        goTo (c.state);
        ASSERT_EQ (screen->getState(), c.state);

        EXPECT_EQ (root().getRole(), Role::group);
        EXPECT_EQ (root().getTitle(), "CORVELLA COMPRESSOR FIRMWARE UPDATER");
        EXPECT_EQ (roles(), expectedRoles (c)) << "top to bottom: text, bar, button";

        if (auto* text = find (Role::staticText))
        {
            EXPECT_EQ (text->getTitle(), c.text);
        }

        if (auto* bar = find (Role::progressBar))
        {
            // Nothing sent yet: the bar shows stripes and no percentage.
            ASSERT_NE (bar->getValueInterface(), nullptr);
            EXPECT_EQ (bar->getValueInterface()->getCurrentValueAsString(), "");
        }

        if (auto* button = find (Role::button))
        {
            EXPECT_EQ (button->getTitle(), c.buttonText);
            EXPECT_TRUE (button->getActions().contains (juce::AccessibilityActionType::press));
            EXPECT_TRUE (button->getCurrentState().isFocused());
        }
    }
}

TEST_F (ShownWizardScreenTest, TheBarReadsAsThePercentageItShows)
{
    struct Case { double progress; double value; const char* text; };
    const Case cases[] = {
        { -1.0, 0.0, "" },       // stripes: nothing known yet
        { 0.0, 0.0, "0%" },
        { 0.404, 0.404, "40%" },
        { 0.996, 0.996, "100%" },
        { 1.0, 1.0, "100%" },    // stripes behind the percentage
        { 1.5, 0.0, "" },
        { std::numeric_limits<double>::quiet_NaN(), 0.0, "" },
    };

    ASSERT_TRUE (show());
    goTo (WizardState::updating);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.progress);
        screen->bootloaderProgressChanged (c.progress);

        auto* bar = find (Role::progressBar);
        ASSERT_NE (bar, nullptr);
        auto* value = bar->getValueInterface();
        ASSERT_NE (value, nullptr);

        EXPECT_TRUE (value->isReadOnly());
        EXPECT_DOUBLE_EQ (value->getCurrentValue(), c.value);
        EXPECT_EQ (value->getCurrentValueAsString(), c.text);
        EXPECT_EQ (value->getRange().getMinimumValue(), 0.0);
        EXPECT_EQ (value->getRange().getMaximumValue(), 1.0);
    }
}

//==============================================================================
TEST_F (ShownWizardScreenTest, PressingTheButtonThroughAccessibilityDoesWhatAClickDoes)
{
    QuitRecorder application;
    ASSERT_TRUE (show());

    ASSERT_TRUE (pressThroughAccessibility());
    EXPECT_EQ (screen->getState(), WizardState::bootloaderInstructions);

    ASSERT_TRUE (pressThroughAccessibility());
    EXPECT_EQ (screen->getState(), WizardState::updating);
    EXPECT_NE (screen->getBootLoader(), nullptr);

    // "RETRY" on both screens that offer it starts the update again.
    screen->bootloaderFailed();
    ASSERT_TRUE (pressThroughAccessibility());
    EXPECT_EQ (screen->getState(), WizardState::updating);
    EXPECT_EQ (screen->getProgress(), -1.0);

    screen->bootloaderProgressChanged (0.5);
    screen->bootloaderStopped (UpdateSnapshot::StopCause::noResponse);
    ASSERT_EQ (screen->getState(), WizardState::updateStopped);
    ASSERT_TRUE (pressThroughAccessibility());
    EXPECT_EQ (screen->getState(), WizardState::updating);
    EXPECT_EQ (screen->getProgress(), -1.0);

    screen->bootloaderFinished();
    ASSERT_EQ (screen->getState(), WizardState::upToDate);
    EXPECT_EQ (application.quitRequests, 0);
    ASSERT_TRUE (pressThroughAccessibility());
    pump (20);
    EXPECT_EQ (application.quitRequests, 1);
}

TEST_F (ShownWizardScreenTest, EveryNewTextIsAnnouncedAndANewScreenCutsIn)
{
    struct Announcement
    {
        juce::String text;
        PanelText::Priority priority;
        juce::String titleThen;   // what a screen reader reading the text at that moment gets
    };

    ASSERT_TRUE (show());
    goTo (WizardState::updating);

    auto* textHandler = find (Role::staticText);
    ASSERT_NE (textHandler, nullptr);
    auto* panel = dynamic_cast<PanelText*> (&textHandler->getComponent());
    ASSERT_NE (panel, nullptr);

    std::vector<Announcement> heard;
    panel->onAnnounce = [&] (const juce::String& text, PanelText::Priority priority)
    {
        heard.push_back ({ text, priority, textHandler->getTitle() });
    };

    screen->bootloaderStatusChanged (statusId ("Checking device..."));
    screen->bootloaderStatusChanged (statusId ("Checking device..."));   // handed over again: nothing new
    screen->bootloaderStatusChanged (statusId ("Programming..."));
    screen->bootloaderStopped (UpdateSnapshot::StopCause::noResponse);

    const auto stoppedText = screen->getStatusText();
    ASSERT_TRUE (stoppedText.startsWith ("There was no response from device"));

    ASSERT_EQ (heard.size(), 3u);
    EXPECT_EQ (heard[0].text, "Checking device...");
    EXPECT_EQ (heard[0].priority, PanelText::Priority::medium);
    EXPECT_EQ (heard[1].text, "Programming...");
    EXPECT_EQ (heard[1].priority, PanelText::Priority::medium);
    EXPECT_EQ (heard[2].text, stoppedText);
    EXPECT_EQ (heard[2].priority, PanelText::Priority::high);

    for (const auto& a : heard)
        EXPECT_EQ (a.titleThen, a.text) << "announced before the text itself changed";
}

//==============================================================================
TEST_F (ShownWizardScreenTest, TheButtonHasTheKeyboardFocusOnEveryScreenThatShowsIt)
{
    for (const auto& c : stateCases())
    {
        SCOPED_TRACE (c.name);
        screen = std::make_unique<MainContentComponent>();
        ASSERT_TRUE (show());
        goTo (c.state);   // through the updating screen, which has no button, for the later ones

        if (c.buttonText != nullptr)
            EXPECT_TRUE (button().hasKeyboardFocus (false));
        else
            EXPECT_FALSE (screen->hasKeyboardFocus (true)) << "something without a use has the focus";
    }
}

TEST_F (ShownWizardScreenTest, ReturnAndSpacePressTheButtonTabLeavesTheFocusOnItAndNoKeyActsWithoutIt)
{
    ASSERT_TRUE (show());

    for (const auto& tab : { juce::KeyPress (juce::KeyPress::tabKey),
                             juce::KeyPress (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0) })
    {
        type (tab);
        pump (20);
        EXPECT_EQ (screen->getState(), WizardState::welcome);
        EXPECT_TRUE (button().hasKeyboardFocus (false)) << tab.getTextDescription();
    }

    type (juce::KeyPress (juce::KeyPress::returnKey));
    waitForStateChange (WizardState::welcome);
    ASSERT_EQ (screen->getState(), WizardState::bootloaderInstructions);

    type (juce::KeyPress (juce::KeyPress::spaceKey, {}, ' '));
    waitForStateChange (WizardState::bootloaderInstructions);
    ASSERT_EQ (screen->getState(), WizardState::updating);

    // The updating screen has no button: no key starts a second update.
    const auto* bootLoader = screen->getBootLoader();

    for (const auto& key : { juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::spaceKey, {}, ' '),
                             juce::KeyPress (juce::KeyPress::tabKey), juce::KeyPress (juce::KeyPress::escapeKey) })
    {
        type (key);
        pump (20);
        EXPECT_EQ (screen->getState(), WizardState::updating) << key.getTextDescription();
        EXPECT_EQ (screen->getBootLoader(), bootLoader) << key.getTextDescription();
    }

    // "RETRY" comes back with the focus, and Return or Space starts the update again.
    screen->bootloaderFailed();
    type (juce::KeyPress (juce::KeyPress::returnKey));
    waitForStateChange (WizardState::retryInstructions);
    EXPECT_EQ (screen->getState(), WizardState::updating);

    screen->bootloaderStopped (UpdateSnapshot::StopCause::noResponse);
    type (juce::KeyPress (juce::KeyPress::spaceKey, {}, ' '));
    waitForStateChange (WizardState::updateStopped);
    EXPECT_EQ (screen->getState(), WizardState::updating);
}

TEST_F (ShownWizardScreenTest, AButtonThatAppearsLeavesTheFocusWithTheWindowThatHasIt)
{
    ASSERT_TRUE (show());
    goTo (WizardState::updating);

    // The user has gone on to another window while the update runs.
    juce::Component other;
    other.setSize (100, 100);
    other.setWantsKeyboardFocus (true);
    ASSERT_TRUE (showWithFocus (other));
    other.grabKeyboardFocus();
    pump (200);   // the system's news of the change of focus, for both windows
    ASSERT_TRUE (other.hasKeyboardFocus (false));

    screen->bootloaderFailed();   // "RETRY" appears
    pump (50);

    EXPECT_TRUE (other.getPeer()->isFocused()) << "the screen took the display's focus";
    EXPECT_TRUE (other.hasKeyboardFocus (false));
    EXPECT_FALSE (button().hasKeyboardFocus (false));

    // Back in the wizard's window, the button has it.
    ASSERT_TRUE (show());
    EXPECT_TRUE (button().hasKeyboardFocus (false));
}

TEST_F (ShownWizardScreenTest, TheFocusMarkShowsOnceTheKeyboardIsUsed)
{
    ASSERT_TRUE (show());
    ASSERT_TRUE (button().hasKeyboardFocus (false));

    // The mouse user's screen is the one as designed: the button's edge is its resting grey.
    EXPECT_EQ (pixelAt (225, 358).getARGB(), 0xff333333u);

    type (juce::KeyPress (juce::KeyPress::tabKey));
    pump (20);

    EXPECT_EQ (pixelAt (225, 358).getARGB(), 0xffa0a0a0u) << "no focus mark after a key";
    EXPECT_EQ (pixelAt (228, 361).getARGB(), 0xff333333u) << "the mark covers more than the edge";

    // It stays: the next screen's button carries it from the start.
    type (juce::KeyPress (juce::KeyPress::returnKey));
    waitForStateChange (WizardState::welcome);
    EXPECT_EQ (pixelAt (225, 358).getARGB(), 0xffa0a0a0u) << "no focus mark on the next screen";
}

//==============================================================================
// The question before quitting while the device is being written, for the keyboard and for
// screen readers: "KEEP UPDATING" has the focus, and Return, Space and Escape keep updating.
namespace
{
    class ShownStopQuestionTest : public ShownWizardScreenTest
    {
    protected:
        /** The shown screen in the middle of writing the device, asked to quit. */
        [[nodiscard]] ::testing::AssertionResult askWhileWriting()
        {
            if (auto shown = show(); ! shown)
                return shown;

            goTo (WizardState::updating);
            screen->bootloaderStatusChanged (statusId ("Programming..."));
            bootLoader = screen->getBootLoader();

            if (screen->mayQuit() || ! screen->isQuestionShown())
                return ::testing::AssertionFailure() << "no question while programming";

            return ::testing::AssertionSuccess();
        }

        std::vector<juce::AccessibilityHandler*> buttons()
        {
            std::vector<juce::AccessibilityHandler*> result;

            for (auto* child : root().getChildren())
                if (child->getRole() == Role::button)
                    result.push_back (child);

            return result;
        }

        /** Runs the loop until the question has gone (at most half a second). */
        void waitForTheQuestionToGo()
        {
            for (int i = 0; i < 100 && screen->isQuestionShown(); ++i)
                pump (5);
        }

        const BootLoader* bootLoader = nullptr;
    };
}

TEST_F (ShownStopQuestionTest, TheQuestionReadsAsItsTextAndTwoButtonsTheFirstFocused)
{
    std::vector<std::pair<juce::String, PanelText::Priority>> heard;
    ASSERT_TRUE (show());
    auto* panel = dynamic_cast<PanelText*> (&find (Role::staticText)->getComponent());
    ASSERT_NE (panel, nullptr);
    panel->onAnnounce = [&] (const juce::String& text, PanelText::Priority priority) { heard.emplace_back (text, priority); };

    ASSERT_TRUE (askWhileWriting());

    EXPECT_EQ (roles(), (std::vector<Role> { Role::staticText, Role::progressBar, Role::button, Role::button }));
    EXPECT_EQ (find (Role::staticText)->getTitle(), Texts::get (TextId::stopQuestion));
    ASSERT_FALSE (heard.empty());
    EXPECT_EQ (heard.back().first, Texts::get (TextId::stopQuestion));
    EXPECT_EQ (heard.back().second, PanelText::Priority::high) << "the question does not cut in";

    const auto both = buttons();
    ASSERT_EQ (both.size(), 2u);
    EXPECT_EQ (both[0]->getTitle(), "KEEP UPDATING");
    EXPECT_TRUE (both[0]->getCurrentState().isFocused());
    EXPECT_TRUE (both[0]->getDescription().isNotEmpty());
    EXPECT_EQ (both[1]->getTitle(), "STOP");
    EXPECT_FALSE (both[1]->getCurrentState().isFocused());
    EXPECT_TRUE (both[1]->getDescription().contains ("updated again")) << both[1]->getDescription();

    // Pressed as a screen reader presses it, the first goes back to the update.
    ASSERT_TRUE (both[0]->getActions().invoke (juce::AccessibilityActionType::press));
    waitForTheQuestionToGo();
    EXPECT_FALSE (screen->isQuestionShown());
    EXPECT_EQ (screen->getBootLoader(), bootLoader);
    EXPECT_EQ (roles(), (std::vector<Role> { Role::staticText, Role::progressBar }));
}

TEST_F (ShownStopQuestionTest, ReturnSpaceAndEscapeKeepUpdating)
{
    QuitRecorder application;

    for (const auto& key : { juce::KeyPress (juce::KeyPress::returnKey), juce::KeyPress (juce::KeyPress::escapeKey),
                             juce::KeyPress (juce::KeyPress::spaceKey, {}, ' ') })
    {
        SCOPED_TRACE (key.getTextDescription());
        screen.reset();
        screen = std::make_unique<MainContentComponent>();
        ASSERT_TRUE (askWhileWriting());

        type (key);
        waitForTheQuestionToGo();

        EXPECT_FALSE (screen->isQuestionShown());
        EXPECT_EQ (screen->getState(), WizardState::updating);
        EXPECT_EQ (screen->getBootLoader(), bootLoader) << "the update was stopped or started again";
        EXPECT_EQ (screen->getStatusText(), "Programming...");
        EXPECT_EQ (application.quitRequests, 0);
    }
}

// Tab moves to "STOP", the one other thing to press here; Return there stops.
TEST_F (ShownStopQuestionTest, TabThenReturnStops)
{
    ScratchHistory history;
    QuitRecorder application;
    ASSERT_TRUE (askWhileWriting());

    type (juce::KeyPress (juce::KeyPress::tabKey));
    pump (20);
    const auto both = buttons();
    ASSERT_EQ (both.size(), 2u);
    ASSERT_TRUE (both[1]->getCurrentState().isFocused()) << "Tab did not reach \"STOP\"";

    type (juce::KeyPress (juce::KeyPress::returnKey));

    for (int i = 0; i < 100 && application.quitRequests == 0; ++i)
        pump (5);

    EXPECT_EQ (application.quitRequests, 1);
    EXPECT_EQ (screen->getBootLoader(), nullptr);
    EXPECT_EQ (history.results(), "interrupted");
}
