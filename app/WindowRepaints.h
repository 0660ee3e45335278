#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Paints a window's repaints from a timer that runs only while something in the window
    asks to be repainted, so that a screen where nothing moves wakes the program no more.

    On Linux the framework paints a window from a timer of its own, at the display's refresh
    rate (100 Hz where the display names none, as a virtual one does), whether anything is
    to be painted or not; on a screen at rest that timer alone woke the program several
    hundred times a second. The framework takes that rate from the desktop's displays when
    it makes or moves a native window, so attaching tells it one frame a second, and paints
    at the display's own rate here instead: every repaint asked for anywhere in the window
    passes through this object (the window's cached image, which paints nothing itself),
    starts the timer, and the timer paints what is due until nothing more has been asked
    for a few frames. The framework's slow timer still paints what the X server alone asks
    for (a part of the window uncovered on a desktop without a compositor), within a second;
    that frame is painted here too, just before the framework would.

    A frame painted outside the handling of an event from the display would otherwise stay in
    the connection's buffer until the next event (the framework sends what it has buffered
    only as it reads events), which on a screen at rest may never come: the screen would go
    on showing what it showed before. So each frame painted here is sent at once. For the same
    reason, events that the connection took in while it waited for a reply (and that the
    framework would read only with the next event) are read at the next frame.

    Everything here runs on the message thread.
*/
class WindowRepaints final : public juce::CachedComponentImage,
                             private juce::Timer,
                             private juce::ComponentPeer::VBlankListener
{
public:
    /** The framework's own painting timer, once attached: one frame a second. */
    static constexpr int restingRateHz = 1;

    /** Frames painted after the last repaint asked for; a paint the X server has not yet
        taken in is put off by the framework, and painted at one of these. */
    static constexpr int lingerFrames = 10;

    /** Makes the window's repaints go through a new WindowRepaints, which the window owns
        (as its cached image) from then on. Call it once, before the native window that the
        window keeps is made: the framework reads the rate as it makes one. */
    static WindowRepaints& attachTo (juce::Component& window);

    /** Whether its timer runs: something was asked to be repainted within the last frames. */
    [[nodiscard]] bool isPainting() const   { return isTimerRunning(); }

    /** How many frames it has painted since it was attached. */
    [[nodiscard]] int getFramesPainted() const noexcept   { return framesPainted; }

    void paint (juce::Graphics&) override;
    bool invalidateAll() override;
    bool invalidate (const juce::Rectangle<int>&) override;
    void releaseResources() override {}

    ~WindowRepaints() override;

private:
    WindowRepaints (juce::Component& windowToPaint, int rateHz);

    /** Tells the framework the resting rate for every display. */
    static void slowFrameworkTimer();

    void repaintAsked();
    void timerCallback() override;

    /** The framework's own frame, before it paints: painted here, and sent. */
    void onVBlank() override;

    /** Paints what is due and sends it to the display at once. */
    void paintPending();

    /** Listens to the frames of the window's native window; a new one (the window makes one
        as it shows, and again for the native title bar) asks for a repaint of the whole. */
    void followPeer();

    juce::Component& window;
    juce::ComponentPeer* listenedPeer = nullptr;
    const int paintingRateHz;
    int framesSinceAsked = 0;
    int framesPainted = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WindowRepaints)
};
