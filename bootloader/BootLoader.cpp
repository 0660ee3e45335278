#include "BootLoader.h"

#include "BinaryData.h"
#include "CompressorUpdateMode.h"
#include "Texts.h"
#include "UpdateSession.h"

BootLoader::BootLoader (BootLoaderOwner* ownerToReportTo, const std::string& devicePath, HandOver handOver)
    : session (std::make_shared<UpdateSession> (BinaryData::firmware_hex, (std::size_t) BinaryData::firmware_hexSize,
                                                CompressorUpdateMode::vendorId, CompressorUpdateMode::productId,
                                                devicePath)),
      owner (ownerToReportTo)
{
    // The thread never calls this object: it posts to the message thread, where the object
    // is deleted, and the post finds out there whether it still exists.
    if (handOver == HandOver::atOnce)
    {
        session->setHandOver ([this, watch = std::weak_ptr<bool> (alive)]
        {
            juce::MessageManager::callAsync ([this, watch]
            {
                if (! watch.expired())
                    handOverNow();
            });
        });
    }

    session->start();
    startTimer (timerIntervalMs);
}

BootLoader::~BootLoader()
{
    session->setHandOver (nullptr);
    stopTimer();

    // Normally the thread sees the request within a pass, a few milliseconds. One that is
    // stuck in a device write is let go: it closes the device and ends on its own, and the
    // window or the next update does not wait for it.
    [[maybe_unused]] const auto ended = session->stop (stopWaitMs);
}

void BootLoader::stop()
{
    session->setHandOver (nullptr);
    stopTimer();
    [[maybe_unused]] const auto ended = session->stop (0);
}

bool BootLoader::isThreadRunning() const noexcept
{
    return ! session->hasEnded();
}

bool BootLoader::hasLookedForDevice() const noexcept
{
    return session->hasLooked();
}

BootLoader::Figures BootLoader::getFigures() const
{
    const auto state = session->exchange.getSnapshot();
    Figures figures;

    if (deviceOpened)
    {
        figures.devicePath = session->openedPath;
        figures.serialNumber = session->openedSerialNumber;
    }

    figures.durationMs = juce::Time::getMillisecondCounter() - startedAtMs;
    figures.commandsSent = state.commandsSent;
    figures.resends = state.resends;
    figures.lastAnswered = state.lastAnswered;
    // The English text is the status's identifier in the history: it stays what it always was,
    // whatever language the screen speaks, so the record's version stays.
    figures.lastStatus = state.statusSerial > 0 ? Texts::english (state.statusText) : juce::String();
    return figures;
}

bool BootLoader::waitForDevicesClosed (int timeoutMs)
{
    return UpdateSession::waitForAllToEnd (timeoutMs);
}

// Any owner call may delete this object (the rule in BootLoaderOwner.h): after each, the tick
// goes on only if it is still there.
void BootLoader::timerCallback()
{
    const std::weak_ptr<bool> watch = alive;

    if (connectTicksLeft > 0 && (! reportConnection() || watch.expired()))
        return;

    auto state = session->exchange.getSnapshot();

    // The thread has not written the closing command in finishWriteTicks: the device is left
    // without it, and this tick tells the owner so.
    if (finishSent && state.outcome == UpdateSnapshot::Outcome::programmingDone
        && ++finishTicksWaited >= finishWriteTicks)
    {
        finishSent = false;
        state = session->exchange.giveUp();
    }

    report (state, watch);
}

// HandOver::atOnce: what the thread has just come to (the device opened, a new outcome) is
// acted on now, not at the next tick: the device check goes out, the closing command follows
// the last record, and the owner hears the end, without a tick's wait each. The countdowns
// count ticks only.
void BootLoader::handOverNow()
{
    const std::weak_ptr<bool> watch = alive;

    if (connectTicksLeft > 0)
    {
        if (! session->connected)
            return;

        // Opened: this arms the device check and calls no owner.
        reportConnection();
    }

    report (session->exchange.getSnapshot(), watch);
}

