#include "CommandLineUpdate.h"

#include "CompressorUpdateMode.h"
#include "FirmwareImageIdentity.h"
#include "HidDeviceLink.h"
#include "HistoryListing.h"
#include "JsonLine.h"

#include <algorithm>
#include <iostream>

#if JUCE_WINDOWS
 #include <io.h>
 #include <cstdio>
#else
 #include <unistd.h>
#endif

namespace
{
    // A log or a pipe gets a progress line at every tenth; a terminal's line is redrawn.
    constexpr int plainProgressStep = 10;

    juce::String fromUtf8 (const std::string& text)
    {
        return juce::String (juce::CharPointer_UTF8 (text.c_str()));
    }

    // The statuses are numbered by severity.
    int worstStatus (int a, int b)
    {
        return std::max (a, b);
    }
}

CommandLineUpdate::CommandLineUpdate (const CommandLineOptions::Parsed& parsedOptions, std::ostream& output,
                                      std::ostream& errors, bool outputIsTerminal, UpdateHistory historyToKeep)
    : options (parsedOptions), out (output), err (errors), terminal (outputIsTerminal && ! parsedOptions.json),
      history (std::move (historyToKeep))
{
}

CommandLineUpdate::~CommandLineUpdate()
{
    updates.clear();

    // A thread still finishing a device write closes the device before the program ends.
    [[maybe_unused]] const auto closed = BootLoader::waitForDevicesClosed (closeWaitMs);
}

int CommandLineUpdate::runInProgram (const CommandLineOptions::Parsed& options)
{
    const juce::ScopedJuceInitialiser_GUI framework;

   #if JUCE_WINDOWS
    const auto isTerminal = _isatty (_fileno (stdout)) != 0;
   #else
    const auto isTerminal = isatty (STDOUT_FILENO) != 0;
   #endif

    return CommandLineUpdate (options, std::cout, std::cerr, isTerminal).run();
}

int CommandLineUpdate::answer (const CommandLineOptions::Parsed& options, const juce::String& programName,
                               const juce::String& programVersion)
{
    switch (options.request)
    {
        case CommandLineOptions::Request::update:
        case CommandLineOptions::Request::listDevices:
        case CommandLineOptions::Request::showHistory:
            return runInProgram (options);

        case CommandLineOptions::Request::startWizard:
        case CommandLineOptions::Request::showVersion:
        case CommandLineOptions::Request::showHelp:
        case CommandLineOptions::Request::refuse:
            break;
    }

    return CommandLineOptions::answer (options, programName, programVersion,
                                       { FirmwareImageIdentity::sha256, FirmwareImageIdentity::isStandIn });
}

int CommandLineUpdate::run()
{
    switch (options.request)
    {
        case CommandLineOptions::Request::update:        return update();
        case CommandLineOptions::Request::listDevices:   return listDevices();
        case CommandLineOptions::Request::showHistory:   return showHistory();

        case CommandLineOptions::Request::startWizard:
        case CommandLineOptions::Request::showVersion:
        case CommandLineOptions::Request::showHelp:
        case CommandLineOptions::Request::refuse:
            break;
    }

    jassertfalse;
    return UpdateOutcomes::badUsage;
}

