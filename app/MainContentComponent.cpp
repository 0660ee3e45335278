#include "MainContentComponent.h"

#include "UpdateHistory.h"

#include "BinaryData.h"
#include "BootLoader.h"
#include "CompressorUpdateMode.h"
#include "CorvellaLookAndFeel.h"
#include "StatusTexts.h"

#include <cstring>

namespace
{
    constexpr auto titleLine = "CORVELLA COMPRESSOR FIRMWARE UPDATER";

    /** The front-panel steps, a line each, and that the update then starts by itself: the end
        of both screens with instructions. */
    juce::String frontPanelSteps()
    {
        return juce::String ("Select ") + CompressorUpdateMode::toSelect + "\n"
             + "Press " + CompressorUpdateMode::toPress + "\n\n"
             + "Update should start automaticly. If not, click \"NEXT\" button.\n";
    }

    /** The welcome screen's steps, its last six lines. */
    juce::String welcomeSteps()
    {
        return juce::String ("1. Turn on Corvella Tarnline Compressor.\n")
             + "2. Connect Corvella Tarnline Compressor\nto the computer with the USB cable.\n"
             + "3. Be sure that you have only one Compressor\nconnected to the computer.\n"
             + "4. Click \"START\" button.\n";
    }

    /** Text that came from a device or a file, on one line of the panel: without control
        characters, and cut in the middle to at most maxLength characters. */
    juce::String oneLine (const juce::String& text, int maxLength)
    {
        juce::String clean;

        for (auto c : text)
            if (c >= 0x20 && c != 0x7f)
                clean += c;

        if (clean.length() <= maxLength)
            return clean;

        const auto kept = maxLength - 3;
        return clean.substring (0, kept - kept / 2) + "..." + clean.substring (clean.length() - kept / 2);
    }

    /** "Compressor 0001, 4 Jan 2027 18:56": the serial number where the device has one, else
        its path; when the update started, in this computer's time zone. */
    juce::String describe (const UnfinishedUpdateNotice& notice)
    {
        const auto started = juce::Time::fromISO8601 (notice.time);
        const auto when = started.toMilliseconds() != 0 ? started.toString (true, true, false, true)
                                                         : oneLine (notice.time, 20);
        const auto device = notice.serialNumber.trim().isNotEmpty() ? oneLine (notice.serialNumber.trim(), 16)
                                                                    : "at " + oneLine (notice.devicePath, 16);

        return "Compressor " + device + ", " + when + "\n";
    }

    constexpr auto connectingText = "Connecting...";

    constexpr auto stoppedByUserText = "The update was stopped.\n"
                                       "The Compressor needs to be updated again.";
}

// Decoded straight, not through the framework's image cache: a cached picture that is still
// in use keeps the cache's timer looking at it every 2 s for as long as the program runs.
MainContentComponent::MainContentComponent()
    : backgroundImage (juce::ImageFileFormat::loadFrom (BinaryData::background_png, BinaryData::background_pngSize))
{
    setSize (backgroundImage.getWidth(), backgroundImage.getHeight());

    lookAndFeel = std::make_unique<CorvellaLookAndFeel>();
    juce::Desktop::getInstance().setDefaultLookAndFeel (lookAndFeel.get());

    logoPath.loadPathFromData (BinaryData::logoPathData, (size_t) BinaryData::logoPathDataSize);

    // The logo spans the screen's width less the margins, keeping its proportions.
    const auto logoBounds = logoPath.getBounds();

    if (! logoBounds.isEmpty())
    {
        const auto logoWidth = (float) (getWidth() - 100);
        const auto logoHeight = logoBounds.getHeight() / logoBounds.getWidth() * logoWidth;
        logoPath.applyTransform (logoPath.getTransformToScaleToFit (50.0f, 20.0f, logoWidth, logoHeight,
                                                                    true, juce::Justification::centred));
    }

    // The text first, so that the bar is drawn over it, as it always was.
    addAndMakeVisible (panelText);
    addChildComponent (mainButton);
    addChildComponent (progressBar);
    addChildComponent (keepButton);
    addChildComponent (stopButton);

    mainButton.onClick = [this] { buttonClicked(); };
    keepButton.onClick = [this] { showQuestion (false); };
    stopButton.onClick = [this]
    {
        stopUpdate();

        if (auto* application = juce::JUCEApplication::getInstance())
            application->systemRequestedQuit();
    };

    // Read after their labels, with the question in the panel before them.
    keepButton.setDescription ("Goes on with the update.");
    stopButton.setDescription ("Stops the update now; the Compressor then needs to be updated again.");

    // Accessibility clients see the screen as one group, the title line its name, holding
    // the panel's text, the bar and the button.
    setTitle (titleLine);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);

    setState (WizardState::welcome);
}

