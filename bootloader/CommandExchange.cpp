#include "CommandExchange.h"

#include <algorithm>

namespace
{
    constexpr std::uint16_t eraseTries = 3;
    constexpr std::uint16_t eraseDelayMs = 5000;
    constexpr std::uint16_t programTries = 3;
    constexpr std::uint16_t programDelayMs = 5000;
    constexpr std::uint16_t finishTries = 1;
    constexpr std::uint16_t finishDelayMs = 10;

    // A read asks for less than its buffer holds, so a report can never overrun it.
    constexpr std::size_t readBufferSize = 256;
    constexpr std::size_t readLength = 245;

    const char* const noResponseText = "There was no response from device";
    const char* const rewindFailedText = "Error in resetting the file pointer";
    const char* const badImageText = "Not a valid hex file.";
}

CommandExchange::CommandExchange (const void* imageData, std::size_t imageSize)
    : reader (imageData, imageSize)
{
}

bool CommandExchange::sendCommand (std::uint8_t code, std::uint16_t newTries, std::uint16_t delayMs)
{
    const std::lock_guard<std::mutex> lock (commandLock);
    return prepareCommand (code, newTries, delayMs) == Preparation::armed;
}

// Called with commandLock held. Nothing of the current command changes unless the new one
// is armed, so a refused command can never leave a half-built frame to be resent.
CommandExchange::Preparation CommandExchange::prepareCommand (std::uint8_t code, std::uint16_t newTries,
                                                              std::uint16_t delayMs)
{
    message[0] = code;
    std::size_t length = 1;

    switch (code)
    {
        case checkDevice:
        case erase:
            break;

        case finish:
            // finish closes the update and is not waited for: one write is all it gets.
            newTries = finishTries;
            delayMs = finishDelayMs;
            break;

        case program:
        {
            const auto built = buildProgramMessage (length);

            if (built != Preparation::armed)
                return built;

            break;
        }

        default:
            return Preparation::refused;
    }

    const auto frameLength = encodeFrame (message.data(), length, txBuffer.data(), txBuffer.size());

    if (frameLength == 0)
    {
        if (code == program)
            setStatusText (badImageText);

        return Preparation::refused;
    }

    command = code;
    txLength = static_cast<std::uint16_t> (frameLength);
    tries = newTries;
    triesLeft = newTries;
    retryDelayMs = delayMs;
    return Preparation::armed;
}

// Called with commandLock held. A line that is not a record stops programming with a
// status text rather than being skipped: a device left with part of its firmware must not
// be reported as up to date.
CommandExchange::Preparation CommandExchange::buildProgramMessage (std::size_t& length)
{
    if (rewindImage && ! reader.rewind())
    {
        setStatusText (rewindFailedText);
        return Preparation::refused;
    }

    const auto room = maxMessageLength - 1;
    const auto first = reader.readRecord (message.data() + 1, room);

    if (first == 0)
    {
        if (reader.atEnd())
            return Preparation::endOfImage;

        setStatusText (badImageText);
        return Preparation::refused;
    }

    const auto second = reader.readRecord (message.data() + 1 + first, room - first);

    // No second record is fine only when the first was the image's last line.
    if (second == 0 && ! reader.atEnd())
    {
        setStatusText (badImageText);
        return Preparation::refused;
    }

    length = 1 + static_cast<std::size_t> (first) + second;
    return Preparation::armed;
}

void CommandExchange::setStatusText (const juce::String& text)
{
    const std::lock_guard<std::mutex> lock (statusLock);
    statusText = text;
    statusChanged = true;
}

bool CommandExchange::takeStatusText (juce::String& text)
{
    const std::lock_guard<std::mutex> lock (statusLock);

    if (! statusChanged)
        return false;

    text = statusText;
    statusChanged = false;
    return true;
}

void CommandExchange::publishProgress (double fraction)
{
    const std::lock_guard<std::mutex> lock (statusLock);
    progress = fraction;
    progressChanged = true;
}

