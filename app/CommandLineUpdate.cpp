#include "CommandLineUpdate.h"

#include "Texts.h"

#include "BootloaderArrivalWatch.h"
#include "CompressorUpdateMode.h"
#include "FirmwareImageIdentity.h"
#include "HidDeviceLink.h"
#include "HistoryListing.h"
#include "JsonLine.h"

#include <algorithm>
#include <iostream>

#if JUCE_WINDOWS
 #include <windows.h>
 #include <io.h>
 #include <cstdio>
#else
 #include <sys/ioctl.h>
 #include <unistd.h>
#endif

namespace
{
    // A log or a pipe gets a progress line at every tenth; a terminal's line is redrawn.
    constexpr int plainProgressStep = 10;

    // What the progress line is cut to when the terminal does not say its width.
    constexpr int defaultTerminalWidth = 80;

    // The explicit UTF-8 pointer makes JUCE decode the bytes as UTF-8, so paths and names outside
    // ASCII survive.
    juce::String fromUtf8 (const std::string& text)
    {
        return juce::String (juce::CharPointer_UTF8 (text.c_str()));
    }

    // The statuses are numbered by severity.
    int worstStatus (int a, int b)
    {
        // A higher number is the worse outcome, so the maximum of 0 and 7 is 7, and one failed
        // device among several decides the exit status.
        return std::max (a, b);
    }