int CommandLineUpdate::update()
{
    if (options.all)
    {
        const auto found = HidDeviceLink::list (CompressorUpdateMode::vendorId, CompressorUpdateMode::productId);

        for (const auto& device : found)
        {
            updates.push_back (std::make_unique<DeviceUpdate> (*this, device.path, device.serialNumber));

            if (options.json)
            {
                auto object = event ("device", updates.back().get());
                object->setProperty ("product", fromUtf8 (device.productName));
                printJson (object);
            }
        }

        if (found.empty())
        {
            const auto status = UpdateOutcomes::exitStatus (UpdateOutcome::noBootloader);

            if (options.json)
            {
                auto summary = event ("summary", nullptr);
                summary->setProperty ("exitStatus", status);
                summary->setProperty ("devices", 0);
                summary->setProperty ("updated", 0);
                printJson (summary);
            }
            else
            {
                printLine (DeviceUpdate::noBootloaderText());
            }

            return status;
        }
    }
    else
    {
        updates.push_back (std::make_unique<DeviceUpdate> (*this, options.devicePath.toStdString(), std::string()));
    }

    percents.assign (updates.size(), -1);

    for (auto& u : updates)
        u->start();

    auto* messages = juce::MessageManager::getInstance();
    const auto allEnded = [this]
    {
        return std::all_of (updates.begin(), updates.end(), [] (const auto& u) { return u->hasEnded(); });
    };

    while (! allEnded())
        messages->runDispatchLoopUntil (20);

    int status = 0;
    int updated = 0;

    for (const auto& u : updates)
    {
        status = worstStatus (status, UpdateOutcomes::exitStatus (u->getOutcome()));
        updated += u->getOutcome() == UpdateOutcome::updated ? 1 : 0;
    }

    if (options.json)
    {
        auto summary = event ("summary", nullptr);
        summary->setProperty ("exitStatus", status);
        summary->setProperty ("devices", (int) updates.size());
        summary->setProperty ("updated", updated);
        printJson (summary);
    }
    else if (options.all)
    {
        printTable();
    }

    return status;
}

int CommandLineUpdate::listDevices()
{
    const auto found = HidDeviceLink::list (CompressorUpdateMode::vendorId, CompressorUpdateMode::productId);

    for (const auto& device : found)
    {
        if (options.json)
        {
            auto object = event ("device", nullptr);
            object->setProperty ("path", fromUtf8 (device.path));
            object->setProperty ("serialNumber", fromUtf8 (device.serialNumber));
            object->setProperty ("product", fromUtf8 (device.productName));
            printJson (object);
        }
        else
        {
            auto line = fromUtf8 (device.path);

            if (! device.serialNumber.empty())
                line << "  serial " << fromUtf8 (device.serialNumber);

            if (! device.productName.empty())
                line << "  " << fromUtf8 (device.productName);

            printLine (line);
        }
    }

    if (found.empty())
    {
        if (! options.json)
            printLine ("No bootloader found.");

        return UpdateOutcomes::exitStatus (UpdateOutcome::noBootloader);
    }

    return 0;
}

int CommandLineUpdate::showHistory()
{
    return HistoryListing::print (history, options.json, out, err);
}

juce::String CommandLineUpdate::labelOf (const DeviceUpdate& update) const
{
    auto label = fromUtf8 (update.getPath());
    const auto serial = update.getSerialNumber();

    if (! serial.empty())
        label << " (serial " << fromUtf8 (serial) << ")";

    return label;
}

juce::DynamicObject::Ptr CommandLineUpdate::event (const char* name, const DeviceUpdate* update) const
{
    juce::DynamicObject::Ptr object = new juce::DynamicObject();
    object->setProperty ("version", jsonVersion);
    object->setProperty ("event", name);

    if (update != nullptr)
    {
        object->setProperty ("path", fromUtf8 (update->getPath()));
        object->setProperty ("serialNumber", fromUtf8 (update->getSerialNumber()));
    }

    return object;
}

void CommandLineUpdate::printJson (const juce::DynamicObject::Ptr& object)
{
    out << JsonLine::toString (juce::var (object.get())) << std::endl;
}

// On a terminal the progress line is cleared first and drawn again after the line.
void CommandLineUpdate::printLine (const juce::String& line)
{
    if (terminal && progressLineLength > 0)
        out << '\r' << std::string (progressLineLength, ' ') << '\r';

    out << line << std::endl;

    if (terminal && progressLineLength > 0)
    {
        progressLineLength = 0;
        redrawProgress();
    }
}

