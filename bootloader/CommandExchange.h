#pragma once

#include "BootCommand.h"
#include "DeviceLink.h"
#include "FrameCodec.h"
#include "ProgramMessageBuilder.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

/** The protocol half of a firmware update: prepares the bootloader's commands, sends and
    resends them, assembles the replies and acts on them. From a good device check it goes on
    to erase, then programs the image two records per command (one where a pair would not fit
    a report) until the image ends.

    A reply counts only for the command out now, and the next command waits until the device
    can be taken to be done with every write of the current one (see handleReply).

    The bootloader thread calls receiveStep and then transmitStep once per pass, and waits for
    the device inside receiveStep while a command is out. sendCommand
    may also be called from the message thread, which collects the results with the take...
    calls. A device that stops answering shows up as a status text, a wrong device as
    takeWrongDevice(), the end of the image as takeProgrammingDone(), and whether the closing
    command reached the device as takeFinishWrite(). isStopped() tells whether the update has
    stopped (no answer, the device gone, the closing command not written) and
    takeWriteRefused() whether the device refused the very first write.
*/
class CommandExchange final
{
public:
    /** What became of the write of the closing command. */
    enum class FinishWrite { notYet, written, failed };

    /** The image must stay alive and unchanged for the life of the exchange. */
    CommandExchange (const void* imageData, std::size_t imageSize);

    /** Prepares a command and arms its transmissions (made by transmitStep); it replaces the
        command out now. finish is always sent once, whatever tries and delayMs say. Returns
        false, leaving the current command as it was, when the command cannot be built: a
        value outside BootCommand, no image to rewind ("Error in resetting the file pointer"), a line that
        is not a record or a record too long for one report ("Not a valid hex file.") or no
        line left. Any thread. */
    [[nodiscard]] bool sendCommand (BootCommand command, std::uint16_t tries, std::uint16_t delayMs);

    /** Replaces the status text; the message thread picks it up with takeStatusText. */
    void setStatusText (const juce::String& text);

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

    /** True from the moment the update stops (a command unanswered after its last write's
        full retry delay, reads and writes failing for goneAfterMs as for a removed device, a
        next command that cannot be prepared, or the closing command not written) until a late
        reply moves it on again. Each try's retry delay runs from when its write returned.
        Any thread. */
    [[nodiscard]] bool isStopped() const noexcept  { return stopped.load(); }

    /** Stops the update from outside, as for a device that stopped answering: nothing more
        is sent and the no-response text is set. Any thread. */
    void giveUp();

    /** Whether the device refused the first write ever made to it: the write was reported as
        failed and the device did not answer it within its retry delay, so it was opened but
        cannot be written to (on Windows, a handle opened without write access). The update
        stops there; detail is what the device layer said. Clears it. Any thread. */
    bool takeWriteRefused (std::string& detail);

    /** How long reads and writes must keep failing before the device counts as gone. */
    static constexpr std::uint32_t goneAfterMs = 1000;

    /** The status text of an update that stopped because the device stopped answering. */
    static constexpr const char* noResponseText = "There was no response from device";

    /** The status texts of an update that stopped because its next command could not be
        prepared from the image. */
    static constexpr const char* rewindFailedText = "Error in resetting the file pointer";
    static constexpr const char* badImageText = "Not a valid hex file.";

    /** Hand-over to the message thread: each returns whether something new was there since
        the last call, and clears it. */
    bool takeStatusText (juce::String& text);
    bool takeProgress (double& fraction);
    bool takeWrongDevice() noexcept       { return wrongDevice.exchange (false); }
    bool takeProgrammingDone() noexcept   { return programmingDone.exchange (false); }

    /** Whether the closing command has been written since the last call, and with what
        result; notYet until the bootloader thread has made the write. A failed write also
        sets the no-response text. */
    FinishWrite takeFinishWrite() noexcept { return finishWrite.exchange (FinishWrite::notYet); }

    /** True while nothing is armed, no reply is awaited and no command waits to go: only
        sendCommand, or a late reply, can move the exchange on. Any thread. */
    [[nodiscard]] bool isIdle() const;

    /** The code of the command armed last, and how many of its writes are still to come:
        for tests and diagnostics. */
    std::uint8_t getCommand() const;
    std::uint16_t getTriesLeft() const;

    /** Figures of the whole update so far, for its record. Writes of commands, first ones and
        resends alike (failed ones included); the resends alone; the code of the last command
        the device answered (0 before any). Any thread. */
    [[nodiscard]] std::uint32_t getCommandsSent() const noexcept    { return commandsSent.load(); }
    [[nodiscard]] std::uint32_t getResends() const noexcept         { return resends.load(); }
    [[nodiscard]] std::uint8_t getLastAnswered() const noexcept     { return lastAnswered.load(); }

    /** The status text set last, whether or not it has been taken. Any thread. */
    [[nodiscard]] juce::String getLastStatusText();

private:
    enum class Preparation { armed, endOfImage, refused };

    /** A command ready to go: its framed message and its retry schedule. */
    struct Prepared
    {
        std::uint8_t code = 0;
        std::array<std::uint8_t, maxFrameLength> frame {};
        std::uint16_t frameLength = 0;
        std::uint16_t tries = 0;
        std::uint16_t delayMs = 0;
    };

    /** What follows once the answered command is settled. */
    enum class NextStep { none, command, programmingDone };

    Preparation prepare (BootCommand command, std::uint16_t tries, std::uint16_t delayMs,
                         bool fromFirstLine, Prepared& into);
    void prepareNext (BootCommand command, std::uint16_t tries, std::uint16_t delayMs, bool fromFirstLine);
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
    void stopUpdate();
    void stopLocked();
    void handleReply (const std::uint8_t* reply, std::size_t length, std::uint32_t now);
    void publishProgress (double fraction);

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
    Prepared next;
    NextStep nextStep = NextStep::none;
    ProgramMessageBuilder builder;
    std::array<std::uint8_t, messageBufferSize> message {};

    // Bootloader thread only.
    BootFrameDecoder decoder;
    bool failing = false;               // reads and writes have failed since failingSince
    std::uint32_t failingSince = 0;
    bool goneShown = false;             // the device counted as gone; cleared when it answers

    // Results, handed to the message thread.
    std::mutex statusLock;
    juce::String statusText;
    bool statusChanged = false;
    double progress = 0.0;
    bool progressChanged = false;
    std::atomic<bool> wrongDevice { false };
    std::atomic<bool> programmingDone { false };
    std::atomic<FinishWrite> finishWrite { FinishWrite::notYet };
    std::atomic<bool> stopped { false };
    std::atomic<bool> writeRefused { false };
    std::atomic<std::uint32_t> commandsSent { 0 };
    std::atomic<std::uint32_t> resends { 0 };
    std::atomic<std::uint8_t> lastAnswered { 0 };
    std::string refusalDetail;          // written before writeRefused is set

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CommandExchange)
};
