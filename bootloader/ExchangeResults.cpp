/*
 * Keeps the state of an update in one UpdateSnapshot behind a mutex and hands out copies of it.
 * Methods that change the text or the outcome take the lock once and then use the Locked helpers,
 * which expect it held because std::mutex cannot be locked twice by one thread. Text, outcome and
 * progress each have a serial that rises on every set, even to an equal value. statusTextsSince
 * works on a snapshot and takes no lock.
 */
#include "ExchangeResults.h"

#include <algorithm>
#include <utility>

// With seenSerial 3, phases begun at 4 and 6 and statusSerial 7, this gives both phase texts and
// then statusText; with statusSerial 6 it gives the two alone. Other texts set in between are not
// kept, so they are not returned.
std::vector<TextId> statusTextsSince (const UpdateSnapshot& state, std::uint32_t seenSerial)
{
    std::vector<std::pair<std::uint32_t, UpdateSnapshot::Phase>> begun;

    for (std::size_t i = 0; i < UpdateSnapshot::phaseCount; ++i)
        if (state.phaseBegan[i] > seenSerial)
            begun.emplace_back (state.phaseBegan[i], static_cast<UpdateSnapshot::Phase> (i));

    // Pairs compare by serial first, which puts the phases in the order they began rather than in
    // enum order.
    std::sort (begun.begin(), begun.end());

    std::vector<TextId> texts;

    for (const auto& phase : begun)
        texts.emplace_back (textOf (phase.second));

    const auto latestWasTold = ! begun.empty() && begun.back().first == state.statusSerial;

    if (state.statusSerial != seenSerial && ! latestWasTold)
        texts.push_back (state.statusText);

    return texts;
}

void ExchangeResults::setStatusText (TextId text)
{
    const std::lock_guard<std::mutex> guard (lock);
    setStatusTextLocked (text);
}

void ExchangeResults::beginPhase (UpdateSnapshot::Phase phase)
{
    const std::lock_guard<std::mutex> guard (lock);
    setStatusTextLocked (textOf (phase));

    // Read after the text is set, so the stored serial equals the statusSerial that
    // statusTextsSince compares with. A repeated phase keeps its first serial.
    if (auto& began = state.phaseBegan[static_cast<std::size_t> (phase)]; began == 0)
        began = state.statusSerial;
}

void ExchangeResults::publishProgress (double fraction)
{
    const std::lock_guard<std::mutex> guard (lock);
    state.progress = fraction;
    ++state.progressSerial;
}

void ExchangeResults::setOutcome (UpdateSnapshot::Outcome outcome)
{
    const std::lock_guard<std::mutex> guard (lock);
    setOutcomeLocked (outcome);
}

void ExchangeResults::stop (UpdateSnapshot::StopCause cause)
{
    const std::lock_guard<std::mutex> guard (lock);
    // Cause, outcome and text change under one lock, so no snapshot shows the stop with an earlier
    // cause.
    state.stopCause = cause;
    setOutcomeLocked (UpdateSnapshot::Outcome::stopped);
    setStatusTextLocked (textOf (cause));
}

void ExchangeResults::refuseWrites (const std::string& detail)
{
    const std::lock_guard<std::mutex> guard (lock);
    state.refusalDetail = detail;
    setOutcomeLocked (UpdateSnapshot::Outcome::writeRefused);
}

void ExchangeResults::noteFinishWrite (bool succeeded)
{
    const std::lock_guard<std::mutex> guard (lock);

    // Comes before the stopped test, so a failed write sets the text even when the outcome stays
    // as it was.
    if (! succeeded)
        setStatusTextLocked (textOf (UpdateSnapshot::StopCause::noResponse));

    // Given up on already (the write came too late): the update's end has been told.
    if (state.outcome == UpdateSnapshot::Outcome::stopped)
        return;

    state.stopCause = UpdateSnapshot::StopCause::noResponse;
    setOutcomeLocked (succeeded ? UpdateSnapshot::Outcome::finishWritten : UpdateSnapshot::Outcome::finishFailed);
}

void ExchangeResults::countWrite (bool resend)
{
    const std::lock_guard<std::mutex> guard (lock);
    ++state.commandsSent;

    if (resend)
        ++state.resends;
}

void ExchangeResults::noteAnswered (std::uint8_t code)
{
    const std::lock_guard<std::mutex> guard (lock);
    state.lastAnswered = code;
}

std::uint32_t ExchangeResults::getOutcomeSerial() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return state.outcomeSerial;
}

UpdateSnapshot ExchangeResults::getSnapshot() const
{
    const std::lock_guard<std::mutex> guard (lock);
    // The copy is made before the guard lets go, so its fields belong together.
    return state;
}

void ExchangeResults::setStatusTextLocked (TextId text)
{
    state.statusText = text;
    ++state.statusSerial;
}

void ExchangeResults::setOutcomeLocked (UpdateSnapshot::Outcome outcome)
{
    state.outcome = outcome;
    ++state.outcomeSerial;
}