bool CommandExchange::takeProgress (double& fraction)
{
    const std::lock_guard<std::mutex> lock (statusLock);

    if (! progressChanged)
        return false;

    fraction = progress;
    progressChanged = false;
    return true;
}

bool CommandExchange::isIdle() const
{
    const std::lock_guard<std::mutex> lock (commandLock);
    return txState == 0 && triesLeft == 0 && ! noResponse;
}

std::uint8_t CommandExchange::getCommand() const
{
    const std::lock_guard<std::mutex> lock (commandLock);
    return command;
}

std::uint16_t CommandExchange::getTriesLeft() const
{
    const std::lock_guard<std::mutex> lock (commandLock);
    return triesLeft;
}

void CommandExchange::transmitStep (DeviceLink& link)
{
    std::array<std::uint8_t, maxFrameLength> frame {};
    std::size_t frameLength = 0;
    const auto now = link.nowMs();

    {
        const std::lock_guard<std::mutex> lock (commandLock);

        const auto takeFrame = [&]
        {
            frameLength = std::min<std::size_t> (txLength, frame.size());
            std::copy_n (txBuffer.begin(), frameLength, frame.begin());
            --triesLeft;
            deadline = now + retryDelayMs;
        };

        if (txState == 0)
        {
            if (triesLeft != 0)
            {
                takeFrame();
                txState = 1;
            }
        }
        else if (triesLeft != 0)
        {
            // Wrap-safe "deadline earlier than now": the counter wraps every 49.7 days.
            if (static_cast<std::int32_t> (now - deadline) > 0)
                takeFrame();
        }
        else
        {
            // The pass after the last write: no reply came in time.
            noResponse = true;
            txState = 0;
        }
    }

    // Outside the lock, so the message thread never waits for a device write. A failed write
    // is not looked at: the retry timing goes on as if it had gone out.
    if (frameLength > 0)
        link.write (frame.data(), frameLength);
}

void CommandExchange::receiveStep (DeviceLink& link)
{
    std::array<std::uint8_t, readBufferSize> buffer {};
    const auto result = link.read (buffer.data(), readLength);

    // A failed read (-1) becomes 65535 here, which the decoder ignores like any oversized chunk.
    const auto count = static_cast<std::uint16_t> (result);

    if (count != 0)
        decoder.feed (buffer.data(), count);

    if (decoder.frameComplete)
    {
        {
            const std::lock_guard<std::mutex> lock (commandLock);
            txState = 0;
            triesLeft = 0;
        }

        decoder.frameComplete = false;
        handleReply();
        return;
    }

    bool failed = false;
    std::uint8_t failedCommand = 0;

    {
        const std::lock_guard<std::mutex> lock (commandLock);
        failed = noResponse;
        failedCommand = command;
        noResponse = false;
    }

    // finish is not waited for, so its silence is no failure worth showing.
    if (failed && failedCommand != finish)
        setStatusText (noResponseText);
}

// Acts on the reply code alone; the reply need not answer the command last sent.
void CommandExchange::handleReply()
{
    const auto& reply = decoder.rxData;
    const std::lock_guard<std::mutex> lock (commandLock);

    switch (reply[0])
    {
        case checkDevice:
            if (reply[1] == 4 && reply[2] == 1)
            {
                reader.openImage();
                setStatusText ("Erasing...");
                prepareCommand (erase, eraseTries, eraseDelayMs);
            }
            else
            {
                wrongDevice = true;
            }
            break;

        case erase:
            setStatusText ("Programming...");
            prepareCommand (program, programTries, programDelayMs);
            break;

        case program:
            if (reader.totalLines() > 0)
                publishProgress (static_cast<double> (reader.linesRead()) / reader.totalLines());

            rewindImage = false;

            if (prepareCommand (program, tries, retryDelayMs) == Preparation::endOfImage)
                programmingDone = true;

            rewindImage = true;
            break;

        default:
            break;
    }
}
