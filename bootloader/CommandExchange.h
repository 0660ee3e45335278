#pragma once

#include "DeviceLink.h"
#include "FirmwareImageReader.h"
#include "FrameCodec.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

/** Command codes of the bootloader; a reply starts with the code of the command it answers. */
enum BootCommand : std::uint8_t
{
    checkDevice = 1,
    erase       = 2,
    program     = 3,
    finish      = 5
};

/** The protocol half of a firmware update: prepares the bootloader's commands, sends and
    resends them, assembles the replies and acts on them. From a good device check it goes on
    to erase, then programs the image two records per command until the image ends.

    The bootloader thread calls receiveStep and then transmitStep once per pass. sendCommand
    may also be called from the message thread, which collects the results with the take...
    calls. A device that stops answering shows up as a status text, a wrong device as
    takeWrongDevice(), the end of the image as takeProgrammingDone().
*/
class CommandExchange final
{
public:
    /** The image must stay alive and unchanged for the life of the exchange. */
    CommandExchange (const void* imageData, std::size_t imageSize);

    /** Prepares a command and arms its transmissions (made by transmitStep). finish is always
        sent once, whatever tries and delayMs say. Returns false, leaving the current command
        as it was, when the command cannot be built: an unknown code, no image to rewind
        ("Error in resetting the file pointer"), a line that is not a record or a message that
        does not fit one report ("Not a valid hex file.") or no line left. Any thread. */
    [[nodiscard]] bool sendCommand (std::uint8_t code, std::uint16_t tries, std::uint16_t delayMs);

    /** Replaces the status text; the message thread picks it up with takeStatusText. */
    void setStatusText (const juce::String& text);

    /** Reads what the device sent and acts on a completed reply, or reports a command whose
        tries ran out. Bootloader thread only. */
    void receiveStep (DeviceLink& link);

    /** Sends the armed command, or resends it once its retry delay has passed. The write is
        made outside the lock. Bootloader thread only. */
    void transmitStep (DeviceLink& link);

    /** Hand-over to the message thread: each returns whether something new was there since
        the last call, and clears it. */
    bool takeStatusText (juce::String& text);
    bool takeProgress (double& fraction);
    bool takeWrongDevice() noexcept       { return wrongDevice.exchange (false); }
    bool takeProgrammingDone() noexcept   { return programmingDone.exchange (false); }

    /** True while nothing is armed and no reply is awaited: only sendCommand, or a reply the
        device sends unasked, can move the exchange on. Any thread. */
    [[nodiscard]] bool isIdle() const;

    /** The code of the command armed last, and how many of its writes are still to come:
        for tests and diagnostics. */
    std::uint8_t getCommand() const;
    std::uint16_t getTriesLeft() const;

private:
    enum class Preparation { armed, endOfImage, refused };

    Preparation prepareCommand (std::uint8_t code, std::uint16_t tries, std::uint16_t delayMs);
    Preparation buildProgramMessage (std::size_t& length);
    void handleReply();
    void publishProgress (double fraction);

    // Command state, guarded by commandLock.
    mutable std::mutex commandLock;
    std::uint16_t txLength = 0;
    std::uint8_t command = 0;
    std::uint16_t tries = 0;
    std::uint16_t triesLeft = 0;
    std::uint16_t retryDelayMs = 0;
    std::array<std::uint8_t, messageBufferSize> txBuffer {};
    int txState = 0;               // 0: not sent yet, 1: sent, waiting for a reply or a resend
    bool noResponse = false;
    bool rewindImage = true;
    FirmwareImageReader reader;
    std::array<std::uint8_t, messageBufferSize> message {};
    std::uint32_t deadline = 0;

    // Bootloader thread only.
    BootFrameDecoder decoder;

    // Results, handed to the message thread.
    std::mutex statusLock;
    juce::String statusText;
    bool statusChanged = false;
    double progress = 0.0;
    bool progressChanged = false;
    std::atomic<bool> wrongDevice { false };
    std::atomic<bool> programmingDone { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CommandExchange)
};
