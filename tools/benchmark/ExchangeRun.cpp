/*
 * Plays one update on a fake clock, with the exchange and the virtual bootloader joined by a link
 * that counts reads and writes. Each pass lets the exchange receive and transmit, compares its
 * snapshot with the previous one, answers the end of programming with the closing command, and
 * then ends the run or moves the clock. The outcome is judged after the loop from the counters and
 * the last status text. invariantViolations checks the finished result separately, so a run can
 * have a good outcome and still break a rule.
 */
#include "ExchangeRun.h"

#include "CommandExchange.h"
#include "FakeClockLink.h"
#include "StatusTexts.h"
#include "Texts.h"
#include "WrapSafeTime.h"

#include <algorithm>

namespace
{
    // Longer than the longest retry delay (5 s) plus a hold after it: an idle host that has
    // written nothing for this long, to a device with nothing left to do, will write nothing
    // more.
    constexpr std::uint32_t quietMs = 11000;

    // Jumps grow while nothing happens, so a 5 s wait costs a few dozen passes; the host's
    // deadlines are then met up to this late, as on a loaded machine.
    constexpr std::uint32_t longestJumpMs = 64;
}

const char* describeOutcome (ExchangeOutcome outcome)
{
    switch (outcome)
    {
        case ExchangeOutcome::upToDate:         return "up-to-date";
        case ExchangeOutcome::noResponse:       return "no response";
        case ExchangeOutcome::wrongDevice:      return "wrong device";
        case ExchangeOutcome::stoppedWithText:  return "stopped with a text";
        case ExchangeOutcome::none:             return "no outcome";
    }

    return "?";
}

