#include "DeviceUpdate.h"

#include "StatusTexts.h"
#include "Texts.h"

#include <cstring>
#include <initializer_list>
#include <utility>

namespace
{
    // Each end's text is made twice: in the chosen language for the terminal, and in English
    // for the JSON lines, which read the same in every language.
    struct Wording
    {
        // From the flag end() passes to the text it is given.
        Wording (bool english) : inEnglish (english) {}

        bool inEnglish;

        juce::String operator() (TextId id, std::initializer_list<std::pair<juce::String, juce::String>> arguments = {}) const
        {
            return inEnglish ? Texts::english (id, arguments) : Texts::get (id, arguments);
        }
    };

    // What a terminal is told where the wizard would say "click "RETRY"": the same steps,
    // ending in running the command again.
    juce::String notOpenedLine (const DeviceOpenFailure& failure, const Wording& say)
    {
        switch (failure.reason)
        {
            case DeviceOpenFailure::Reason::accessDenied:  return say (TextId::cliNotOpenedAccessDenied);
            case DeviceOpenFailure::Reason::claimed:       return say (TextId::cliNotOpenedClaimed);

            case DeviceOpenFailure::Reason::otherError:
            case DeviceOpenFailure::Reason::notFound:
                break;
        }

        auto error = juce::String();

        if (failure.errorNumber != 0)
            error = say (TextId::cliOpenErrorNumber, { { "number", juce::String (failure.errorNumber) },
                                                       { "reason", juce::String (std::strerror (failure.errorNumber)) } });
        else if (! failure.detail.empty())
            error = say (TextId::cliOpenErrorDetail, { { "detail", juce::String (juce::CharPointer_UTF8 (failure.detail.c_str())) } });

        return say (TextId::cliNotOpenedFailed, { { "error", error } });
    }

    juce::String lastDone (const BootLoader::Figures& figures, const Wording& say)
    {
        return say (TextId::cliLastAnswered, { { "command", UpdateOutcomes::commandName (figures.lastAnswered) },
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
    // The number in the figures takes precedence; the listed one fills in until then.
    return figures.serialNumber.empty() ? listedSerialNumber : figures.serialNumber;
}

void DeviceUpdate::interrupt (TextId why)
{
    if (ended || bootLoader == nullptr)
        return;

    interruptedBy = why;
    bootLoader->stop();
}

void DeviceUpdate::endInterrupted()
{
    if (ended || ! interruptedBy.has_value())
        return;

    takeFigures();
    bootLoader.reset();

    end (UpdateOutcome::interrupted, [this] (const Wording& say)
    {
        return say (stage == Stage::changing ? TextId::cliInterruptedPartWritten : TextId::cliInterruptedNothingErased,
                    { { "request", say (*interruptedBy) }, { "lastAnswered", lastDone (figures, say) } });
    });
}

// After interrupt() a hand-over already on its way may still report: nothing of it is told.
bool DeviceUpdate::isDone() const noexcept
{
    return ended || interruptedBy.has_value();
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

    end (how, [how] (const Wording& say)
    {
        return say (how == UpdateOutcome::wrongDevice ? TextId::cliWrongDevice : TextId::cliNoBootloader);
    });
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

    // A copy: the failure belongs to the BootLoader, which end() lets go before the text is made.
    end (UpdateOutcomes::ofOpenFailure (failure), [failure] (const Wording& say) { return notOpenedLine (failure, say); });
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
        end (UpdateOutcome::stopped, [this, cause] (const Wording& say)
        {
            return say (TextId::cliStoppedNoResponse, { { "status", say (textOf (cause)) }, { "lastAnswered", lastDone (figures, say) } });
        });
        return;
    }

    end (UpdateOutcome::imageUnreadable, [cause] (const Wording& say)
    {
        return say (TextId::cliImageUnreadable, { { "reason", say (textOf (cause)) } });
    });
}

void DeviceUpdate::bootloaderResumed()
{
}

void DeviceUpdate::bootloaderFinished()
{
    if (isDone())
        return;

    end (UpdateOutcome::updated, [] (const Wording& say) { return say (TextId::upToDateLine); });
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

void DeviceUpdate::end (UpdateOutcome how, const std::function<juce::String (bool inEnglish)>& textIn)
{
    if (ended)
        return;

    // The BootLoader goes at once: its thread closes the device, so that a unit that ended is
    // let go however long the run goes on (the owner may delete it in any of its calls).
    takeFigures();
    bootLoader.reset();
    ended = true;
    outcome = how;
    message = textIn (false);
    englishMessage = textIn (true);

    // A device that was named or listed but not opened (claimed, not opened) is still the
    // device the record is about.
    if (figures.devicePath.empty())
        figures.devicePath = requestedPath;

    if (figures.serialNumber.empty())
        figures.serialNumber = listedSerialNumber;

    listener.deviceUpdateEnded (*this);
}
