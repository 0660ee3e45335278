#include "CommandExchange.h"

#include <algorithm>
#include <limits>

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

    // Reads in a row within one step, of a drain or of a frame that comes in pieces: a device
    // that never stops sending cannot hold the thread.
    constexpr int maxReportsInARow = 64;

    const char* const erasingText = "Erasing...";
    const char* const programmingText = "Programming...";
}

CommandExchange::CommandExchange (const void* imageData, std::size_t imageSize)
    : builder (imageData, imageSize)
{
}

bool CommandExchange::sendCommand (BootCommand command, std::uint16_t newTries, std::uint16_t delayMs)
{
    const std::lock_guard<std::mutex> lock (commandLock);
    Prepared prepared;

    if (prepare (command, newTries, delayMs, true, prepared) != Preparation::armed)
        return false;

    arm (prepared);
    return true;
}

// Called with commandLock held. Only `into` and the image position change, so a refused
// command can never leave a half-built frame to be sent.
CommandExchange::Preparation CommandExchange::prepare (BootCommand command, std::uint16_t newTries,
                                                       std::uint16_t delayMs, bool fromFirstLine,
                                                       Prepared& into)
{
    message[0] = codeOf (command);
    std::size_t length = 1;

    switch (command)
    {
        case BootCommand::checkDevice:
        case BootCommand::erase:
            break;

        case BootCommand::finish:
            // finish closes the update and is not waited for: one write is all it gets.
            newTries = finishTries;
            delayMs = finishDelayMs;
            break;

        case BootCommand::program:
        {
            if (fromFirstLine && ! builder.rewind())
            {
                setStatusText (rewindFailedText);
                return Preparation::refused;
            }

            // A line that is not a record stops programming with a status text rather than
            // being skipped: a device left with part of its firmware must not be reported
            // as up to date.
            switch (builder.next (message.data(), message.size(), length))
            {
                case ProgramMessageBuilder::Result::message:     break;
                case ProgramMessageBuilder::Result::endOfImage:  return Preparation::endOfImage;

                case ProgramMessageBuilder::Result::badLine:
                case ProgramMessageBuilder::Result::recordTooLong:
                    setStatusText (badImageText);
                    return Preparation::refused;
            }

            break;
        }

        default:
            return Preparation::refused;
    }

    const auto frameLength = encodeFrame (message.data(), length, into.frame.data(), into.frame.size());

    if (frameLength == 0)
        return Preparation::refused;

    into.code = codeOf (command);
    into.frameLength = static_cast<std::uint16_t> (frameLength);
    into.tries = newTries;
    into.delayMs = delayMs;
    return Preparation::armed;
}

// Called with commandLock held, from a reply: what follows goes out once the answered
// command is settled (releaseIfSettled).
void CommandExchange::prepareNext (BootCommand command, std::uint16_t newTries, std::uint16_t delayMs,
                                   bool fromFirstLine)
{
    switch (prepare (command, newTries, delayMs, fromFirstLine, next))
    {
        case Preparation::armed:       nextStep = NextStep::command; break;
        case Preparation::endOfImage:  nextStep = NextStep::programmingDone; break;
        // The status text says why; a device left with part of its image is stopped, never
        // left waiting without a way on.
        case Preparation::refused:     stopLocked(); break;
    }
}

