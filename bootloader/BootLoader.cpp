#include "BootLoader.h"

#include "BinaryData.h"
#include "UpdateSession.h"

BootLoader::BootLoader (BootLoaderOwner* ownerToReportTo, const std::string& devicePath)
    : session (std::make_shared<UpdateSession> (BinaryData::firmware_hex, (std::size_t) BinaryData::firmware_hexSize,
                                                vendorId, productId, devicePath)),
      owner (ownerToReportTo)
{
    session->start();
    startTimer (timerIntervalMs);
}

BootLoader::~BootLoader()
{
    stopTimer();

    // Normally the thread sees the request within a pass, a few milliseconds. One that is
    // stuck in a device write is let go: it closes the device and ends on its own, and the
    // window or the next update does not wait for it.
    [[maybe_unused]] const auto ended = session->stop (stopWaitMs);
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
    auto& exchange = session->exchange;
    Figures figures;

    if (deviceOpened)
    {
        figures.devicePath = session->openedPath;
        figures.serialNumber = session->openedSerialNumber;
    }

    figures.durationMs = juce::Time::getMillisecondCounter() - startedAtMs;
    figures.commandsSent = exchange.getCommandsSent();
    figures.resends = exchange.getResends();
    figures.lastAnswered = exchange.getLastAnswered();
    figures.lastStatus = exchange.getLastStatusText();
    return figures;
}

bool BootLoader::waitForDevicesClosed (int timeoutMs)
{
    return UpdateSession::waitForAllToEnd (timeoutMs);
}

// Every owner call may delete this object (BootLoaderOwner says so); after each, the tick
// goes on only if it is still there.
void BootLoader::timerCallback()
{
    const std::weak_ptr<bool> watch = alive;
    const auto stillHere = [&watch] { return ! watch.expired(); };

    if (connectTicksLeft > 0 && (! reportConnection() || ! stillHere()))
        return;

    auto& exchange = session->exchange;
    juce::String text;

    if (exchange.takeStatusText (text))
    {
        owner->bootloaderStatusChanged (text);

        if (! stillHere())
            return;
    }

    double fraction = 0.0;

    if (exchange.takeProgress (fraction))
    {
        owner->bootloaderProgressChanged (fraction);

        if (! stillHere())
            return;
    }

    if (exchange.takeWrongDevice())
    {
        owner->bootloaderFailed();

        if (! stillHere())
            return;
    }

    std::string detail;

    if (exchange.takeWriteRefused (detail))
    {
        // Opened, but it takes no writes (on Windows, a handle without write access): to the
        // user, a device that could not be opened.
        stoppedShown = true;
        owner->bootloaderNotOpened ({ DeviceOpenFailure::Reason::otherError, 0, detail });
        return;
    }

    // Told as a level, so that a stop and a late reply within one tick cancel out.
    if (const auto stopped = exchange.isStopped(); stopped != stoppedShown)
    {
        stoppedShown = stopped;

        if (stopped)
            owner->bootloaderStopped();
        else
            owner->bootloaderResumed();

        if (! stillHere())
            return;
    }

    if (exchange.takeProgrammingDone())
    {
        // The closing command goes out once; the device does not answer it.
        [[maybe_unused]] const auto armed = exchange.sendCommand (BootCommand::finish, 30, 200);
        session->wake();
        finishSent = true;
        finishTicksWaited = 0;
        return;
    }

    if (finishSent)
        reportFinish();
}

// Returns false when it called the owner, which may have deleted this object.
bool BootLoader::reportConnection()
{
    if (session->connected)
    {
        connectTicksLeft = 0;
        deviceOpened = true;
        session->exchange.setStatusText ("Checking device...");
        [[maybe_unused]] const auto armed = session->exchange.sendCommand (BootCommand::checkDevice, 30, 200);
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

// The update is done only once the thread has written the closing command; a write that
// failed, or that has not happened in finishWriteTicks, leaves the device without it.
void BootLoader::reportFinish()
{
    auto& exchange = session->exchange;
    const auto outcome = exchange.takeFinishWrite();

    if (outcome == CommandExchange::FinishWrite::notYet && ++finishTicksWaited < finishWriteTicks)
        return;

    finishSent = false;

    if (outcome == CommandExchange::FinishWrite::written)
    {
        owner->bootloaderFinished();   // deletes this object: touch nothing after it
        return;
    }

    if (outcome == CommandExchange::FinishWrite::notYet)
        exchange.giveUp();

    // The failure reaches the owner now, not a tick later.
    const std::weak_ptr<bool> watch = alive;
    juce::String text;

    if (exchange.takeStatusText (text))
    {
        owner->bootloaderStatusChanged (text);

        if (watch.expired())
            return;
    }

    stoppedShown = true;
    owner->bootloaderStopped();
}
