#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The one call through which the screen tells a bridge of ours what changed in what it
    shows to screen readers, beside what it tells the framework (whose Linux backend does
    nothing with it). The screen knows nothing of the bridge behind it: with no listener set,
    as on Windows or with no screen reader's bus, a call costs a test of an empty function.

    Everything here runs on the message thread.
*/
namespace AccessibilityEventHook
{
    using Listener = std::function<void (juce::Component& changed, juce::AccessibilityEvent event)>;

    /** Passes the event on to the listener, if there is one. */
    void tell (juce::Component& changed, juce::AccessibilityEvent event);

    /** Sets the one listener (nullptr: none). */
    void setListener (Listener newListener);
}
