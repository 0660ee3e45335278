#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/** While it exists, the computer is kept from sleeping, idling into sleep, shutting down and
    acting on the lid switch, so that an update is never cut off halfway through the
    compressor's flash. Whoever writes a device holds one from the first write to the end.

    Linux: a logind inhibitor lock ("block" mode), held as the file descriptor logind hands
    out; the system drops it by itself when the process ends, however it ends.
    Windows: a system-required power request, which keeps the system from idling into sleep.
    A sleep or lid close the user asks for goes ahead all the same; a shutdown or log-off is
    held off only by a window that declines it (the framework's window declines it when the
    application does not quit on systemRequestedQuit), never by this class.

    Taking the hold never fails the update: where the system cannot give it (no system bus,
    no logind, refused, no answer within a second) the object says why and holds nothing. */
class KeepAwake final
{
public:
    /** why: the reason the system shows, in the program's words. Takes the hold at once. */
    explicit KeepAwake (const juce::String& why);
    ~KeepAwake();   // releases it

    KeepAwake (const KeepAwake&) = delete;
    KeepAwake& operator= (const KeepAwake&) = delete;

    [[nodiscard]] bool isHeld() const noexcept;

    /** Why it is not held (empty when it is): for one line on stderr. */
    [[nodiscard]] const juce::String& getProblem() const noexcept;

    /** The reason both faces give. */
    static juce::String updateReason();

private:
    struct Hold;   // the system's lock; each system's source file defines it
    std::unique_ptr<Hold> hold;
    juce::String problem;
};
