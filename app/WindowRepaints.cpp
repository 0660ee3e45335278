// The display connection is sent what it has buffered (below) through the framework's own
// X11 functions, which this declares.
#ifdef __linux__
 #define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#endif

#include "WindowRepaints.h"

namespace
{
    // The framework's own choice where a display names no rate.
    constexpr int unnamedDisplayRateHz = 100;

    int displayRateHz()
    {
        const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
        const auto rate = display != nullptr ? juce::roundToInt (display->verticalFrequencyHz.value_or (0.0)) : 0;

        // A display already told the resting rate has had its own rate taken already.
        return rate > WindowRepaints::restingRateHz ? rate : unnamedDisplayRateHz;
    }

    void sendBufferedToDisplay()
    {
       #if JUCE_LINUX
        if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
        {
            if (auto* display = windowSystem->getDisplay())
            {
                juce::XWindowSystemUtilities::ScopedXLock lock;
                juce::X11Symbols::getInstance()->xFlush (display);
            }
        }
       #endif
    }
}

WindowRepaints& WindowRepaints::attachTo (juce::Component& window)
{
    auto repaints = std::unique_ptr<WindowRepaints> (new WindowRepaints (window, displayRateHz()));
    auto& attached = *repaints;
    window.setCachedComponentImage (repaints.release());
    return attached;
}

WindowRepaints::WindowRepaints (juce::Component& windowToPaint, int rateHz)
    : window (windowToPaint),
      paintingRateHz (rateHz)
{
    slowFrameworkTimer();
}

WindowRepaints::~WindowRepaints()
{
    // The window's native window is normally gone by now, and its listeners with it.
    if (juce::ComponentPeer::isValidPeer (listenedPeer))
        listenedPeer->removeVBlankListener (this);
}

void WindowRepaints::slowFrameworkTimer()
{
    // The displays are the desktop's own, handed out read-only; only their rate changes,
    // which nothing but the framework's painting timer reads. A change of the displays
    // (a screen added, another scale) reads them afresh: the next repaint tells it again.
    auto& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());

    for (auto& display : displays.displays)
        display.verticalFrequencyHz = restingRateHz;
}

// The window is painted by its native window, never by a parent, so this is not called; were
// it, the window would paint as it does without a cached image.
void WindowRepaints::paint (juce::Graphics& g)
{
    window.paintEntireComponent (g, false);
}

bool WindowRepaints::invalidateAll()
{
    repaintAsked();
    return true;
}

bool WindowRepaints::invalidate (const juce::Rectangle<int>&)
{
    repaintAsked();
    return true;
}

void WindowRepaints::repaintAsked()
{
    framesSinceAsked = 0;
    followPeer();

    if (! isTimerRunning())
    {
        slowFrameworkTimer();
        startTimerHz (paintingRateHz);
    }
}

void WindowRepaints::followPeer()
{
    auto* peer = window.getPeer();

    if (peer == listenedPeer)
        return;

    if (juce::ComponentPeer::isValidPeer (listenedPeer))
        listenedPeer->removeVBlankListener (this);

    listenedPeer = peer;

    if (peer != nullptr)
        peer->addVBlankListener (this);
}

void WindowRepaints::paintPending()
{
    if (auto* peer = window.getPeer())
    {
        peer->performAnyPendingRepaintsNow();
        sendBufferedToDisplay();
    }
}

void WindowRepaints::onVBlank()
{
    paintPending();
}

void WindowRepaints::timerCallback()
{
    paintPending();
    ++framesPainted;

    if (++framesSinceAsked >= lingerFrames)
        stopTimer();
}