// Called with commandLock held. A new command starts with a clean count of writes and replies.
void CommandExchange::arm (const Prepared& command)
{
    current = command;
    triesLeft = command.tries;
    sentOnce = false;
    writes = 0;
    replies = 0;
    answered = false;
    noResponse = false;
    failureShown = false;
    nextStep = NextStep::none;
    writtenCommand = 0;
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

juce::String CommandExchange::getLastStatusText()
{
    const std::lock_guard<std::mutex> lock (statusLock);
    return statusText;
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
    return idleLocked();
}

bool CommandExchange::idleLocked() const noexcept
{
    return ! sentOnce && triesLeft == 0 && ! noResponse && nextStep == NextStep::none;
}

std::uint8_t CommandExchange::getCommand() const
{
    const std::lock_guard<std::mutex> lock (commandLock);
    return current.code;
}

std::uint16_t CommandExchange::getTriesLeft() const
{
    const std::lock_guard<std::mutex> lock (commandLock);
    return triesLeft;
}

namespace
{
    // Wrap-safe comparisons: the millisecond counter wraps every 49.7 days.
    bool isAfter (std::uint32_t time, std::uint32_t reference) noexcept
    {
        return static_cast<std::int32_t> (time - reference) > 0;
    }

    std::uint32_t laterOf (std::uint32_t a, std::uint32_t b) noexcept
    {
        return isAfter (a, b) ? a : b;
    }
}

bool CommandExchange::retryDelayPassed (std::uint32_t now) const noexcept
{
    return isAfter (now, deadline);
}

// Called with commandLock held. The answered command is settled when every write of it has
// had its reply, or when no reply has come for as long as the device can take to answer a
// write (settleDeadline, see handleReply).
void CommandExchange::releaseIfSettled (std::uint32_t now)
{
    if (nextStep == NextStep::none || (replies < writes && ! isAfter (now, settleDeadline)))
        return;

    if (nextStep == NextStep::programmingDone)
    {
        nextStep = NextStep::none;
        programmingDone = true;
        return;
    }

    arm (next);
}

// Called with commandLock held: the current command is to be written now, for the first
// time or again after its retry delay.
bool CommandExchange::writeDue (std::uint32_t now) const noexcept
{
    return ! answered && triesLeft != 0 && (! sentOnce || retryDelayPassed (now));
}

// Called with commandLock held: how long until a step has something to do, 0 when it has
// now. A command out waits for its resend or for the failure to be declared (the first
// moment after its retry delay), an answered one for its settling; an exchange with nothing
// going on gives the longest wait, which the caller's limit cuts short.
std::uint32_t CommandExchange::msUntilDue (std::uint32_t now) const noexcept
{
    const auto until = [now] (std::uint32_t time) { return isAfter (time, now) ? time - now : 0u; };

    if (noResponse)
        return 0;

    if (answered)
    {
        if (nextStep == NextStep::none)
            return std::numeric_limits<std::uint32_t>::max();

        return replies < writes ? until (settleDeadline + 1) : 0;
    }

    if (sentOnce)
        return until (deadline + 1);

    return triesLeft != 0 ? 0 : std::numeric_limits<std::uint32_t>::max();
}

void CommandExchange::transmitStep (DeviceLink& link)
{
    bool firstWrite = false;

    {
        const std::lock_guard<std::mutex> lock (commandLock);
        const auto now = link.nowMs();

        if (answered)
            releaseIfSettled (now);

        // The first write was reported as failed and no reply to it came within its retry
        // delay: the device was opened but cannot be written to, and retrying cannot help.
        if (refusalPending && ! answered && retryDelayPassed (now))
        {
            refusalPending = false;
            stopLocked();
            writeRefused = true;
            return;
        }

        // The last write has had its full retry delay and no reply came.
        if (! answered && sentOnce && triesLeft == 0 && retryDelayPassed (now))
        {
            noResponse = true;
            sentOnce = false;
        }

        if (! writeDue (now))
            return;

        firstWrite = writes == 0;
    }

    drainBeforeWrite (link, firstWrite);

    std::array<std::uint8_t, maxFrameLength> frame {};
    std::size_t frameLength = 0;
    std::uint8_t code = 0;
    std::uint32_t written = 0;

    {
        const std::lock_guard<std::mutex> lock (commandLock);
        const auto now = link.nowMs();

        // The drain may have brought the answer to an earlier write of this command.
        if (! writeDue (now))
            return;

        frameLength = std::min<std::size_t> (current.frameLength, frame.size());
        std::copy_n (current.frame.begin(), frameLength, frame.begin());
        code = current.code;
        --triesLeft;

        if (writes == 0)
            firstWriteAt = now;
        else
            ++resends;

        ++writes;
        ++commandsSent;
        sentOnce = true;
        deadline = now + current.delayMs;
        written = writtenCommand = ++writeSerial;
    }

    if (frameLength == 0)
        return;

    // Outside the lock, so the message thread never waits for a device write. A failed write
    // of a command that is waited for needs nothing here: its retries go on as if it had
    // gone out. The closing command is not waited for, so its write decides the outcome.
    const auto result = link.write (frame.data(), frameLength);
    const auto succeeded = result > 0;
    const auto returnedAt = link.nowMs();

    {
        const std::lock_guard<std::mutex> lock (commandLock);

        // A busy device holds a write (a USB HID driver for up to seconds): the try's whole
        // retry delay runs from when the write returned, unless the command was replaced
        // meanwhile.
        if (writtenCommand == written && ! answered)
            deadline = returnedAt + current.delayMs;

        // Nothing was ever written: the device may have been opened without write access. But
        // a HID layer may also report a write that went out as failed, so the update goes on
        // if the device answers it within its retry delay (handleReply).
        if (! succeeded && ! anyWriteMade && writtenCommand == written)
        {
            refusalPending = true;
            refusalDetail = link.describeLastError();
        }

        anyWriteMade = anyWriteMade || succeeded;
        refusalPending = refusalPending && ! anyWriteMade;
    }

    noteInputOutput (succeeded, returnedAt);

    if (code == codeOf (BootCommand::finish))
    {
        if (! succeeded)
        {
            setStatusText (noResponseText);
            stopped = true;
        }

        finishWrite = succeeded ? FinishWrite::written : FinishWrite::failed;
    }
}

// Reads once, waiting up to waitMs (0: not at all), and acts on a reply that this read
// completes.
CommandExchange::Reading CommandExchange::takeReport (DeviceLink& link, int waitMs)
{
    std::array<std::uint8_t, readBufferSize> buffer {};
    const auto result = waitMs > 0 ? link.readTimeout (buffer.data(), readLength, waitMs)
                                   : link.read (buffer.data(), readLength);
    const auto now = link.nowMs();

    noteInputOutput (result >= 0, now);

    // A failed read (-1) becomes 65535 here, which the decoder ignores like any oversized chunk.
    const auto count = static_cast<std::uint16_t> (result);

    if (count != 0)
        decoder.feed (buffer.data(), count);

    if (! decoder.frameComplete)
        return { result, false };

    // A complete frame holds at least the code and the two CRC bytes.
    const auto length = static_cast<std::size_t> (decoder.rxLength) - 2;
    decoder.frameComplete = false;
    handleReply (decoder.rxData.data(), length, now);
    return { result, true };
}

// Replies carry no sequence number, so a reply that is already waiting when a command is
// written could be taken for its answer. Whatever the device has sent is read first: for a
// resend it may be the answer to the earlier write (which then makes the resend needless); for
// a first write it is stale, and handleReply ignores it, since nothing of the new command has
// been written. Part of a frame left over from before a first write is dropped for the same
// reason.
void CommandExchange::drainBeforeWrite (DeviceLink& link, bool firstWrite)
{
    for (int i = 0; i < maxReportsInARow; ++i)
        if (takeReport (link, 0).result <= 0)
            break;

    if (firstWrite)
        decoder = {};
}

// Bootloader thread only. A removed device fails every read and write; once they have failed
// for goneAfterMs in a row the update stops, rather than waiting out every retry.
void CommandExchange::noteInputOutput (bool succeeded, std::uint32_t now)
{
    if (succeeded)
    {
        failing = false;
        goneShown = false;
        return;
    }

    if (! failing)
    {
        failing = true;
        failingSince = now;
        return;
    }

    if (goneShown || now - failingSince < goneAfterMs)
        return;

    goneShown = true;

    {
        const std::lock_guard<std::mutex> lock (commandLock);

        // Nothing is going on that the user waits for: after a wrong device or the end. The
        // closing command's failed write is reported on its own.
        if (current.code == codeOf (BootCommand::finish) || idleLocked())
            return;

        failureShown = true;
    }

    stopUpdate();
    setStatusText (noResponseText);
}

// Nothing more is sent; a reply that still comes is acted on as after a no-response.
void CommandExchange::stopUpdate()
{
    const std::lock_guard<std::mutex> lock (commandLock);
    stopLocked();
}

void CommandExchange::stopLocked()
{
    triesLeft = 0;
    sentOnce = false;
    noResponse = false;
    nextStep = NextStep::none;
    stopped = true;
}

void CommandExchange::giveUp()
{
    stopUpdate();
    setStatusText (noResponseText);
}

bool CommandExchange::takeWriteRefused (std::string& detail)
{
    if (! writeRefused.exchange (false))
        return false;

    detail = refusalDetail;
    return true;
}

bool CommandExchange::receiveStep (DeviceLink& link, int maxWaitMs)
{
    auto waitMs = 0;

    if (maxWaitMs > 0)
    {
        const std::lock_guard<std::mutex> lock (commandLock);
        waitMs = static_cast<int> (std::min (static_cast<std::uint32_t> (maxWaitMs), msUntilDue (link.nowMs())));
    }

    const auto waitStart = link.nowMs();
    auto reading = takeReport (link, waitMs);

    // A reply that came in pieces (a frame split over reports) costs no further pass: the rest
    // is read at once, waiting at most for what is left of this step's wait.
    for (int i = 1; i < maxReportsInARow && reading.result > 0 && ! reading.frameEnded; ++i)
    {
        const auto waited = static_cast<int> (link.nowMs() - waitStart);
        reading = takeReport (link, std::max (0, waitMs - waited));
    }

    bool failed = false;

    {
        const std::lock_guard<std::mutex> lock (commandLock);

        // finish is not waited for, so its silence is no failure worth showing.
        failed = noResponse && current.code != codeOf (BootCommand::finish);
        failureShown = failureShown || failed;
        noResponse = false;
    }

    if (failed)
    {
        setStatusText (noResponseText);
        stopped = true;
    }

    return reading.result >= 0;
}

// How a reply is matched. The protocol has no sequence numbers, and a command that was
// resent may be answered once per write, late, after the next command would have gone out.
// So:
// - A reply counts only for the command out now, and only once that command has been
//   written. A reply with any other code is stale (the answer to an earlier command's
//   resend) and is ignored: it never moves the image on, never starts an erase and never
//   ends programming.
// - The first reply with the current code answers the command: it is acted on at once,
//   and the answered command is not resent. What follows (the next command, or the end
//   of programming) waits in `next` until the command is settled: every write has had its
//   reply, or no further reply can be expected (releaseIfSettled). Later replies with the
//   same code only count.
// The device this relies on: it works through commands one at a time, in order, answers each
// write at most once, and answers a write within the retry delay of it unless it is busy; then
// its writes queue up, and it may take as long for each queued one as it took for the first
// answer. So a further reply is still expected until the retry delay plus that first answer's
// time has passed since the last write or reply. An ambiguous moment therefore costs a wait,
// never a skipped line and never a false success. A reply that comes after the tries ran out
// still answers the command: nothing else has been sent since. What was already sent before a
// command is written is read and set aside first (drainBeforeWrite). What cannot be told apart
// without sequence numbers: a reply the device sends twice whose copy comes after the next
// write, and a reply later than the settling wait; either is taken for the next command's.
void CommandExchange::handleReply (const std::uint8_t* reply, std::size_t length, std::uint32_t now)
{
    const std::lock_guard<std::mutex> lock (commandLock);

    if (length < 1 || reply[0] != current.code || writes == 0)
        return;

    ++replies;

    if (! answered)
        answerTimeMs = now - firstWriteAt;

    settleDeadline = laterOf (deadline, now + current.delayMs) + answerTimeMs;

    if (answered)
        return;

    answered = true;
    sentOnce = false;
    triesLeft = 0;
    noResponse = false;
    lastAnswered = reply[0];

    // An answer proves the write reached the device, whatever the write call said.
    anyWriteMade = true;
    refusalPending = false;

    // The no-response text was shown for this command; the update goes on after all.
    const auto recovered = failureShown;
    failureShown = false;

    if (recovered)
        stopped = false;

    switch (reply[0])
    {
        case codeOf (BootCommand::checkDevice):
            if (length >= 3 && reply[1] == 4 && reply[2] == 1)
            {
                builder.openImage();
                setStatusText (erasingText);
                prepareNext (BootCommand::erase, eraseTries, eraseDelayMs, true);
            }
            else
            {
                wrongDevice = true;
            }
            break;

        case codeOf (BootCommand::erase):
            setStatusText (programmingText);
            prepareNext (BootCommand::program, programTries, programDelayMs, true);
            break;

        case codeOf (BootCommand::program):
            if (builder.totalLines() > 0)
                publishProgress (static_cast<double> (builder.linesSent()) / builder.totalLines());

            if (recovered)
                setStatusText (programmingText);

            prepareNext (BootCommand::program, current.tries, current.delayMs, false);
            break;

        default:
            break;
    }
}