MainContentComponent::~MainContentComponent()
{
    // The look and feel is deleted with this screen: stop it being the desktop's default
    // first, so that nothing is left referring to a deleted object.
    juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr);
}

void MainContentComponent::paint (juce::Graphics& g)
{
    if (backgroundImage.isValid())
        g.drawImageAt (backgroundImage, 0, 0);

    juce::DropShadow (juce::Colours::darkgrey, 10, {}).drawForPath (g, logoPath);
    g.setColour (juce::Colours::white);
    g.fillPath (logoPath);

    g.setFont (20.0f);
    g.drawText (titleLine,
                juce::Rectangle<float> (50.0f, 125.0f, (float) (getWidth() - 100), 50.0f),
                juce::Justification::centredTop, true);

    if (state != WizardState {})
    {
        juce::Path panel;
        panel.addRoundedRectangle (textArea.getX(), textArea.getY(), textArea.getWidth(), textArea.getHeight(),
                                   10.0f, 10.0f, true, true, true, true);
        g.setColour (juce::Colour (0x99000000));
        g.fillPath (panel);
    }

    // Over the top edge, above the logo, and a frame in the margins: nothing of the wizard
    // (text, bar, button) is drawn there, so every screen keeps its own look inside.
    if (buildMarking.isNotEmpty())
    {
        const auto band = getLocalBounds().withHeight (18);
        g.setColour (juce::Colour (0xffd01010));
        g.drawRect (getLocalBounds(), 4);
        g.fillRect (band);
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (14.0f, juce::Font::bold));
        g.drawText (buildMarking, band, juce::Justification::centred, true);
    }
}

void MainContentComponent::setBuildMarking (const juce::String& text)
{
    buildMarking = text;
    setDescription (text);   // what a screen reader says of the screen after its title
    repaint();
}

void MainContentComponent::resized()
{
    textArea = { 50.0f, 150.0f, (float) (getWidth() - 100), (float) (getHeight() - 175) };
    progressBar.setBounds (60, getHeight() - 120, getWidth() - 125, 25);
    mainButton.setBounds (getWidth() / 2 - 75, getHeight() - 42, 150, 30);
    keepButton.setBounds (getWidth() / 2 - 185, getHeight() - 42, 200, 30);
    stopButton.setBounds (getWidth() / 2 + 35, getHeight() - 42, 150, 30);

    // The question stands above the bar, which goes on moving below it.
    const auto textBounds = textArea.toType<int>().withTrimmedBottom (20);
    panelText.setBounds (questionShown ? textBounds.withBottom (progressBar.getY() - 5) : textBounds);
}

// The focused button takes Return itself. Space is taken here, as the key is pressed: the
// framework's button shortcuts look at whether the key is still down, which a key typed
// by software (an on-screen keyboard) no longer is.
bool MainContentComponent::keyPressed (const juce::KeyPress& key)
{
    // Escape takes back the request to quit, as "KEEP UPDATING" does.
    if (questionShown)
    {
        if (key.isKeyCode (juce::KeyPress::escapeKey))
        {
            keepButton.triggerClick();
            return true;
        }

        if (! key.isKeyCode (juce::KeyPress::spaceKey))
            return false;

        (stopButton.hasKeyboardFocus (false) ? stopButton : keepButton).triggerClick();
        return true;
    }

    if (! key.isKeyCode (juce::KeyPress::spaceKey) || ! mainButton.isShowing())
        return false;

    mainButton.triggerClick();
    return true;
}

bool MainContentComponent::keyStateChanged (bool isKeyDown)
{
    if (isKeyDown && ! lookAndFeel->areFocusMarksShown())
    {
        lookAndFeel->showFocusMarks();
        mainButton.repaint();
        keepButton.repaint();
        stopButton.repaint();
    }

    return false;
}

std::unique_ptr<juce::AccessibilityHandler> MainContentComponent::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (*this, juce::AccessibilityRole::group);
}

