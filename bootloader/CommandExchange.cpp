#include "CommandExchange.h"

#include "StatusTexts.h"
#include "WrapSafeTime.h"

#include <algorithm>
#include <limits>

namespace
{
    using WrapSafeTime::isAfter;

    // A read asks for less than its buffer holds, so a report can never overrun it.
    constexpr std::size_t readBufferSize = 256;
    constexpr std::size_t readLength = 245;

    // Reads in a row within one step, of a drain or of a frame that comes in pieces: a device
    // that never stops sending cannot hold the thread.
    constexpr int maxReportsInARow = 64;
}

CommandExchange::CommandExchange (const void* imageData, std::size_t imageSize)
    : builder (imageData, imageSize)
{
}

bool CommandExchange::sendCommand (BootCommand command)
{
    const std::lock_guard<std::mutex> lock (commandLock);
    Prepared prepared;

    switch (prepare (command, true, prepared))
    {
        case Preparation::armed:
            arm (prepared);
            return true;

        // Said, but nothing stops: the caller decides what follows.
        case Preparation::rewindFailed:  results.setStatusText (textOf (UpdateSnapshot::StopCause::rewindFailed)); break;
        case Preparation::badImage:      results.setStatusText (textOf (UpdateSnapshot::StopCause::badImage)); break;

        case Preparation::endOfImage:
        case Preparation::refused:
            break;
    }

    return false;
}

// Called with commandLock held. Only `into` and the image position change, so a refused
// command can never leave a half-built frame to be sent.
CommandExchange::Preparation CommandExchange::prepare (BootCommand command, bool fromFirstLine, Prepared& into)
{
    message[0] = codeOf (command);
    std::size_t length = 1;

    switch (command)
    {
        case BootCommand::checkDevice:
        case BootCommand::erase:
        case BootCommand::finish:
            break;

        case BootCommand::program:
        {
            if (fromFirstLine && ! builder.rewind())
                return Preparation::rewindFailed;

            // A line that is not a record stops programming with a status text rather than
            // being skipped: a device left with part of its firmware must not be reported
            // as up to date.
            switch (builder.next (message.data(), message.size(), length))
            {
                case ProgramMessageBuilder::Result::message:     break;
                case ProgramMessageBuilder::Result::endOfImage:  return Preparation::endOfImage;

                case ProgramMessageBuilder::Result::badLine:
                case ProgramMessageBuilder::Result::recordTooLong:
                    return Preparation::badImage;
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
    into.schedule = scheduleOf (command);
    return Preparation::armed;
}

// Called with commandLock held, from a reply: what follows goes out once the answered
// command is settled (releaseIfSettled).
void CommandExchange::prepareNext (BootCommand command, bool fromFirstLine)
{
    const auto preparation = prepare (command, fromFirstLine, next);

    switch (preparation)
    {
        case Preparation::armed:       nextStep = NextStep::command; return;
        case Preparation::endOfImage:  nextStep = NextStep::programmingDone; return;

        // A device left with part of its image is stopped, never left waiting without a way on.
        case Preparation::rewindFailed:
        case Preparation::badImage:
        case Preparation::refused:
            break;
    }

    disarmLocked();

    if (preparation == Preparation::refused)
        results.setOutcome (UpdateSnapshot::Outcome::stopped);
    else
        results.stop (preparation == Preparation::badImage ? UpdateSnapshot::StopCause::badImage
                                                           : UpdateSnapshot::StopCause::rewindFailed);
}

// Called with commandLock held. A new command starts with a clean count of writes and replies.
void CommandExchange::arm (const Prepared& command)
{
    current = command;
    triesLeft = command.schedule.tries;
    sentOnce = false;
    writes = 0;
    replies = 0;
    answered = false;
    noResponse = false;
    failureShown = false;
    nextStep = NextStep::none;
    writtenCommand = 0;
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
        results.setOutcome (UpdateSnapshot::Outcome::programmingDone);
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
    using WrapSafeTime::msUntil;

    if (noResponse)
        return 0;

    if (answered)
    {
        if (nextStep == NextStep::none)
            return std::numeric_limits<std::uint32_t>::max();

        return replies < writes ? msUntil (settleDeadline + 1, now) : 0;
    }

    if (sentOnce)
        return msUntil (deadline + 1, now);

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
            disarmLocked();
            results.refuseWrites (refusalDetail);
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

        results.countWrite (writes != 0);
        ++writes;
        sentOnce = true;
        deadline = now + current.schedule.delayMs;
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
            deadline = returnedAt + current.schedule.delayMs;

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
        results.noteFinishWrite (succeeded);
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
        disarmLocked();
        results.stop (UpdateSnapshot::StopCause::noResponse);
    }
}

// Called with commandLock held: nothing more is sent; a reply that still comes is acted on
// as after a no-response.
void CommandExchange::disarmLocked()
{
    triesLeft = 0;
    sentOnce = false;
    noResponse = false;
    nextStep = NextStep::none;
}

UpdateSnapshot CommandExchange::giveUp()
{
    {
        const std::lock_guard<std::mutex> lock (commandLock);
        disarmLocked();
        results.stop (UpdateSnapshot::StopCause::noResponse);
    }

    return results.getSnapshot();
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

    {
        const std::lock_guard<std::mutex> lock (commandLock);

        // finish is not waited for, so its silence is no failure worth showing.
        const auto failed = noResponse && current.code != codeOf (BootCommand::finish);
        failureShown = failureShown || failed;
        noResponse = false;

        if (failed)
            results.stop (UpdateSnapshot::StopCause::noResponse);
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

    settleDeadline = WrapSafeTime::laterOf (deadline, now + current.schedule.delayMs) + answerTimeMs;

    if (answered)
        return;

    answered = true;
    sentOnce = false;
    triesLeft = 0;
    noResponse = false;
    results.noteAnswered (reply[0]);

    // An answer proves the write reached the device, whatever the write call said.
    anyWriteMade = true;
    refusalPending = false;

    // The no-response text was shown for this command; the update goes on after all.
    const auto recovered = failureShown;
    failureShown = false;

    if (recovered)
        results.setOutcome (UpdateSnapshot::Outcome::running);

    switch (reply[0])
    {
        case codeOf (BootCommand::checkDevice):
            if (length >= 3 && reply[1] == 4 && reply[2] == 1)
            {
                builder.openImage();
                results.beginPhase (UpdateSnapshot::Phase::erasing);
                prepareNext (BootCommand::erase, true);
            }
            else
            {
                results.setOutcome (UpdateSnapshot::Outcome::wrongDevice);
            }
            break;

        case codeOf (BootCommand::erase):
            results.beginPhase (UpdateSnapshot::Phase::programming);
            prepareNext (BootCommand::program, true);
            break;

        case codeOf (BootCommand::program):
            if (builder.totalLines() > 0)
                results.publishProgress (static_cast<double> (builder.linesSent()) / builder.totalLines());

            if (recovered)
                results.setStatusText (StatusTexts::programming);

            prepareNext (BootCommand::program, false);
            break;

        default:
            break;
    }
}