void CommandLineUpdate::redrawProgress()
{
    juce::String line;

    for (size_t i = 0; i < updates.size(); ++i)
        if (! updates[i]->hasEnded() && percents[i] >= 0)
            line << (line.isEmpty() ? "" : "   ") << (updates.size() > 1 ? labelOf (*updates[i]) + " " : juce::String())
                 << "Programming " << percents[i] << " %";

    const auto length = (size_t) line.getNumBytesAsUTF8();
    out << '\r' << line;

    if (length < progressLineLength)
        out << std::string (progressLineLength - length, ' ') << '\r' << line;

    out << std::flush;
    progressLineLength = length;
}

void CommandLineUpdate::deviceStatusChanged (DeviceUpdate& update, const juce::String& text)
{
    if (options.json)
    {
        auto object = event ("phase", &update);
        object->setProperty ("text", text);
        printJson (object);
        return;
    }

    printLine (labelOf (update) + ": " + text);
}

void CommandLineUpdate::deviceProgressChanged (DeviceUpdate& update, double fraction)
{
    const auto index = (size_t) std::distance (updates.begin(), std::find_if (updates.begin(), updates.end(),
                                                                               [&] (const auto& u) { return u.get() == &update; }));
    const auto percent = juce::jlimit (0, 100, (int) (fraction * 100.0));

    if (index >= percents.size() || percent == percents[index])
        return;

    const auto previous = percents[index];
    percents[index] = percent;

    if (options.json)
    {
        auto object = event ("progress", &update);
        object->setProperty ("percent", percent);
        printJson (object);
    }
    else if (terminal)
    {
        redrawProgress();
    }
    else if (percent / plainProgressStep != previous / plainProgressStep || previous < 0)
    {
        printLine (labelOf (update) + ": Programming " + juce::String (percent) + " %");
    }
}

void CommandLineUpdate::deviceUpdateEnded (DeviceUpdate& update)
{
    const auto& figures = update.getFigures();
    const auto record = UpdateHistory::makeRecord ("command line", update.getOutcome(), figures);

    if (options.json)
    {
        auto object = event ("result", &update);

        if (auto* fields = record.getDynamicObject())
            for (const auto& field : fields->getProperties())
                if (field.name.toString() != "version")
                    object->setProperty (field.name, field.value);

        object->setProperty ("path", fromUtf8 (update.getPath()));
        object->setProperty ("serialNumber", fromUtf8 (update.getSerialNumber()));
        object->setProperty ("exitStatus", UpdateOutcomes::exitStatus (update.getOutcome()));
        object->setProperty ("message", update.getMessage());
        printJson (object);
    }
    else
    {
        const auto label = labelOf (update);
        auto message = update.getMessage().replace ("\n", " ").trim();

        while (message.contains ("  "))
            message = message.replace ("  ", " ");

        printLine ((label.isEmpty() ? juce::String() : label + ": ") + message);
    }

    juce::String problem;

    if (! history.append (record, problem))
        err << "The update's record is not in the history: " << problem << std::endl;
}

void CommandLineUpdate::printTable()
{
    juce::StringArray paths { "DEVICE" }, serials { "SERIAL" }, results { "RESULT" }, statuses { "EXIT" };

    for (const auto& u : updates)
    {
        paths.add (fromUtf8 (u->getPath()));
        serials.add (u->getSerialNumber().empty() ? juce::String ("-") : fromUtf8 (u->getSerialNumber()));
        results.add (UpdateOutcomes::name (u->getOutcome()));
        statuses.add (juce::String (UpdateOutcomes::exitStatus (u->getOutcome())));
    }

    const auto widthOf = [] (const juce::StringArray& column)
    {
        int width = 0;

        for (const auto& cell : column)
            width = std::max (width, cell.length());

        return width + 2;
    };

    const auto pathWidth = widthOf (paths), serialWidth = widthOf (serials), resultWidth = widthOf (results);

    for (int row = 0; row < paths.size(); ++row)
        printLine (paths[row].paddedRight (' ', pathWidth) + serials[row].paddedRight (' ', serialWidth)
                   + results[row].paddedRight (' ', resultWidth) + statuses[row]);
}
