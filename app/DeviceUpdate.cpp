#include "DeviceUpdate.h"

#include "CompressorUpdateMode.h"
#include "MainContentComponent.h"
#include "StatusTexts.h"

namespace
{
    // What a terminal is told where the wizard would say "click "RETRY"": the same steps,
    // ending in running the command again.
    juce::String notOpenedLine (const DeviceOpenFailure& failure)
    {
        constexpr auto again = "Then run this command again.";

        switch (failure.reason)
        {
            case DeviceOpenFailure::Reason::accessDenied:
                return juce::String ("No access to the Compressor: it is in update mode, but this user may not open it. ")
                     + "To allow it, install the cv-fu-tcompressor package, or run the two commands in the README "
                     + "under \"Device access on Linux\". " + again;

            case DeviceOpenFailure::Reason::claimed:
                return juce::String ("Another copy of this program has the Compressor open. ")
                     + "If its window shows \"RETRY\", close that window; otherwise wait until its update has finished. "
                     + again;

            case DeviceOpenFailure::Reason::otherError:
            case DeviceOpenFailure::Reason::notFound:
                break;
        }

        auto error = juce::String();

        if (failure.errorNumber != 0)
            error = " (error " + juce::String (failure.errorNumber) + ": " + juce::String (std::strerror (failure.errorNumber)) + ")";
        else if (! failure.detail.empty())
            error = " (" + juce::String (juce::CharPointer_UTF8 (failure.detail.c_str())) + ")";

        return "The Compressor could not be opened: it is in update mode, but opening it failed" + error
             + ". Unplug the USB cable and plug it in again, put the Compressor into update mode again, then run "
               "this command again.";
    }

    juce::String lastDone (const BootLoader::Figures& figures)
    {
        return juce::String ("the device last answered: ") + UpdateOutcomes::commandName (figures.lastAnswered)
             + ", after " + juce::String (figures.commandsSent) + " commands sent";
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
    return juce::String ("No bootloader found. Put the Compressor into update mode: select ") + CompressorUpdateMode::toSelect
         + ", then press " + CompressorUpdateMode::toPress + ".";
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

    const auto what = stage == Stage::changing
                          ? juce::String ("the Compressor was left part-written (") + lastDone (figures)
                                + "): update it again before using it."
                          : juce::String ("nothing had been erased (") + lastDone (figures) + ").";

    end (UpdateOutcome::interrupted, "Interrupted by " + interruptedBy + ": " + what);
}

// After interrupt() a hand-over already on its way may still report: nothing of it is told.
bool DeviceUpdate::isDone() const noexcept
{
    return ended || interruptedBy.isNotEmpty();
}

void DeviceUpdate::bootloaderStatusChanged (const juce::String& text)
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
                  ? juce::String ("The device answered as another device: it is not a Corvella Tarnline Compressor.")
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
        end (UpdateOutcome::stopped, figures.lastStatus + " (" + lastDone (figures) + ")");
        return;
    }

    end (UpdateOutcome::imageUnreadable,
         juce::String ("The firmware image in this program could not be read (") + textOf (cause)
             + "); nothing more was sent to the Compressor. Install the program again, then update the Compressor.");
}

void DeviceUpdate::bootloaderResumed()
{
}

void DeviceUpdate::bootloaderFinished()
{
    if (isDone())
        return;

    end (UpdateOutcome::updated, MainContentComponent::upToDateLine);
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
