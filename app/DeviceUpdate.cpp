#include "DeviceUpdate.h"

#include "StatusTexts.h"
#include "Texts.h"

#include <cstring>

namespace
{
    // What a terminal is told where the wizard would say "click "RETRY"": the same steps,
    // ending in running the command again.
    juce::String notOpenedLine (const DeviceOpenFailure& failure)
    {
        switch (failure.reason)
        {
            case DeviceOpenFailure::Reason::accessDenied:  return Texts::get (TextId::cliNotOpenedAccessDenied);
            case DeviceOpenFailure::Reason::claimed:       return Texts::get (TextId::cliNotOpenedClaimed);

            case DeviceOpenFailure::Reason::otherError:
            case DeviceOpenFailure::Reason::notFound:
                break;
        }

        auto error = juce::String();

        if (failure.errorNumber != 0)
            error = Texts::get (TextId::cliOpenErrorNumber, { { "number", juce::String (failure.errorNumber) },
                                                              { "reason", juce::String (std::strerror (failure.errorNumber)) } });
        else if (! failure.detail.empty())
            error = Texts::get (TextId::cliOpenErrorDetail, { { "detail", juce::String (juce::CharPointer_UTF8 (failure.detail.c_str())) } });

        return Texts::get (TextId::cliNotOpenedFailed, { { "error", error } });
    }

    juce::String lastDone (const BootLoader::Figures& figures)
    {
        return Texts::get (TextId::cliLastAnswered, { { "command", UpdateOutcomes::commandName (figures.lastAnswered) },
                                                      { "count", juce::String (figures.commandsSent) } });
    }
}

DeviceUpdate::DeviceUpdate (Listener& listenerToTell, std::string devicePath, std::string serialNumber)
    : listener (listenerToTell), requestedPath (std::move (devicePath)), listedSerialNumber (std::move (serialNumber))
{
}

// The BootLoader lets go of its thread, which closes the device on its own.
DeviceUpdate::~DeviceUpdate() = default;

void DeviceUpdate::start()
{
    bootLoader = std::make_unique<BootLoader> (this, requestedPath, BootLoader::HandOver::atOnce);
    figures = bootLoader->getFigures();
}

juce::String DeviceUpdate::noBootloaderText()
{
    return Texts::get (TextId::cliNoBootloader);
}

std::string DeviceUpdate::getPath() const
{
    return figures.devicePath.empty() ? requestedPath : figures.devicePath;
}

std::string DeviceUpdate::getSerialNumber() const
{
    return figures.serialNumber.empty() ? listedSerialNumber : figures.serialNumber;
}

void DeviceUpdate::interrupt (const juce::String& why)
{
    if (ended || bootLoader == nullptr)
        return;

    interruptedBy = why;
    bootLoader->stop();
}

void DeviceUpdate::endInterrupted()
{
    if (ended || interruptedBy.isEmpty())
        return;

    takeFigures();
    bootLoader.reset();

    end (UpdateOutcome::interrupted,
         Texts::get (stage == Stage::changing ? TextId::cliInterruptedPartWritten : TextId::cliInterruptedNothingErased,
                     { { "request", interruptedBy }, { "lastAnswered", lastDone (figures) } }));
}

// After interrupt() a hand-over already on its way may still report: nothing of it is told.
bool DeviceUpdate::isDone() const noexcept
{
    return ended || interruptedBy.isNotEmpty();
}

void DeviceUpdate::bootloaderStatusChanged (TextId text)
{
    if (isDone())
        return;

    takeFigures();
    const auto before = stage;

    if (text == StatusTexts::checkingDevice && stage == Stage::looking)
        stage = Stage::opened;
    else if (text == StatusTexts::erasing || text == StatusTexts::programming)
        stage = Stage::changing;

    // The stage first: a start record comes before the line that says erasing.
    if (stage != before)
        listener.deviceStageChanged (*this);

    listener.deviceStatusChanged (*this, text);
}

void DeviceUpdate::bootloaderProgressChanged (double fraction)
{
    if (! isDone())
        listener.deviceProgressChanged (*this, fraction);
}

void DeviceUpdate::bootloaderFailed()
{
    if (isDone())
        return;

    const auto how = UpdateOutcomes::ofFailure (bootLoader->getFigures());

    end (how, how == UpdateOutcome::wrongDevice
                  ? Texts::get (TextId::cliWrongDevice)
                  : noBootloaderText());
}

void DeviceUpdate::bootloaderNotOpened (const DeviceOpenFailure& failure)
{
    if (isDone())
        return;

    if (figures.devicePath.empty())
    {
        figures.devicePath = failure.devicePath;
        figures.serialNumber = failure.serialNumber;
    }

    end (UpdateOutcomes::ofOpenFailure (failure), notOpenedLine (failure));
}

// A terminal has no "RETRY": the update ends here. The BootLoader goes first, so that a late
// reply cannot move it on after it has been told as stopped: its thread finishes the command in
// hand and closes the device.
void DeviceUpdate::bootloaderStopped (UpdateSnapshot::StopCause cause)
{
    if (isDone())
        return;

    takeFigures();
    bootLoader.reset();

    if (cause == UpdateSnapshot::StopCause::noResponse)
    {
        end (UpdateOutcome::stopped, Texts::get (TextId::cliStoppedNoResponse, { { "status", Texts::get (textOf (cause)) },
                                                                                { "lastAnswered", lastDone (figures) } }));
        return;
    }

    end (UpdateOutcome::imageUnreadable, Texts::get (TextId::cliImageUnreadable, { { "reason", Texts::get (textOf (cause)) } }));
}

void DeviceUpdate::bootloaderResumed()
{
}

void DeviceUpdate::bootloaderFinished()
{
    if (isDone())
        return;

    end (UpdateOutcome::updated, Texts::get (TextId::upToDateLine));
}

void DeviceUpdate::takeFigures()
{
    if (bootLoader == nullptr)
        return;

    auto now = bootLoader->getFigures();

    // Once known, the device's path and serial stay, whatever the end.
    if (now.devicePath.empty())
    {
        now.devicePath = figures.devicePath;
        now.serialNumber = figures.serialNumber;
    }

    figures = std::move (now);
}

void DeviceUpdate::end (UpdateOutcome how, const juce::String& text)
{
    if (ended)
        return;

    // The BootLoader goes at once: its thread closes the device, so that a unit that ended is
    // let go however long the run goes on (the owner may delete it in any of its calls).
    takeFigures();
    bootLoader.reset();
    ended = true;
    outcome = how;
    message = text;

    // A device that was named or listed but not opened (claimed, not opened) is still the
    // device the record is about.
    if (figures.devicePath.empty())
        figures.devicePath = requestedPath;

    if (figures.serialNumber.empty())
        figures.serialNumber = listedSerialNumber;

    listener.deviceUpdateEnded (*this);
}
