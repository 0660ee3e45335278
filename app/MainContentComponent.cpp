#include "MainContentComponent.h"

#include "UpdateHistory.h"

#include "AccessibilityEventHook.h"
#include "BinaryData.h"
#include "BootLoader.h"
#include "CorvellaLookAndFeel.h"
#include "StatusTexts.h"
#include "Texts.h"

#include <cmath>
#include <cstring>

namespace
{
    /** The front-panel steps, a line each, and that the update then starts by itself: the end
        of both screens with instructions, after their heading and an empty line. */
    juce::String withFrontPanelSteps (TextId heading)
    {
        return Texts::get (heading) + "\n" + Texts::get (TextId::frontPanelSteps);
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
        return notice.serialNumber.trim().isNotEmpty()
                   ? Texts::get (TextId::unfinishedDevice, { { "serial", oneLine (notice.serialNumber.trim(), 16) }, { "time", when } })
                   : Texts::get (TextId::unfinishedDeviceAtPath, { { "path", oneLine (notice.devicePath, 16) }, { "time", when } });
    }

    /** Draws a line of text in an area as ever where it fits at its font's height; a line too
        wide is squashed as far as the framework allows and, only where that is not enough,
        made smaller. */
    void drawLine (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, juce::Font font,
                   juce::Justification justification)
    {
        const auto limit = juce::Font::getDefaultMinimumHorizontalScaleFactor();

        while (font.getStringWidthFloat (text) * limit >= area.getWidth() && font.getHeight() > 8.0f)
            font.setHeight (font.getHeight() - 0.5f);

        g.setFont (font);

        if (font.getStringWidthFloat (text) <= area.getWidth())
            g.drawText (text, area, justification, true);
        else
            g.drawFittedText (text, area.toNearestInt(), justification, 1, 0.0f);
    }

    /** The width of a button for its caption, as the look and feel writes it (0.8 of the
        button's height high, 9 pixels in from each end): the usual width, unless the caption
        would be squashed there by more than a tenth (the English "KEEP UPDATING" has always
        been, a little), then as wide as the caption. */
    int buttonWidth (const juce::String& caption, int usualWidth, int buttonHeight)
    {
        constexpr auto indents = 2 * 9;
        const auto captionWidth = juce::Font ((float) buttonHeight * 0.8f).getStringWidthFloat (caption);

        return (float) (usualWidth - indents) >= 0.9f * captionWidth ? usualWidth : (int) std::ceil (captionWidth) + indents;
    }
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
    keepButton.setDescription (Texts::get (TextId::keepUpdatingDescription));
    stopButton.setDescription (Texts::get (TextId::stopDescription));

    // Accessibility clients see the screen as one group, the title line its name, holding
    // the panel's text, the bar and the button.
    setTitle (Texts::get (TextId::titleLine));
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    panelText.onAnnounce = [this] (const juce::String&, PanelText::Priority) { AccessibilityEventHook::tell (panelText, juce::AccessibilityEvent::titleChanged); };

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

    drawLine (g, Texts::get (TextId::titleLine), juce::Rectangle<float> (50.0f, 125.0f, (float) (getWidth() - 100), 50.0f),
              juce::Font (20.0f), juce::Justification::centredTop);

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
        drawLine (g, buildMarking, band.toFloat(), juce::Font (14.0f, juce::Font::bold), juce::Justification::centred);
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

    // A caption too wide for its button widens it about the screen's centre; the one button of
    // the screens takes the width of its widest caption, so that it keeps its size from screen
    // to screen. Never wider than the screen less its margins.
    constexpr auto buttonHeight = 30, gap = 20, margin = 10;
    const auto available = getWidth() - 2 * margin;
    auto mainWidth = 150;

    for (const auto id : { TextId::startButton, TextId::nextButton, TextId::retryButton, TextId::closeButton })
        mainWidth = juce::jmax (mainWidth, buttonWidth (Texts::get (id), 150, buttonHeight));

    mainWidth = juce::jmin (mainWidth, available);
    auto keepWidth = buttonWidth (keepButton.getButtonText(), 200, buttonHeight);
    auto stopWidth = buttonWidth (stopButton.getButtonText(), 150, buttonHeight);

    if (keepWidth + gap + stopWidth > available)
    {
        const auto scale = (float) (available - gap) / (float) (keepWidth + stopWidth);
        keepWidth = (int) ((float) keepWidth * scale);
        stopWidth = (int) ((float) stopWidth * scale);
    }

    const auto buttonTop = getHeight() - 42;
    const auto pairLeft = getWidth() / 2 - (keepWidth + gap + stopWidth) / 2;
    mainButton.setBounds (getWidth() / 2 - mainWidth / 2, buttonTop, mainWidth, buttonHeight);
    keepButton.setBounds (pairLeft, buttonTop, keepWidth, buttonHeight);
    stopButton.setBounds (pairLeft + keepWidth + gap, buttonTop, stopWidth, buttonHeight);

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
        case WizardState::welcome:                 showButton (Texts::get (TextId::startButton)); break;
        case WizardState::bootloaderInstructions:  showButton (Texts::get (TextId::nextButton)); break;
        case WizardState::retryInstructions:       showButton (Texts::get (TextId::retryButton)); break;
        case WizardState::upToDate:                showButton (Texts::get (TextId::closeButton)); break;

        // The bar would cover the end of the text; a new update starts from nothing anyway.
        case WizardState::updateStopped:   showButton (Texts::get (TextId::retryButton)); break;

        case WizardState::updating:
            bootloaderProgressChanged (-1.0);
            mainButton.setVisible (false);
            progressBar.setVisible (true);

            // The old BootLoader must be gone (its thread ended, the device closed) before
            // the new one looks for the device.
            bootLoader.reset();
            deviceErased = false;
            updateText.reset();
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

