#include "BootLoader.h"

#include "BinaryData.h"
#include "HidDeviceLink.h"

BootLoader::BootLoader (BootLoaderOwner* ownerToReportTo)
    : juce::Thread ("Corvella bootloader"),
      exchange (BinaryData::firmware_hex, (std::size_t) BinaryData::firmware_hexSize),
      owner (ownerToReportTo)
{
    startThread();
    startTimer (timerIntervalMs);
}

BootLoader::~BootLoader()
{
    stopTimer();

    // Never let the framework kill the thread: a thread stopped from outside leaves the
    // device open (the next attempt could not open it) or runs on after this object is
    // gone. The loop sees the request within a pass, about a millisecond.
    signalThreadShouldExit();
    notify();
    waitForThreadToExit (-1);
}

void BootLoader::run()
{
    DeviceOpenFailure failure;
    device = HidDeviceLink::openFirst ((unsigned short) vendorId, (unsigned short) productId, failure);

    // Looked for once only; the timer's countdown reports the failure and its reason.
    if (device == nullptr)
    {
        openFailure = failure;
        openFailed = true;
        return;
    }

    exchange.setStatusText ("Device connected");
    connected = true;

    while (! threadShouldExit())
    {
        exchange.receiveStep (*device);
        exchange.transmitStep (*device);

        // A pass every millisecond while a command is out. With nothing to send and no reply
        // awaited (after a wrong device, a device that stopped answering, or finish) the
        // thread looks less often, so that the retry screen does not wake it a thousand
        // times a second; the timer wakes it at once when it arms a command.
        wait (exchange.isIdle() ? idlePassMs : 1);
    }

    device.reset();
    connected = false;
}

void BootLoader::timerCallback()
{
    if (connectTicksLeft > 0)
    {
        if (connected)
        {
            connectTicksLeft = 0;
            exchange.setStatusText ("Checking device...");
            [[maybe_unused]] const auto armed = exchange.sendCommand (checkDevice, 30, 200);
            notify();
        }
        else if (--connectTicksLeft == 0)
        {
            // A bootloader that is there but refused is not "no bootloader": the user has
            // something else to do about it.
            if (openFailed && openFailure.reason != DeviceOpenFailure::Reason::notFound)
                owner->bootloaderNotOpened (openFailure);
            else
                owner->bootloaderFailed();
        }
    }

    juce::String text;

    if (exchange.takeStatusText (text))
        owner->bootloaderStatusChanged (text);

    double fraction = 0.0;

    if (exchange.takeProgress (fraction))
        owner->bootloaderProgressChanged (fraction);

    if (exchange.takeWrongDevice())
        owner->bootloaderFailed();

    if (exchange.takeProgrammingDone())
    {
        // The closing command goes out once; the device does not answer it.
        [[maybe_unused]] const auto armed = exchange.sendCommand (finish, 30, 200);
        notify();
        finishSent = true;
        finishTicksWaited = 0;
        return;
    }

    if (finishSent)
        reportFinish();
}

// The update is done only once the thread has written the closing command; a write that
// failed, or that has not happened in finishWriteTicks, leaves the device without it.
void BootLoader::reportFinish()
{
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
        exchange.setStatusText ("There was no response from device");

    // The failure text was set before the outcome; it reaches the owner now, not a tick later.
    juce::String text;

    if (exchange.takeStatusText (text))
        owner->bootloaderStatusChanged (text);
}