    int terminalWidth()
    {
       #if JUCE_WINDOWS
        CONSOLE_SCREEN_BUFFER_INFO info {};

        if (GetConsoleScreenBufferInfo (GetStdHandle (STD_OUTPUT_HANDLE), &info))
            return info.srWindow.Right - info.srWindow.Left + 1;
       #else
        winsize size {};

        if (ioctl (STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
            return size.ws_col;
       #endif

        return defaultTerminalWidth;
    }

    // The last part of a device's path: enough to tell the units of one run apart on a line
    // that must fit the terminal.
    juce::String shortNameOf (const std::string& path)
    {
        const auto full = fromUtf8 (path);
        const auto name = full.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
        return name.isEmpty() ? full : name;
    }
}

CommandLineUpdate::CommandLineUpdate (const CommandLineOptions::Parsed& parsedOptions, std::ostream& output,
                                      std::ostream& errors, bool outputIsTerminal, UpdateHistory historyToKeep,
                                      StopSignals* stopSignals)
    : options (parsedOptions), out (output), err (errors), terminal (outputIsTerminal && ! parsedOptions.json),
      history (std::move (historyToKeep)), signals (stopSignals)
{
}

CommandLineUpdate::~CommandLineUpdate()
{
    units.clear();

    // A thread still finishing a device write closes the device before the program ends,
    // unless a second stop request asked to end at once.
    if (! endAtOnce)
        [[maybe_unused]] const auto closed = BootLoader::waitForDevicesClosed (closeWaitMs);
}

int CommandLineUpdate::runInProgram (const CommandLineOptions::Parsed& options)
{
    // Before the framework starts its threads, which inherit the signals' block.
    StopSignals signals;
    const juce::ScopedJuceInitialiser_GUI framework;

   #if JUCE_WINDOWS
    const auto isTerminal = _isatty (_fileno (stdout)) != 0;
   #else
    const auto isTerminal = isatty (STDOUT_FILENO) != 0;
   #endif

    const auto status = CommandLineUpdate (options, std::cout, std::cerr, isTerminal, UpdateHistory(), &signals).run();
    signals.finished();
    return status;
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

// The stand-in image is made-up data: a build that carries it writes it only when told to by
// name, so that a bench script calling the binary never puts it into a real compressor.
int CommandLineUpdate::refuseStandIn()
{
    const auto status = UpdateOutcomes::standInRefused;

    err << Texts::get (TextId::cliStandInRefused)
        << std::endl;

    if (options.json)
    {
        auto summary = event ("summary", nullptr);
        summary->setProperty ("exitStatus", status);
        summary->setProperty ("devices", 0);
        summary->setProperty ("updated", 0);
        summary->setProperty ("imageIsStandIn", true);
        printJson (summary);
    }

    return status;
}

int CommandLineUpdate::update()
{
    if (FirmwareImageIdentity::isStandIn && ! options.allowStandIn)
        return refuseStandIn();

    tellUnfinished();

    if (options.station)
        return station();

    if (options.all)
    {
        const auto found = HidDeviceLink::list (CompressorUpdateMode::vendorId, CompressorUpdateMode::productId);

        for (const auto& device : found)
        {
            units.emplace_back (std::make_unique<DeviceUpdate> (*this, device.path, device.serialNumber));

            if (options.json)
            {
                auto object = event ("device", units.back().update.get());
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
                summary->setProperty ("imageIsStandIn", FirmwareImageIdentity::isStandIn);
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
        units.emplace_back (std::make_unique<DeviceUpdate> (*this, options.devicePath.toStdString(), std::string()));
    }

    for (auto& unit : units)
        unit.update->start();

    if (signals != nullptr)
        signals->onSessionEnding ([this] { if (stopRequested()) interruptAll(); });

    auto* messages = juce::MessageManager::getInstance();
    const auto allEnded = [this]
    {
        return std::all_of (units.begin(), units.end(), [] (const auto& u) { return u.update->hasEnded(); });
    };

    while (! allEnded())
    {
        messages->runDispatchLoopUntil (20);

        if (stopRequested())
            interruptAll();
    }

    if (signals != nullptr)
        signals->onSessionEnding (nullptr);

    awake.reset();

    int status = 0;
    int devices = 0;
    int updated = 0;

    for (const auto& unit : units)
    {
        const auto outcome = unit.update->getOutcome();
        status = worstStatus (status, UpdateOutcomes::exitStatus (outcome));
        updated += outcome == UpdateOutcome::updated ? 1 : 0;
        devices += outcome == UpdateOutcome::noBootloader ? 0 : 1;
    }

    if (options.json)
    {
        auto summary = event ("summary", nullptr);
        summary->setProperty ("exitStatus", status);
        summary->setProperty ("devices", devices);
        summary->setProperty ("updated", updated);
        summary->setProperty ("imageIsStandIn", FirmwareImageIdentity::isStandIn);
        printJson (summary);
    }
    else if (options.all)
    {
        printTable();
    }

    return status;
}

// An update that began to erase and never ended (the program was killed, the computer lost
// power) left its compressor without working firmware: said before anything else, until that
// device has been updated.
void CommandLineUpdate::tellUnfinished()
{
    for (const auto& unfinished : history.findUnfinished())
    {
        err << (unfinished.serialNumber.isNotEmpty()
                    ? Texts::get (TextId::cliUnfinishedWithSerial, { { "path", unfinished.devicePath },
                                                                     { "serial", unfinished.serialNumber },
                                                                     { "time", unfinished.time } })
                    : Texts::get (TextId::cliUnfinished, { { "path", unfinished.devicePath }, { "time", unfinished.time } }))
            << std::endl;

        if (options.json)
        {
            auto object = event ("unfinished", nullptr);
            object->setProperty ("path", unfinished.devicePath);
            object->setProperty ("serialNumber", unfinished.serialNumber);
            object->setProperty ("time", unfinished.time);
            object->setProperty ("from", unfinished.from);
            object->setProperty ("updateId", unfinished.updateId);
            printJson (object);
        }
    }
}

bool CommandLineUpdate::stopRequested()
{
    return signals != nullptr && signals->takeRequests() > 0;
}

// Every update still running stops in order; their ends are told once their devices are
// closed, or at once on a second request.
void CommandLineUpdate::interruptAll()
{
    const auto why = signals->lastRequest();

    err << Texts::get (TextId::cliStopping, { { "request", Texts::get (why) } }) << std::endl;

    for (auto& unit : units)
        unit.update->interrupt (why);

    for (auto waited = 0; waited < closeWaitMs; waited += 50)
    {
        if (BootLoader::waitForDevicesClosed (50))
            break;

        if (stopRequested())
        {
            endAtOnce = true;
            break;
        }
    }

    for (auto& unit : units)
        unit.update->endInterrupted();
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
                line << Texts::get (TextId::cliListedSerial, { { "serial", fromUtf8 (device.serialNumber) } });

            if (! device.productName.empty())
                line << "  " << fromUtf8 (device.productName);

            printLine (line);
        }
    }

    const auto status = found.empty() ? UpdateOutcomes::exitStatus (UpdateOutcome::noBootloader) : 0;

    if (options.json)
    {
        auto summary = event ("summary", nullptr);
        summary->setProperty ("exitStatus", status);
        summary->setProperty ("devices", (int) found.size());
        printJson (summary);
    }
    else if (found.empty())
    {
        printLine (Texts::get (TextId::cliNoBootloaderListed));
    }

    return status;
}

int CommandLineUpdate::showHistory()
{
    return HistoryListing::print (history, options.json, out, err);
}

CommandLineUpdate::Unit* CommandLineUpdate::unitOf (const DeviceUpdate& update)
{
    const auto found = std::find_if (units.begin(), units.end(), [&] (const auto& u) { return u.update.get() == &update; });
    return found == units.end() ? nullptr : &*found;
}

juce::String CommandLineUpdate::labelOf (const DeviceUpdate& update) const
{
    auto label = fromUtf8 (update.getPath());

    for (const auto& unit : units)
        if (unit.update.get() == &update && unit.number > 0)
            label = Texts::get (TextId::cliUnitLabel, { { "number", juce::String (unit.number) }, { "path", label } });

    const auto serial = update.getSerialNumber();

    if (! serial.empty())
        return Texts::get (TextId::cliLabelWithSerial, { { "label", label }, { "serial", fromUtf8 (serial) } });

    return label;
}

juce::DynamicObject::Ptr CommandLineUpdate::event (const char* name, const DeviceUpdate* update) const
{
    juce::DynamicObject::Ptr object = new juce::DynamicObject();
    object->setProperty ("version", jsonVersion);
    object->setProperty ("event", name);

    if (update != nullptr)
    {
        for (const auto& unit : units)
            if (unit.update.get() == update && unit.number > 0)
                object->setProperty ("unit", unit.number);

        object->setProperty ("path", fromUtf8 (update->getPath()));
        object->setProperty ("serialNumber", fromUtf8 (update->getSerialNumber()));
    }

    return object;
}

void CommandLineUpdate::printJson (const juce::DynamicObject::Ptr& object)
{
    write (JsonLine::toString (juce::var (object.get())) + "\n", true);
}

// On a terminal the progress line is cleared first and drawn again after the line.
void CommandLineUpdate::printLine (const juce::String& line)
{
    if (terminal && progressLineLength > 0)
        write ("\r" + juce::String::repeatedString (" ", (int) progressLineLength) + "\r", false);

    write (line + "\n", true);

    if (terminal && progressLineLength > 0)
    {
        progressLineLength = 0;
        redrawProgress();
    }
}

// A reader that went away (a closed pipe: SIGPIPE is ignored) costs the output, never the
// update: it is said once where it may still be read, and the update goes on.
void CommandLineUpdate::write (const juce::String& text, bool flushNow)
{
    if (outputLost)
        return;

    out << text.toRawUTF8();

    if (flushNow)
        out << std::flush;

    if (out.fail())
    {
        outputLost = true;
        err << Texts::get (TextId::cliOutputGone)
            << std::endl;
    }
}

// One line that fits the terminal: the unit's label where one is updating, otherwise each
// unit by the last part of its path.
void CommandLineUpdate::redrawProgress()
{
    juce::StringArray running;
    const Unit* only = nullptr;

    for (const auto& unit : units)
    {
        if (unit.update->hasEnded() || unit.percent < 0)
            continue;

        only = running.isEmpty() ? &unit : nullptr;
        running.add (Texts::get (TextId::cliUnitPercent, { { "name", shortNameOf (unit.update->getPath()) },
                                                           { "percent", juce::String (unit.percent) } }));
    }

    juce::String line;

    if (only != nullptr && units.size() == 1)
        line = Texts::get (TextId::cliProgramming, { { "percent", juce::String (only->percent) } });
    else if (only != nullptr)
        line = Texts::get (TextId::cliUnitProgramming, { { "label", labelOf (*only->update) }, { "percent", juce::String (only->percent) } });
    else if (! running.isEmpty())
        line = Texts::get (TextId::cliProgrammingSeveral, { { "units", running.joinIntoString ("  ") } });

    // The cursor stays on the line: one column is left free so that no terminal wraps it.
    const auto width = std::max (10, terminalWidth() - 1);

    if (line.length() > width)
        line = line.substring (0, width - 3) + "...";

    const auto length = (size_t) line.getNumBytesAsUTF8();
    auto drawn = "\r" + line;

    if (length < progressLineLength)
        drawn << juce::String::repeatedString (" ", (int) (progressLineLength - length)) << "\r" << line;

    write (drawn, true);
    progressLineLength = length;
}

// Each phase once, as it begins: a text told again (programming goes on) is no new line.
void CommandLineUpdate::deviceStatusChanged (DeviceUpdate& update, TextId text)
{
    auto* unit = unitOf (update);

    // The English text is the phase's identifier, in the JSON lines whatever the language:
    // scripts match it, so it stays what it always was (and the lines' version with it).
    const auto identifier = Texts::english (text);

    if (unit == nullptr || unit->phase == identifier)
        return;

    unit->phase = identifier;

    if (options.json)
    {
        auto object = event ("phase", &update);
        object->setProperty ("text", identifier);
        printJson (object);
        return;
    }

    printLine (Texts::get (TextId::cliLabelledLine, { { "label", labelOf (update) }, { "text", Texts::get (text) } }));
}

void CommandLineUpdate::deviceProgressChanged (DeviceUpdate& update, double fraction)
{
    auto* unit = unitOf (update);
    const auto percent = juce::jlimit (0, 100, (int) (fraction * 100.0));

    if (unit == nullptr || percent == unit->percent)
        return;

    const auto previous = unit->percent;
    unit->percent = percent;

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
        printLine (Texts::get (TextId::cliLabelledLine, { { "label", labelOf (update) },
                                                          { "text", Texts::get (TextId::cliProgramming, { { "percent", juce::String (percent) } }) } }));
    }
}

// Held from a device's first command: for a run of --update or --all to its end (one hold for
// every unit), for a station only while a unit is being written, so that an idle bench may
// sleep.
void CommandLineUpdate::holdAwake (bool onlyWhileWriting)
{
    const auto writing = std::any_of (units.begin(), units.end(), [] (const auto& u)
    {
        return ! u.update->hasEnded() && u.update->getStage() != DeviceUpdate::Stage::looking;
    });

    if (writing && awake == nullptr)
    {
        awake = std::make_unique<KeepAwake> (KeepAwake::updateReason());

        if (! awake->isHeld() && ! sleepProblemTold)
        {
            sleepProblemTold = true;
            err << Texts::get (TextId::cliKeepAwakeProblem, { { "problem", awake->getProblem() } })
                << std::endl;
        }
    }
    else if (! writing && onlyWhileWriting)
    {
        awake.reset();
    }
}

// The device opened: its first command goes out now, so the computer is kept awake from here
// to the end of the run (one hold for every unit); and for one device named by nothing, the
// first line that names it.
void CommandLineUpdate::deviceStageChanged (DeviceUpdate& update)
{
    // Told to erase: from here an end that never comes leaves the device to be updated again.
    if (auto* unit = unitOf (update); unit != nullptr && update.getStage() == DeviceUpdate::Stage::changing)
    {
        unit->updateId = UpdateHistory::newUpdateId();
        juce::String problem;

        if (! history.append (UpdateHistory::makeStartRecord ("command line", unit->updateId, update.getFigures()), problem))
            err << Texts::get (TextId::cliStartNotRecorded, { { "problem", problem } }) << std::endl;
    }

    holdAwake (options.station);

    if (update.getStage() == DeviceUpdate::Stage::opened && options.json && ! options.all && ! options.station)
    {
        auto object = event ("device", &update);

        for (const auto& device : HidDeviceLink::list (CompressorUpdateMode::vendorId, CompressorUpdateMode::productId))
            if (device.path == update.getPath())
                object->setProperty ("product", fromUtf8 (device.productName));

        printJson (object);
    }
}

void CommandLineUpdate::deviceUpdateEnded (DeviceUpdate& update)
{
    const auto& figures = update.getFigures();
    auto* unit = unitOf (update);
    const auto record = UpdateHistory::makeRecord ("command line", update.getOutcome(), figures,
                                                   unit != nullptr ? unit->updateId : juce::String());

    if (unit != nullptr)
        unit->record = record;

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
        // English whatever the language, as the phases' texts: a script that reads the message
        // sees the same bytes in every language.
        object->setProperty ("message", update.getEnglishMessage());

        if (options.station)
            object->setProperty ("mayUnplug", true);

        printJson (object);
    }
    else
    {
        const auto label = labelOf (update);
        auto message = update.getMessage().replace ("\n", " ").trim();

        while (message.contains ("  "))
            message = message.replace ("  ", " ");

        if (FirmwareImageIdentity::isStandIn)
            message << Texts::get (TextId::cliStandInMark);

        printLine (label.isEmpty() ? message : Texts::get (TextId::cliLabelledLine, { { "label", label }, { "text", message } }));
    }

    juce::String problem;

    if (! history.append (record, problem))
        err << Texts::get (TextId::cliRecordNotRecorded, { { "problem", problem } }) << std::endl;

    // Nothing more is written to it: a bench may take the unit away.
    if (options.station)
    {
        if (! options.json)
            printLine (Texts::get (TextId::cliUnitMayBeUnplugged, { { "label", labelOf (update) } }));

        writeStationReport();
    }
}

void CommandLineUpdate::printTable()
{
    juce::StringArray paths { Texts::get (TextId::cliColumnDevice) }, serials { Texts::get (TextId::cliColumnSerial) },
                      results { Texts::get (TextId::cliColumnResult) }, statuses { Texts::get (TextId::cliColumnExit) };

    for (const auto& unit : units)
    {
        const auto& u = unit.update;
        paths.add (fromUtf8 (u->getPath()));
        serials.add (u->getSerialNumber().empty() ? juce::String ("-") : fromUtf8 (u->getSerialNumber()));
        results.add (UpdateOutcomes::name (u->getOutcome()));
        statuses.add (juce::String (UpdateOutcomes::exitStatus (u->getOutcome())));
    }

    printColumns ({ paths, serials, results, statuses });
}

// Each column as wide as its widest cell and two spaces; the stand-in's line above the rows.
void CommandLineUpdate::printColumns (const std::vector<juce::StringArray>& columns)
{
    if (FirmwareImageIdentity::isStandIn)
        printLine (Texts::get (TextId::cliStandInUnits));

    std::vector<int> widths;

    for (const auto& column : columns)
    {
        int width = 0;

        for (const auto& cell : column)
            width = std::max (width, cell.length());

        widths.push_back (width + 2);
    }

    for (int row = 0; row < columns.front().size(); ++row)
    {
        juce::String line;

        for (size_t c = 0; c < columns.size(); ++c)
            line << (c + 1 < columns.size() ? columns[c][row].paddedRight (' ', widths[c]) : columns[c][row]);

        printLine (line);
    }
}