void MainContentComponent::buttonClicked()
{
    switch (state)
    {
        case WizardState::welcome:
            setState (WizardState::bootloaderInstructions);
            break;

        case WizardState::bootloaderInstructions:
        case WizardState::retryInstructions:
        case WizardState::updateStopped:
            setState (WizardState::updating);
            break;

        case WizardState::upToDate:
            if (auto* application = juce::JUCEApplication::getInstance())
                application->systemRequestedQuit();
            break;

        case WizardState::updating:
            break;
    }
}

void MainContentComponent::setState (WizardState newState)
{
    if (newState == state)
        return;

    // Whatever the update came to ends the question: the new screen shows how it ended.
    if (questionShown)
        showQuestion (false);

    const auto showButton = [this] (const juce::String& text)
    {
        mainButton.setButtonText (text);
        mainButton.setVisible (true);
        progressBar.setVisible (false);
    };

    switch (newState)
    {
        case WizardState::welcome:                 showButton ("START"); break;
        case WizardState::bootloaderInstructions:  showButton ("NEXT"); break;
        case WizardState::retryInstructions:       showButton ("RETRY"); break;
        case WizardState::upToDate:                showButton ("CLOSE"); break;

        // The bar would cover the end of the text; a new update starts from nothing anyway.
        case WizardState::updateStopped:   showButton ("RETRY"); break;

        case WizardState::updating:
            progress = -1.0;
            mainButton.setVisible (false);
            progressBar.setVisible (true);

            // The old BootLoader must be gone (its thread ended, the device closed) before
            // the new one looks for the device.
            bootLoader.reset();
            deviceErased = false;
            updateText = {};
            updateId = {};
            bootLoader = std::make_unique<BootLoader> (this);
            break;
    }

    state = newState;
    arrivalWatch.reset();

    // The instructions say that the update starts by itself: a bootloader that appears while
    // they show starts it, as "NEXT" would.
    if (state == WizardState::bootloaderInstructions || state == WizardState::retryInstructions)
        watchForArrival();

    updateStatusText();
    focusButton();
    noteWriting();

    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::structureChanged);
}

// Never while another window (of this program or another) has the focus: a key meant for
// that one must not press the button.
void MainContentComponent::focusButton()
{
    if (! mainButton.isShowing())
        return;

    if (auto* peer = getPeer(); peer != nullptr && peer->isFocused())
        mainButton.grabKeyboardFocus();
}

void MainContentComponent::updateStatusText()
{
    juce::String statusText;

    switch (state)
    {
        case WizardState::welcome:
            statusText = welcomeText();
            break;

        case WizardState::bootloaderInstructions:
            statusText = juce::String ("Compressor firmware update:\n")
                       + "Please follow instrucions bellow:\n\n"
                       + frontPanelSteps();
            break;

        case WizardState::updating:
            statusText = connectingText;
            break;

        case WizardState::retryInstructions:
            if (retryReason.reason != DeviceOpenFailure::Reason::notFound)
            {
                statusText = notOpenedText (retryReason);
                break;
            }

            statusText = juce::String ("There is problem with connection:\n")
                       + "Please try again to follow instrucions below:\n\n"
                       + frontPanelSteps();
            break;

        case WizardState::updateStopped:
            if (stopCause != UpdateSnapshot::StopCause::noResponse)
            {
                // The update itself could not go on (its image could not be read): retrying
                // starts it from the beginning.
                statusText = juce::String (textOf (stopCause)) + "\n\n"
                           + "The update has stopped.\n"
                           + "Click \"RETRY\" to start the update again.";
                break;
            }

            statusText = juce::String (StatusTexts::noResponse) + "\n\n"
                       + "Check the USB cable and that the Compressor\n"
                       + "is still in update mode, then click \"RETRY\"\n"
                       + "to start the update again.";
            break;

        case WizardState::upToDate:
            statusText = juce::String (upToDateLine) + "\n"
                       + "All you need is to close update app and to restart Compressor.";
            break;
    }

    // A new screen: its text cuts short whatever is being read.
    panelText.setText (statusText, PanelText::Priority::high);
    repaint();
}

// The whole screen is repainted, not only the text: the panel's anti-aliased edge comes out
// a shade different when it is cut by a smaller region, and screens are compared pixel
// for pixel.
void MainContentComponent::bootloaderStatusChanged (const juce::String& text)
{
    updateText = text;
    noteWriting();

    // The device check is the first command written: the computer stays awake from here.
    if (awake == nullptr && (text == StatusTexts::checkingDevice || deviceErased))
        awake = std::make_unique<KeepAwake> (KeepAwake::updateReason());

    if (questionShown)
        return;

    panelText.setText (text, PanelText::Priority::medium);
    repaint();
}

