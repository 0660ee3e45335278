#include "DeviceUpdate.h"

#include "CompressorUpdateMode.h"
#include "MainContentComponent.h"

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
    return requestedPath.empty() ? figures.devicePath : requestedPath;
}

std::string DeviceUpdate::getSerialNumber() const
{
    return figures.serialNumber.empty() ? listedSerialNumber : figures.serialNumber;
}

void DeviceUpdate::bootloaderStatusChanged (const juce::String& text)
{
    if (ended)
        return;

    figures = bootLoader->getFigures();
    listener.deviceStatusChanged (*this, text);
}

void DeviceUpdate::bootloaderProgressChanged (double fraction)
{
    if (! ended)
        listener.deviceProgressChanged (*this, fraction);
}

void DeviceUpdate::bootloaderFailed()
{
    const auto how = UpdateOutcomes::ofFailure (bootLoader->getFigures());

    end (how, how == UpdateOutcome::wrongDevice
                  ? juce::String ("The device answered as another device: it is not a Corvella Tarnline Compressor.")
                  : noBootloaderText());
}

void DeviceUpdate::bootloaderNotOpened (const DeviceOpenFailure& failure)
{
    end (UpdateOutcomes::ofOpenFailure (failure), MainContentComponent::notOpenedText (failure));
}

// A terminal has no "RETRY": the update ends here, saying what the device did last.
void DeviceUpdate::bootloaderStopped (UpdateSnapshot::StopCause)
{
    const auto now = bootLoader->getFigures();
    end (UpdateOutcome::stopped,
         now.lastStatus + " (the device last answered: " + UpdateOutcomes::commandName (now.lastAnswered)
             + ", after " + juce::String (now.commandsSent) + " commands sent)");
}

void DeviceUpdate::bootloaderResumed()
{
}

void DeviceUpdate::bootloaderFinished()
{
    end (UpdateOutcome::updated, MainContentComponent::upToDateLine);
}

void DeviceUpdate::end (UpdateOutcome how, const juce::String& text)
{
    if (ended)
        return;

    ended = true;
    outcome = how;
    message = text;
    figures = bootLoader->getFigures();
    listener.deviceUpdateEnded (*this);
}