    AccessibilityEventHook::tell (*this, juce::AccessibilityEvent::structureChanged);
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
            statusText = withFrontPanelSteps (TextId::instructionsIntro);
            break;

        case WizardState::updating:
            statusText = Texts::get (TextId::connecting);
            break;

        case WizardState::retryInstructions:
            if (retryReason.reason != DeviceOpenFailure::Reason::notFound)
            {
                statusText = notOpenedText (retryReason);
                break;
            }

            statusText = withFrontPanelSteps (TextId::retryInstructionsIntro);
            break;

        case WizardState::updateStopped:
            if (stopCause != UpdateSnapshot::StopCause::noResponse)
            {
                // The update itself could not go on (its image could not be read): retrying
                // starts it from the beginning.
                statusText = Texts::get (textOf (stopCause)) + "\n\n" + Texts::get (TextId::imageStoppedAdvice);
                break;
            }

            statusText = Texts::get (StatusTexts::noResponse) + "\n\n" + Texts::get (TextId::noResponseAdvice);
            break;

        case WizardState::upToDate:
            statusText = Texts::get (TextId::upToDateLine) + "\n" + Texts::get (TextId::upToDateAdvice);
            break;
    }

    // A new screen: its text cuts short whatever is being read.
    panelText.setText (statusText, PanelText::Priority::high);
    repaint();
}

// The whole screen is repainted, not only the text: the panel's anti-aliased edge comes out
// a shade different when it is cut by a smaller region, and screens are compared pixel
// for pixel.
void MainContentComponent::bootloaderStatusChanged (TextId text)
{
    updateText = text;
    noteWriting();

    // The device check is the first command written: the computer stays awake from here.
    if (awake == nullptr && (text == StatusTexts::checkingDevice || deviceErased))
        awake = std::make_unique<KeepAwake> (KeepAwake::updateReason());

    if (questionShown)
        return;

    panelText.setText (Texts::get (text), PanelText::Priority::medium);
    repaint();
}

// The bar writes the percentage in the chosen language's words; nothing over its stripes.
void MainContentComponent::bootloaderProgressChanged (double fraction)
{
    progress = fraction;
    progressBar.setTextToDisplay (fraction >= 0.0 && fraction <= 1.0
                                      ? Texts::get (TextId::progressPercent, { { "percent", juce::String (juce::roundToInt (fraction * 100.0)) } })
                                      : juce::String());
    AccessibilityEventHook::tell (progressBar, juce::AccessibilityEvent::valueChanged);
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
            return Texts::get (TextId::notOpenedAccessDenied);

        // A copy whose update stopped keeps the device for a late reply: the user is told
        // how to end that one too.
        case DeviceOpenFailure::Reason::claimed:
            return Texts::get (TextId::notOpenedClaimed);

        case DeviceOpenFailure::Reason::otherError:
        case DeviceOpenFailure::Reason::notFound:
            break;
    }

    // The system's reason where there is one, else the HID library's words, else nothing
    // more than that the open failed.
    auto error = juce::String();

    if (failure.errorNumber != 0)
        error = Texts::get (TextId::openErrorNumberLine, { { "number", juce::String (failure.errorNumber) },
                                                           { "reason", juce::String (std::strerror (failure.errorNumber)) } });
    else if (! failure.detail.empty())
        error = Texts::get (TextId::openErrorDetailLine, { { "detail", juce::String (juce::CharPointer_UTF8 (failure.detail.c_str())) } });

    return Texts::get (TextId::notOpenedFailed, { { "error", error } });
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
        return Texts::get (TextId::welcomeGreeting) + "\n" + Texts::get (TextId::welcomeSteps);

    // The panel holds ten lines: the notice takes the place of the greeting's four, so that
    // the steps stay as they are. Two devices at most are named.
    const auto count = unfinishedUpdates.size();
    auto text = Texts::get (count == 1 ? TextId::unfinishedOne : TextId::unfinishedMany)
              + describe (unfinishedUpdates.front());

    if (count == 2)
        text << describe (unfinishedUpdates.back());
    else if (count > 2)
        text << Texts::get (TextId::unfinishedMore, { { "count", juce::String ((int) (count - 1)) } });

    return text + "\n" + Texts::get (TextId::welcomeSteps);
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
    return now == Texts::english (StatusTexts::erasing) || now == Texts::english (StatusTexts::programming);
}

void MainContentComponent::noteWriting()
{
    // Told to erase: from here an end that never comes (a crash, a power loss) leaves the
    // device to be updated again, which the start record lets the next run tell.
    const auto changing = updateText == StatusTexts::erasing || updateText == StatusTexts::programming;

    if (changing && ! deviceErased
        && bootLoader != nullptr)
    {
        updateId = UpdateHistory::newUpdateId();
        juce::String problem;
        [[maybe_unused]] const auto written = UpdateHistory().append (UpdateHistory::makeStartRecord ("wizard", updateId,
                                                                                                      bootLoader->getFigures()),
                                                                      problem);
    }

    if (changing)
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
        panelText.setText (Texts::get (TextId::stopQuestion), PanelText::Priority::high);

        if (auto* peer = getPeer(); peer != nullptr && peer->isFocused())
            keepButton.grabKeyboardFocus();
    }
    else if (state == WizardState::updating && bootLoader != nullptr)
    {
        panelText.setText (Texts::get (updateText.value_or (TextId::connecting)), PanelText::Priority::medium);
    }

    repaint();

    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::structureChanged);

    AccessibilityEventHook::tell (*this, juce::AccessibilityEvent::structureChanged);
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
    panelText.setText (Texts::get (TextId::stoppedByUser), PanelText::Priority::high);
    repaint();
    noteWriting();
}
