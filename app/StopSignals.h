#pragma once

#include "TextId.h"

#include <juce_core/juce_core.h>

#include <functional>

/** The requests from outside to stop a command-line update: on Linux SIGINT, SIGTERM and
    SIGHUP; on Windows the console's Ctrl-C, Ctrl-Break, its window closed, a log-off and a
    shutdown. None of them ends the process: the update loop asks for them between its
    passes, stops its updates in order and writes their records. SIGPIPE is ignored while
    one exists, so that output nobody reads never ends a device write.

    On Linux the three signals are blocked in every thread and taken from the process's
    pending set by pendingStops(), so no handler runs in the middle of a device read: the
    framework's and the updates' threads inherit the block, so make one before the framework
    starts its threads. On Windows the console ends the process when a close, log-off or
    shutdown handler returns; the handler waits for finished() (a few seconds at most, what
    Windows allows) so that the records are written first.

    One at a time; make and use it on the main thread.
*/
class StopSignals final
{
public:
    StopSignals();
    ~StopSignals();

    /** Takes the stop requests that came since the last call; returns how many. */
    [[nodiscard]] int takeRequests();

    /** takeRequests(), waiting at most timeoutMs for one to come when none has: for a loop
        with nothing else to do, which then wakes only for a request or its next look. On
        Windows it also returns when a window message arrives, for the caller to dispatch. */
    [[nodiscard]] int waitForRequests (int timeoutMs);

    /** The text that names the latest request taken, such as "SIGINT" or "Ctrl-C";
        stopRequestSignal before one. */
    [[nodiscard]] TextId lastRequest() const noexcept   { return lastName; }

    /** The update has ended and its records are written: a Windows handler that waits may let
        the process end. */
    void finished();

    /** Windows: called on the main thread when the user ends the session (log-off, shutdown)
        while the program holds it off, before Windows ends the process: stopNow must stop
        the updates and write their records before it returns. Nothing on Linux. */
    void onSessionEnding (std::function<void()> stopNow);

private:
    TextId lastName = TextId::stopRequestSignal;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StopSignals)
};
