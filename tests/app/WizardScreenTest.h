#pragma once

// The wizard screen on its own, driven by its button as the user drives it, with the
// message loop run by hand. No update really runs behind it (VBOOT_ABSENT=1).

#include "MainContentComponent.h"

#include <gtest/gtest.h>

#include <vector>

/** Stands in for the running program, to see whether the screen asks it to quit. */
class QuitRecorder final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override     { return "test"; }
    const juce::String getApplicationVersion() override  { return "0"; }
    void initialise (const juce::String&) override       {}
    void shutdown() override                             {}
    void systemRequestedQuit() override                  { ++quitRequests; }

    int quitRequests = 0;
};

class WizardScreenTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // This binary is not an application; the framework must not try to make one.
        juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    }

    juce::TextButton& button()
    {
        return *findChild<juce::TextButton>();
    }

    juce::ProgressBar& progressBar()
    {
        return *findChild<juce::ProgressBar>();
    }

    static void pump (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    /** Runs the message loop until the state is another (at most half a second): a click
        arrives as a message. */
    void waitForStateChange (WizardState before)
    {
        for (int i = 0; i < 100 && screen->getState() == before; ++i)
            pump (5);
    }

    /** Clicks the button the way the user does and lets the click's message arrive. */
    void click()
    {
        const auto before = screen->getState();
        button().triggerClick();
        waitForStateChange (before);
    }

    void goTo (WizardState target)
    {
        if (target == WizardState::welcome)
            return;

        click();   // to the front-panel instructions

        if (target == WizardState::bootloaderInstructions)
            return;

        click();   // to updating; the BootLoader then reports as it would

        if (target == WizardState::retryInstructions)
            screen->bootloaderFailed();
        else if (target == WizardState::upToDate)
            screen->bootloaderFinished();
        else if (target == WizardState::updateStopped)
            screen->bootloaderStopped (UpdateSnapshot::StopCause::noResponse);
    }

    juce::Image render()
    {
        return screen->createComponentSnapshot (screen->getLocalBounds(), true, 1.0f);
    }

    juce::ScopedJuceInitialiser_GUI framework;
    std::unique_ptr<MainContentComponent> screen = std::make_unique<MainContentComponent>();

private:
    template <typename ChildType>
    ChildType* findChild()
    {
        for (auto* child : screen->getChildren())
            if (auto* found = dynamic_cast<ChildType*> (child))
                return found;

        ADD_FAILURE() << "the screen has no such child";
        return nullptr;
    }
};

/** What each state shows, written out here as the user sees it. */
struct StateCase
{
    const char* name;
    WizardState state;
    juce::String text;
    const char* buttonText;   // nullptr: the button is hidden
    bool progressBarVisible;
};

inline juce::String lines (std::initializer_list<const char*> textLines)
{
    juce::String text;

    for (auto* line : textLines)
        text << line << "\n";

    return text;
}

inline const std::vector<StateCase>& stateCases()
{
    static const auto instructionsTail = lines ({
        "Select \"F/W UPDATE\" by turning SET knob",
        "Press ENGAGE and SET knob simultaneously",
        "",
        "Update should start automaticly. If not, click \"NEXT\" button." });

    static const std::vector<StateCase> cases {
        { "welcome", WizardState::welcome,
          lines ({ "Welcome to the Corvella Tarnline Compressor firmware updater. ",
                   "Please follow instrucions bellow:",
                   "",
                   "1. Turn on Corvella Tarnline Compressor.",
                   "2. Connect Corvella Tarnline Compressor",
                   "to the computer with the USB cable.",
                   "3. Be sure that you have only one Compressor",
                   "connected to the computer.",
                   "4. Click \"START\" button." }),
          "START", false },

        { "front-panel instructions", WizardState::bootloaderInstructions,
          lines ({ "Compressor firmware update:", "Please follow instrucions bellow:", "" }) + instructionsTail,
          "NEXT", false },

        { "updating", WizardState::updating, "Connecting...", nullptr, true },

        { "retry", WizardState::retryInstructions,
          lines ({ "There is problem with connection:", "Please try again to follow instrucions below:", "" }) + instructionsTail,
          "RETRY", false },

        { "stopped", WizardState::updateStopped,
          "There was no response from device\n\nCheck the USB cable and that the Compressor\n"
          "is still in update mode, then click \"RETRY\"\nto start the update again.",
          "RETRY", false },

        { "up to date", WizardState::upToDate,
          "Your Corvella Compressor is up-to-date!\nAll you need is to close update app and to restart Compressor.",
          "CLOSE", false },
    };

    return cases;
}
