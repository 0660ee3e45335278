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

    if (! isTimerRunning())
    {
        slowFrameworkTimer();
        startTimerHz (paintingRateHz);
    }
}

void WindowRepaints::timerCallback()
{
    if (auto* peer = window.getPeer())
        peer->performAnyPendingRepaintsNow();

    ++framesPainted;

    if (++framesSinceAsked >= lingerFrames)
        stopTimer();
}
