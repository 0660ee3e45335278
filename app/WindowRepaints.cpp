// The display connection is kept moving (below) through the framework's own X11 functions,
// which this declares.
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

    /** Sends the display what the connection has buffered, and has the framework read the
        events that the connection has already taken in. */
    void keepDisplayConnectionMoving (juce::ComponentPeer& peer)
    {
       #if JUCE_LINUX
        auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
        auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;

        if (display == nullptr)
            return;

        auto* x11 = juce::X11Symbols::getInstance();
        const juce::XWindowSystemUtilities::ScopedXLock lock;

        // The framework reads events only when the connection's socket has something to read.
        // An event that came in while it waited for a reply (a look at where the pointer is)
        // is already out of the socket, and would wait for the next event from the display:
        // the pointer leaving the window after a click would be missed, and the button
        // shown next drawn as if the pointer were over it. An event sent to the window itself
        // comes back through the socket, and the framework then reads all of them.
        if (x11->xEventsQueued (display, QueuedAlready) > 0)
        {
            static const auto wakeAtom = x11->xInternAtom (display, "CORVELLA_READ_EVENTS", False);

            XEvent wake {};
            wake.xclient.type = ClientMessage;
            wake.xclient.window = (::Window) (juce::pointer_sized_uint) peer.getNativeHandle();
            wake.xclient.message_type = wakeAtom;
            wake.xclient.format = 32;
            x11->xSendEvent (display, wake.xclient.window, False, NoEventMask, &wake);
        }

        x11->xFlush (display);
       #else
        juce::ignoreUnused (peer);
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
        keepDisplayConnectionMoving (*peer);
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