ExchangeRunResult runExchange (const void* image, std::size_t imageSize, const FlashMap& expected,
                               const VirtualBootloaderFaults& faults, const ExchangeRunOptions& options)
{
    ExchangeRunResult result;
    VirtualBootloader device (faults);
    FakeClockLink link (device, options.startMs);
    link.heldWrites = options.heldWrites;
    CommandExchange exchange (image, imageSize);
    bool wrongDevice = false;
    bool stopped = false;

    // A refused device check leaves the result at its defaults, so the outcome is none and
    // invariantViolations reports it.
    if (! exchange.sendCommand (BootCommand::checkDevice))
        return result;

    std::uint32_t step = 1;
    UpdateSnapshot seen;

    for (;; ++result.passes)
    {
        const auto writesBefore = link.writes;
        const auto readsBefore = link.readsWithData;

        exchange.receiveStep (link);
        exchange.transmitStep (link);

        auto busy = link.writes != writesBefore || link.readsWithData != readsBefore;

        // The serials tell a new event from an old value that still stands: the same text reported
        // twice counts twice, and one end of programming is answered once, not on each later pass.
        const auto state = exchange.getSnapshot();
        const auto outcomeIsNew = state.outcomeSerial != seen.outcomeSerial;

        if (state.statusSerial != seen.statusSerial)
        {
            // Kept in English so that the comparisons after the loop hold whatever language is in
            // use.
            result.lastText = Texts::english (state.statusText).toStdString();
            busy = true;
        }

        if (state.progressSerial != seen.progressSerial)
            result.lastFraction = state.progress;

        seen = state;

        if (outcomeIsNew && state.outcome == UpdateSnapshot::Outcome::wrongDevice)
            wrongDevice = true;

        // Counts the changes into the stopped state, not the passes spent in it: stopping, moving
        // on and stopping again gives 2.
        if (state.hasStopped() != stopped)
        {
            stopped = ! stopped;
            result.timesStopped += stopped ? 1 : 0;
        }

        // As the timer on the message thread does it.
        if (outcomeIsNew && state.outcome == UpdateSnapshot::Outcome::programmingDone)
        {
            ++result.programmingDoneCount;
            (void) exchange.sendCommand (BootCommand::finish);
            // Counts as activity, so the clock moves 1 ms and the next pass can send the closing
            // command without a long jump first.
            busy = true;
        }

        // Read after both steps, because a held write moves the clock forward inside transmitStep.
        // The unsigned subtraction for runMs also holds across a wrap: from 4294967000 to 704 is
        // 1000 ms.
        const auto now = link.clock;
        const auto next = device.nextEventMs();
        result.runMs = now - options.startMs;

        // Requires a write to have happened, since before the first one lastWriteMs marks no write
        // to measure the silence from.
        if (! next.has_value() && exchange.isIdle() && now - link.lastWriteMs > quietMs && link.writes > 0)
            break;

        if (result.runMs > options.maxRunMs)
        {
            // The added words also keep lastText from matching a status text below, so a run cut
            // off here ends as none unless it already counts as up-to-date or wrong device.
            result.lastText += " (ran out of time)";
            break;
        }

        if (! options.jumpClock || busy)
        {
            step = 1;
            ++link.clock;
            continue;
        }

        // Quiet passes jump 2, 4, 8 ms and so on up to 64; any activity sets the step back to 1.
        step = std::min (step * 2, longestJumpMs);
        auto to = now + step;

        if (next.has_value())
        {
            // A jump must not pass over a device event. At 1000 with a step of 64, an event at
            // 1020 shortens the jump to 1020, while one already due at 1000 moves the clock to
            // 1001, so that time still advances.
            if (! WrapSafeTime::isAfter (*next, now))
                to = now + 1;
            else if (WrapSafeTime::isAfter (to, *next))
                to = *next;
        }

        link.clock = to;
    }

    result.finishWrites = link.finishWrites;
    result.largestWrite = link.largestWrite;
    result.hostWrites = link.writes;
    result.device = device.getStats();
    result.flashDifference = describeFlashDifference (device.getFlash(), expected);

    // The order decides: a completed update outranks a wrong device answer seen earlier, and that
    // outranks the last text. A bad image or failed rewind counts only if programming was never
    // reported done.
    if (result.programmingDoneCount > 0 && result.finishWrites > 0)
        result.outcome = ExchangeOutcome::upToDate;
    else if (wrongDevice)
        result.outcome = ExchangeOutcome::wrongDevice;
    else if (result.lastText == Texts::english (StatusTexts::noResponse).toStdString())
        result.outcome = ExchangeOutcome::noResponse;
    else if (result.programmingDoneCount == 0
             && (result.lastText == Texts::english (StatusTexts::badImage).toStdString()
                 || result.lastText == Texts::english (StatusTexts::rewindFailed).toStdString()))
        result.outcome = ExchangeOutcome::stoppedWithText;

    return result;
}

std::vector<std::string> invariantViolations (const ExchangeRunResult& result)
{
    std::vector<std::string> problems;

    if (result.outcome == ExchangeOutcome::upToDate && ! result.flashDifference.empty())
        problems.push_back ("up-to-date, but the flash differs from the image: " + result.flashDifference);

    if (result.device.erasesAfterFirstProgram > 1)
        problems.push_back (std::to_string (result.device.erasesAfterFirstProgram) + " erases after the first program command");

    // The outcome up-to-date already needs at least one closing command, so this catches repeated
    // ones.
    if (result.outcome == ExchangeOutcome::upToDate && result.finishWrites != 1)
        problems.push_back ("up-to-date with " + std::to_string (result.finishWrites) + " closing commands written");

    if (result.outcome != ExchangeOutcome::upToDate && result.finishWrites != 0)
        problems.push_back ("a closing command written although the update did not succeed");

    if (result.programmingDoneCount > 1)
        problems.push_back ("programming ended " + std::to_string (result.programmingDoneCount) + " times");

    if (result.largestWrite > VirtualBootloader::maxWriteLength)
        problems.push_back ("a write of " + std::to_string (result.largestWrite) + " bytes, longer than one report");

    if (result.outcome == ExchangeOutcome::none)
        problems.push_back ("no outcome; last text \"" + result.lastText + "\" after " + std::to_string (result.runMs) + " ms");

    return problems;
}