// In this order: the texts and the progress first, so that the owner shows the latest of them
// before a call that changes its screen. Then how the update stands: a wrong device or a
// refused write ends it, the refusal standing for its stop too; a stop or a resume is told as
// a level, so that a stop and a late reply within one tick cancel out; the end of the image
// sends the closing command only if nothing before has ended the update; and what became of
// that command's write comes last, since it can only follow the end of the image.
void BootLoader::report (const UpdateSnapshot& state, const std::weak_ptr<bool>& watch)
{
    using Outcome = UpdateSnapshot::Outcome;

    const auto stillHere = [&watch] { return ! watch.expired(); };
    const auto texts = statusTextsSince (state, seen.statusSerial);
    const auto progressIsNew = state.progressSerial != seen.progressSerial;
    const auto outcomeIsNew = state.outcomeSerial != seen.outcomeSerial;
    seen = { state.statusSerial, state.progressSerial, state.outcomeSerial };

    // Every phase begun since the last report, however quickly the next followed, then the
    // latest text.
    for (const auto& text : texts)
    {
        owner->bootloaderStatusChanged (text);

        if (! stillHere())
            return;
    }

    if (progressIsNew)
    {
        owner->bootloaderProgressChanged (state.progress);

        if (! stillHere())
            return;
    }

    if (outcomeIsNew && state.outcome == Outcome::wrongDevice)
    {
        owner->bootloaderFailed();

        if (! stillHere())
            return;
    }

    if (outcomeIsNew && state.outcome == Outcome::writeRefused)
    {
        // Opened, but it takes no writes (on Windows, a handle without write access): to the
        // user, a device that could not be opened.
        stoppedShown = true;
        owner->bootloaderNotOpened ({ DeviceOpenFailure::Reason::otherError, 0, state.refusalDetail });
        return;
    }

    if (const auto stopped = state.hasStopped(); stopped != stoppedShown)
    {
        stoppedShown = stopped;

        if (stopped)
            owner->bootloaderStopped (state.stopCause);
        else
            owner->bootloaderResumed();

        if (! stillHere())
            return;
    }

    if (outcomeIsNew && state.outcome == Outcome::programmingDone)
    {
        // The closing command goes out once; the device does not answer it.
        [[maybe_unused]] const auto armed = session->exchange.sendCommand (BootCommand::finish);
        session->wake();
        finishSent = true;
        finishTicksWaited = 0;
        return;
    }

    // The update is done only once the thread has written the closing command; a failed write
    // has been told as a stop above.
    if (! finishSent || state.outcome == Outcome::programmingDone)
        return;

    finishSent = false;

    if (state.outcome == Outcome::finishWritten)
        owner->bootloaderFinished();
}

// Returns false when it called the owner, which may have deleted this object.
bool BootLoader::reportConnection()
{
    if (session->connected)
    {
        connectTicksLeft = 0;
        deviceOpened = true;
        session->exchange.beginPhase (UpdateSnapshot::Phase::checkingDevice);
        [[maybe_unused]] const auto armed = session->exchange.sendCommand (BootCommand::checkDevice);
        session->wake();
        return true;
    }

    // The time for the device to appear runs from when this update's thread may look for it,
    // not while an earlier update still closes the device; and the search ends only once the
    // thread has looked, so that its reason is known.
    if (! session->searching)
        return true;

    if (connectTicksLeft > 1)
    {
        --connectTicksLeft;
        return true;
    }

    if (! session->hasLooked())
        return true;

    // Opened in the last moment of the search.
    if (session->endSearch())
        return reportConnection();

    connectTicksLeft = 0;

    // A bootloader that is there but refused is not "no bootloader": the user has something
    // else to do about it.
    if (session->openFailure.reason != DeviceOpenFailure::Reason::notFound)
        owner->bootloaderNotOpened (session->openFailure);
    else
        owner->bootloaderFailed();

    return false;
}
