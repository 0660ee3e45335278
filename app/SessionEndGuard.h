#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

struct SessionEndHook;

/** On Windows, what a log-off or shutdown does to the program's main window while an update
    erases or writes the device. While held, the window carries a shutdown block reason (the
    text sessionEndReason), which Windows shows beside the program's name when it asks whether to end the session anyway
    (the refusal itself is the framework's answer to WM_QUERYENDSESSION: it asks the
    application to quit, which then declines). A session that ends all the same
    (WM_ENDSESSION with TRUE) calls sessionEnding before the window answers, since the
    process may be ended at any moment after that.

    It follows the window onto every native window the framework makes for it. Elsewhere it
    does nothing. Message thread only.
*/
class SessionEndGuard final : private juce::ComponentMovementWatcher
{
public:
    SessionEndGuard (juce::Component& mainWindow, std::function<void()> sessionEnding);
    ~SessionEndGuard() override;

    /** Holds the end of the session (with the reason) or lets it go. */
    void setHeld (bool shouldHold);

private:
    using juce::ComponentMovementWatcher::componentMovedOrResized;
    using juce::ComponentMovementWatcher::componentVisibilityChanged;

    void componentMovedOrResized (bool, bool) override {}
    void componentPeerChanged() override;
    void componentVisibilityChanged() override {}

    juce::Component& window;
    std::unique_ptr<SessionEndHook> hook;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SessionEndGuard)
};
