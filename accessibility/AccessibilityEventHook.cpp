/*
 * Keeps the one listener in a function-local static, built on first use, so that tell() finds an
 * empty function, not an unbuilt one, before any setListener().
 */
#include "AccessibilityEventHook.h"

namespace
{
    AccessibilityEventHook::Listener& listener()
    {
        static AccessibilityEventHook::Listener theListener;
        return theListener;
    }
}

void AccessibilityEventHook::tell (juce::Component& changed, juce::AccessibilityEvent event)
{
    if (auto& current = listener(); current != nullptr)
        current (changed, event);
}

void AccessibilityEventHook::setListener (Listener newListener)
{
    listener() = std::move (newListener);
}