void MainContentComponent::bootloaderProgressChanged (double fraction)
{
    progress = fraction;
}

bool MainContentComponent::updateInProgress() const noexcept
{
    return state == WizardState::updating || state == WizardState::updateStopped;
}

void MainContentComponent::bootloaderFinished()
{
    if (! updateInProgress())
        return;

    recordUpdate (UpdateOutcome::updated);
    bootLoader.reset();   // the caller: it returns at once after this call
    setState (WizardState::upToDate);
}

void MainContentComponent::bootloaderFailed()
{
    if (! updateInProgress())
        return;

    recordUpdate (UpdateOutcomes::ofFailure (bootLoader->getFigures()));
    // Nothing more can come of this update; its device is let go, so that another copy of
    // the program is never told to wait for this one.
    bootLoader.reset();   // the caller: it returns at once after this call
    retryReason = {};
    setState (WizardState::retryInstructions);
}

void MainContentComponent::bootloaderNotOpened (const DeviceOpenFailure& failure)
{
    if (! updateInProgress())
        return;

    recordUpdate (UpdateOutcomes::ofOpenFailure (failure));
    retryReason = failure;   // before the BootLoader goes: failure is its session's
    bootLoader.reset();      // the caller: it returns at once after this call
    setState (WizardState::retryInstructions);
}

void MainContentComponent::bootloaderStopped (UpdateSnapshot::StopCause cause)
{
    if (state != WizardState::updating)
        return;

    stopCause = cause;
    recordUpdate (UpdateOutcome::stopped);
    setState (WizardState::updateStopped);
}

// The wizard has no one to tell that the history could not be written; the update's outcome
// stands in any case.
void MainContentComponent::recordUpdate (UpdateOutcome outcome)
{
    // Every end of an update is the end of its hold on sleep; a late reply takes it again.
    awake.reset();

    if (bootLoader == nullptr)
        return;

    juce::String problem;
    [[maybe_unused]] const auto written = UpdateHistory().append (UpdateHistory::makeRecord ("wizard", outcome, bootLoader->getFigures(),
                                                                                             updateId),
                                                                  problem);
}

// Not setState (updating): that would start a new update, and this one goes on.
void MainContentComponent::bootloaderResumed()
{
    if (state != WizardState::updateStopped)
        return;

    state = WizardState::updating;
    mainButton.setVisible (false);
    progressBar.setVisible (true);
    awake = std::make_unique<KeepAwake> (KeepAwake::updateReason());
    noteWriting();
}

// Repeating the front-panel steps cannot help here: the compressor is in update mode already.
juce::String MainContentComponent::notOpenedText (const DeviceOpenFailure& failure)
{
    switch (failure.reason)
    {
        case DeviceOpenFailure::Reason::accessDenied:
            return juce::String ("No access to the Compressor:\n")
                 + "it is in update mode, but this user may not open it.\n\n"
                 + "To allow it, install the cv-fu-tcompressor package,\n"
                 + "or run the two commands in the README\n"
                 + "under \"Device access on Linux\".\n"
                 + "Then click \"RETRY\".";

        // A copy whose update stopped keeps the device for a late reply: the user is told
        // how to end that one too.
        case DeviceOpenFailure::Reason::claimed:
            return juce::String ("Another copy of this program\n")
                 + "has the Compressor open.\n\n"
                 + "If its window shows \"RETRY\", close that window;\n"
                 + "otherwise wait until its update has finished.\n"
                 + "Then click \"RETRY\".";

        case DeviceOpenFailure::Reason::otherError:
        case DeviceOpenFailure::Reason::notFound:
            break;
    }

    // The system's reason where there is one, else the HID library's words, else nothing
    // more than that the open failed.
    auto error = juce::String();

    if (failure.errorNumber != 0)
        error = "(error " + juce::String (failure.errorNumber) + ": "
              + juce::String (std::strerror (failure.errorNumber)) + ").\n";
    else if (! failure.detail.empty())
        error = "(" + juce::String (juce::CharPointer_UTF8 (failure.detail.c_str())) + ").\n";

    return juce::String ("The Compressor could not be opened:\n")
         + "it is in update mode, but opening it failed.\n"
         + error + "\n"
         + "Unplug the USB cable and plug it in again,\n"
         + "put the Compressor into update mode again,\n"
         + "then click \"RETRY\".";
}

