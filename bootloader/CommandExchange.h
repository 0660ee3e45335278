#pragma once

#include "BootCommand.h"
#include "DeviceLink.h"
#include "ExchangeResults.h"
#include "FrameCodec.h"
#include "ProgramMessageBuilder.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

/** The protocol half of a firmware update: prepares the bootloader's commands, sends and
    resends them, assembles the replies and acts on them. From a good device check it goes on
    to erase, then programs the image two records per command (one where a pair would not fit
    a report) until the image ends.

    A reply counts only for the command out now, and the next command waits until the device
    can be taken to be done with every write of the current one (see handleReply).

    The bootloader thread calls receiveStep and then transmitStep once per pass, and waits for
    the device inside receiveStep while a command is out. sendCommand may also be called from
    the message thread. Whatever the exchange comes to (its status text, the progress, a wrong
    device, a stop and why, the end of the image, the closing command's write) the message
    thread reads as one UpdateSnapshot (getSnapshot).
*/
class CommandExchange final
{
public:
    /** The image must stay alive and unchanged for the life of the exchange. */
    CommandExchange (const void* imageData, std::size_t imageSize);

    /** Prepares a command and arms its transmissions (made by transmitStep) on its retry
        schedule (scheduleOf); it replaces the command out now. Returns false, leaving the
        current command as it was, when the command cannot be built: a value outside
        BootCommand, no image to rewind, a line that is not a record or a record too long for
        one report (each of the last two with its status text) or no line left. Any thread. */
    [[nodiscard]] bool sendCommand (BootCommand command);

    /** Replaces the status text. Any thread. */
    void setStatusText (TextId text)                 { results.setStatusText (text); }

    /** Sets the phase's status text, beginning the phase the first time. Any thread. */
    void beginPhase (UpdateSnapshot::Phase phase)    { results.beginPhase (phase); }

    /** Reads what the device sent and acts on a completed reply, or reports a command whose
        tries ran out. With maxWaitMs above 0 it waits for the device's next report, at most
        that long and never past the moment transmitStep has something to do (a resend, a
        command whose tries ran out, the next command once the current one is settled), so
        that a reply is acted on the moment it arrives. Part of a frame is followed by a
        further read at once, within the same wait. Returns false when the device could not
        be read; the read then returned at once, without waiting. Bootloader thread only. */
    bool receiveStep (DeviceLink& link, int maxWaitMs = 0);

    /** Lets the next command go once the current one is settled, then sends the armed
        command or resends it once its retry delay has passed. The write is made outside the
        lock. Bootloader thread only. */
    void transmitStep (DeviceLink& link);

    /** Stops the update from outside, as for a device that stopped answering: nothing more
        is sent and the no-response text is set. Returns the snapshot that says so. Any
        thread. */
    UpdateSnapshot giveUp();

    /** What the update has come to. The outcome is stopped from the moment the update stops
        (a command unanswered after its last write's full retry delay, reads and writes
        failing for goneAfterMs as for a removed device, a next command that cannot be
        prepared) until a late reply moves it on again; writeRefused when the first write ever
        made was reported as failed and not answered within its retry delay (the device was
        opened but cannot be written to: on Windows, a handle opened without write access).
        Each try's retry delay runs from when its write returned. Any thread. */
    [[nodiscard]] UpdateSnapshot getSnapshot() const   { return results.getSnapshot(); }

    /** Rises whenever the outcome is set: the session's thread watches it to hand an outcome
        over at once. Any thread. */
    [[nodiscard]] std::uint32_t getOutcomeSerial() const   { return results.getOutcomeSerial(); }

    /** How long reads and writes must keep failing before the device counts as gone. */
    static constexpr std::uint32_t goneAfterMs = 1000;

    /** True while nothing is armed, no reply is awaited and no command waits to go: only
        sendCommand, or a late reply, can move the exchange on. Any thread. */
    [[nodiscard]] bool isIdle() const;

    /** The code of the command armed last, and how many of its writes are still to come:
        for tests and diagnostics. */
    std::uint8_t getCommand() const;
    std::uint16_t getTriesLeft() const;

private:
    enum class Preparation { armed, endOfImage, refused, rewindFailed, badImage };

    /** A command ready to go: its framed message and its retry schedule. */
    struct Prepared
    {
        std::uint8_t code = 0;
        std::array<std::uint8_t, maxFrameLength> frame {};
        std::uint16_t frameLength = 0;
        RetrySchedule schedule;
    };

    /** What follows once the answered command is settled. */
    enum class NextStep { none, command, programmingDone };

    Preparation prepare (BootCommand command, bool fromFirstLine, Prepared& into);
    void prepareNext (BootCommand command, bool fromFirstLine);
    void arm (const Prepared& command);
    void releaseIfSettled (std::uint32_t now);
    [[nodiscard]] bool retryDelayPassed (std::uint32_t now) const noexcept;
    [[nodiscard]] bool writeDue (std::uint32_t now) const noexcept;
    [[nodiscard]] std::uint32_t msUntilDue (std::uint32_t now) const noexcept;
    [[nodiscard]] bool idleLocked() const noexcept;

    /** What one read gave: the read's result, and whether it completed a frame. */
    struct Reading
    {
        int result = 0;
        bool frameEnded = false;
    };

    Reading takeReport (DeviceLink& link, int waitMs);
    void drainBeforeWrite (DeviceLink& link, bool firstWrite);
    void noteInputOutput (bool succeeded, std::uint32_t now);
    void disarmLocked();
    void handleReply (const std::uint8_t* reply, std::size_t length, std::uint32_t now);

    // Command state, guarded by commandLock.
    mutable std::mutex commandLock;
    Prepared current;
    std::uint16_t triesLeft = 0;
    bool sentOnce = false;         // written at least once, waiting for a reply or a resend
    std::uint32_t deadline = 0;    // the last write's time plus the retry delay
    std::uint32_t firstWriteAt = 0;
    std::uint32_t answerTimeMs = 0;     // from the first write to the first reply
    std::uint32_t settleDeadline = 0;   // until then a further reply may still come
    std::uint32_t writes = 0;      // writes of the current command
    std::uint32_t replies = 0;     // replies with its code since it was armed
    bool answered = false;         // its first reply has come and been acted on
    bool noResponse = false;       // its tries ran out; the text is still to be shown
    bool failureShown = false;     // the no-response text stands for the current command
    bool anyWriteMade = false;     // a write to the device has succeeded, or was answered
    bool refusalPending = false;   // the first write failed; refused unless it is answered
    std::uint32_t writeSerial = 0;      // counts writes, so that one outside the lock is known
    std::uint32_t writtenCommand = 0;   // the serial of the last write of the current command
    std::string refusalDetail;          // what the device layer said of the first write
    Prepared next;
    NextStep nextStep = NextStep::none;
    ProgramMessageBuilder builder;
    std::array<std::uint8_t, messageBufferSize> message {};

    // Bootloader thread only.
    BootFrameDecoder decoder;
    bool failing = false;               // reads and writes have failed since failingSince
    std::uint32_t failingSince = 0;
    bool goneShown = false;             // the device counted as gone; cleared when it answers

    // Taken after commandLock where both are held.
    ExchangeResults results;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CommandExchange)
};
