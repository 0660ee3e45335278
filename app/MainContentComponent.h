#pragma once

#include "BootLoaderOwner.h"
#include "BootloaderArrivalWatch.h"
#include "KeepAwake.h"
#include "PanelText.h"
#include "Texts.h"
#include "UnfinishedUpdateNotice.h"
#include "UpdateOutcome.h"
#include "UpdateProgressBar.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

class BootLoader;
class CorvellaLookAndFeel;

/** The wizard's states. The values are fixed, those of the wizard's original design;
    updateStopped was added after them. */
enum class WizardState
{
    welcome = 1,
    upToDate = 5,
    bootloaderInstructions = 6,
    updating = 7,
    retryInstructions = 8,
    updateStopped = 9     ///< the device stopped answering mid-update; "RETRY" starts again
};

/** The whole user interface: a fixed screen the size of its background picture with the
    logo, the title, a translucent text panel, one button and, during an update, a
    progress bar. It drives the update wizard and owns the running BootLoader.

    The button is the wizard's one action: wherever it shows, it has the keyboard focus, and
    Return or Space presses it. Accessibility clients find the title line as the screen's
    title, the panel's text, the bar's fraction and the button by its label; a new text is
    announced.

    While the device is being erased or written, a request to quit (the window closed, the
    system ending the session) is not obeyed at once: the screen asks whether to stop, with
    "KEEP UPDATING" (the default, with the focus; Return and Escape) and "STOP", while the
    update goes on behind the question.

    Everything here runs on the message thread.
*/
class MainContentComponent final : public juce::Component,
                                   public BootLoaderOwner
{
public:
    MainContentComponent();
    ~MainContentComponent() override;

    void paint (juce::Graphics&) override;

    /** Lays out the panel, the bar and the button from the screen's size (the window keeps
        the picture's size). */
    void resized() override;

    /** Space presses the button, as Return does. */
    bool keyPressed (const juce::KeyPress& key) override;

    /** The first key pressed shows the button's focus mark (see CorvellaLookAndFeel). */
    bool keyStateChanged (bool isKeyDown) override;

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** Paints this text on every screen in a band across the top edge, inside a frame round
        the screen, both in a red that nothing else uses; empty (the default) paints nothing.
        A build that carries the stand-in firmware image says so with it; screen readers get
        the text as the screen's description. */
    void setBuildMarking (const juce::String& text);

    /** Shows these notices of unfinished updates on the welcome screen (none: the welcome
        screen as always). Only while the welcome screen shows. */
    void setUnfinishedUpdates (UnfinishedUpdateNotices notices);

    /** Whether the device is being erased or written: from "Erasing..." until the update has
        finished, stopped or failed. */
    [[nodiscard]] bool isWriting() const;

    /** Asked before the program quits. Returns true when it may quit now; while the device
        is being erased or written it shows the question instead and returns false. */
    [[nodiscard]] bool mayQuit();

    /** Whether the question whether to stop the update shows. */
    [[nodiscard]] bool isQuestionShown() const noexcept   { return questionShown; }

    /** Ends the running update in order: records it as interrupted and lets the BootLoader
        go, whose thread finishes the command in hand and closes the device. The program is
        to quit next. Does nothing without an update. */
    void stopUpdate();

    /** Told each time isWriting() changes, with its new value. */
    std::function<void (bool writing)> onWritingChanged;

    /** Switches the display to a state; does nothing if it is the current one.
        Entering `updating` replaces any previous BootLoader with a new one. */
    void setState (WizardState newState);

    /** Shows the current state's text in the panel. */
    void updateStatusText();

    /** Shows the BootLoader's status text. */
    void bootloaderStatusChanged (TextId text) override;

    /** Moves the progress bar. */
    void bootloaderProgressChanged (double fraction) override;

    /** Called by the BootLoader's timer when the device is programmed. Deletes the
        BootLoader, so the caller must return at once. Ignored unless an update runs. */
    void bootloaderFinished() override;

    /** Called by the BootLoader's timer when it gives up. Deletes the BootLoader, so that the
        device is let go while the retry screen shows. Ignored unless updating. */
    void bootloaderFailed() override;

    /** The update stopped (the device stopped answering, or the next command could not be
        prepared): the screen says why and offers "RETRY", which starts a whole new update. The
        BootLoader is kept, so that a late reply can still move it on. */
    void bootloaderStopped (UpdateSnapshot::StopCause cause) override;

    /** A late reply moved the stopped update on: back to the update screen. */
    void bootloaderResumed() override;

    /** As bootloaderFailed, for a bootloader that was found but could not be opened: the
        retry screen then says why and what to do instead of repeating the instructions. */
    void bootloaderNotOpened (const DeviceOpenFailure& failure) override;

    [[nodiscard]] WizardState getState() const noexcept     { return state; }

    /** The text in the panel. */
    [[nodiscard]] const juce::String& getStatusText() const noexcept   { return panelText.getText(); }

    /** The fraction of the image sent (0 to 1), or -1 while nothing is known; the bar
        shows stripes outside 0 to 1. */
    [[nodiscard]] double getProgress() const noexcept   { return progress; }

    /** The running or stopped update, if any. */
    [[nodiscard]] BootLoader* getBootLoader() const noexcept { return bootLoader.get(); }

    /** The retry screen's text for a bootloader that was found but could not be opened. */
    static juce::String notOpenedText (const DeviceOpenFailure& failure);

    /** What looks for a bootloader to appear while the instructions or the retry screen
        shows; nullptr elsewhere. */
    [[nodiscard]] BootloaderArrivalWatch* getArrivalWatch() const noexcept { return arrivalWatch.get(); }

    /** Replaces how the screens with instructions look for a bootloader (tests). */
    void setBootloaderLister (BootloaderArrivalWatch::Lister lister);

private:
    /** What the button does, according to the state. */
    void buttonClicked();

    /** Gives the button the keyboard focus if it shows and the window has the focus. */
    void focusButton();

    /** Shows or hides the question whether to stop the update. */
    void showQuestion (bool shouldShow);

    /** Remembers that this update has begun erasing, and tells onWritingChanged of a change. */
    void noteWriting();

    /** The panel's text on the welcome screen. */
    [[nodiscard]] juce::String welcomeText() const;

    /** Appends the update's record to the history: at each end of an update. */
    void recordUpdate (UpdateOutcome outcome);

    /** Starts looking for a bootloader to appear, afresh. */
    void watchForArrival();

    /** An update is running or stopped: its BootLoader may still report. */
    [[nodiscard]] bool updateInProgress() const noexcept;

    std::unique_ptr<CorvellaLookAndFeel> lookAndFeel;
    WizardState state {};
    juce::Image backgroundImage;
    juce::Path logoPath;
    juce::Rectangle<float> textArea;
    double progress = 0.5;   // watched by the bar, so declared before it
    PanelText panelText;
    UpdateProgressBar progressBar { progress };
    juce::TextButton mainButton;
    juce::TextButton keepButton { Texts::get (TextId::keepUpdatingButton) }, stopButton { Texts::get (TextId::stopButton) };
    bool questionShown = false;
    bool deviceErased = false;   // this update has begun erasing the device
    bool writingTold = false;    // what onWritingChanged was last told
    std::optional<TextId> updateText;   // the update's latest status, behind the question
    juce::String updateId;       // of this update's start record in the history; empty before it erased
    std::unique_ptr<KeepAwake> awake;   // from the first command written to the update's end
    UnfinishedUpdateNotices unfinishedUpdates;
    DeviceOpenFailure retryReason;   // why the last attempt failed, for the retry screen's text
    UpdateSnapshot::StopCause stopCause {};   // why the update stopped, for the stopped screen
    BootloaderArrivalWatch::Lister bootloaderLister = BootloaderArrivalWatch::attachedBootloaders();
    std::unique_ptr<BootloaderArrivalWatch> arrivalWatch;
    juce::String buildMarking;

    // Declared last so that it is destroyed first, while everything it reports to exists.
    std::unique_ptr<BootLoader> bootLoader;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainContentComponent)
};