void MainContentComponent::setBootloaderLister (BootloaderArrivalWatch::Lister lister)
{
    bootloaderLister = std::move (lister);

    if (arrivalWatch != nullptr)
        watchForArrival();
}

void MainContentComponent::watchForArrival()
{
    arrivalWatch = std::make_unique<BootloaderArrivalWatch> (bootloaderLister, [this] { setState (WizardState::updating); });
}

juce::String MainContentComponent::welcomeText() const
{
    if (unfinishedUpdates.empty())
        return juce::String ("Welcome to the Corvella Tarnline Compressor firmware updater. \n")
             + "Please follow instrucions bellow:\n"
             + "\n"
             + welcomeSteps();

    // The panel holds ten lines: the notice takes the place of the greeting's four, so that
    // the steps stay as they are. Two devices at most are named.
    const auto count = unfinishedUpdates.size();
    auto text = juce::String (count == 1 ? "An update did not finish; update it again:\n"
                                         : "Updates did not finish; update them again:\n")
              + describe (unfinishedUpdates.front());

    if (count == 2)
        text << describe (unfinishedUpdates.back());
    else if (count > 2)
        text << "and " << (int) (count - 1) << " more Compressors\n";

    return text + "\n" + welcomeSteps();
}

void MainContentComponent::setUnfinishedUpdates (UnfinishedUpdateNotices notices)
{
    unfinishedUpdates = std::move (notices);

    if (state == WizardState::welcome)
        updateStatusText();
}

// The thread shows "Erasing..." once the device has answered the check as the compressor and
// the erase is on its way; the screen hears of it at its next tick, and a request to quit in
// between must ask all the same.
bool MainContentComponent::isWriting() const
{
    if (state != WizardState::updating || bootLoader == nullptr)
        return false;

    if (deviceErased)
        return true;

    const auto now = bootLoader->getFigures().lastStatus;
    return now == StatusTexts::erasing || now == StatusTexts::programming;
}

void MainContentComponent::noteWriting()
{
    // Told to erase: from here an end that never comes (a crash, a power loss) leaves the
    // device to be updated again, which the start record lets the next run tell.
    if ((updateText == StatusTexts::erasing || updateText == StatusTexts::programming) && ! deviceErased
        && bootLoader != nullptr)
    {
        updateId = UpdateHistory::newUpdateId();
        juce::String problem;
        [[maybe_unused]] const auto written = UpdateHistory().append (UpdateHistory::makeStartRecord ("wizard", updateId,
                                                                                                      bootLoader->getFigures()),
                                                                      problem);
    }

    if (updateText == StatusTexts::erasing || updateText == StatusTexts::programming)
        deviceErased = true;

    const auto writing = isWriting();

    if (writing == writingTold)
        return;

    writingTold = writing;

    if (onWritingChanged != nullptr)
        onWritingChanged (writing);
}

bool MainContentComponent::mayQuit()
{
    if (! isWriting())
        return true;

    showQuestion (true);
    return false;
}

void MainContentComponent::showQuestion (bool shouldShow)
{
    if (shouldShow == questionShown)
        return;

    questionShown = shouldShow;
    keepButton.setVisible (shouldShow);
    stopButton.setVisible (shouldShow);
    resized();

    if (shouldShow)
    {
        panelText.setText (stopQuestion, PanelText::Priority::high);

        if (auto* peer = getPeer(); peer != nullptr && peer->isFocused())
            keepButton.grabKeyboardFocus();
    }
    else if (state == WizardState::updating && bootLoader != nullptr)
    {
        panelText.setText (updateText.isNotEmpty() ? updateText : juce::String (connectingText), PanelText::Priority::medium);
    }

    repaint();

    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::structureChanged);
}

void MainContentComponent::stopUpdate()
{
    if (! isWriting())
        return;

    recordUpdate (UpdateOutcome::interrupted);
    bootLoader.reset();   // its thread finishes the command in hand and closes the device
    deviceErased = false;
    showQuestion (false);
    progressBar.setVisible (false);
    panelText.setText (stoppedByUserText, PanelText::Priority::high);
    repaint();
    noteWriting();
}
