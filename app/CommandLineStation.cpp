// The command line's station (--station): a bench that updates each unit as it is plugged in.
// The rest of CommandLineUpdate is in CommandLineUpdate.cpp.

#include "CommandLineUpdate.h"

#include "Texts.h"

#include "BootloaderArrivalWatch.h"
#include "CompressorUpdateMode.h"
#include "FirmwareImageIdentity.h"
#include "HidDeviceLink.h"
#include "JsonLine.h"

#include <algorithm>
#include <map>

namespace
{
    // The bytes are named as UTF-8 because juce::String's plain constructor from char pointers
    // expects ASCII.
    juce::String fromUtf8 (const std::string& text)
    {
        return juce::String (juce::CharPointer_UTF8 (text.c_str()));
    }
}

// Each turn of the loop looks for new units when a look is due, lets messages run, counts stop
// requests and brings the hold against sleep up to date. It ends once a stop request has cleared
// takingUnits and every unit has ended. The result is the worst status among the units, or 0 if
// none came.
int CommandLineUpdate::station()
{
    if (options.json)
    {
        auto ready = event ("station", nullptr);
        ready->setProperty ("state", "ready");
        printJson (ready);
    }
    else
    {
        printLine (Texts::get (TextId::cliStationReady));
    }

    auto* messages = juce::MessageManager::getInstance();
    // The first look is due at once. Times are compared through a signed difference because the
    // 32-bit counter wraps: with nextLookAt at 0xFFFFFFF0 and the counter at 0x10, the difference
    // is 32, so the look is due.
    auto nextLookAt = juce::Time::getMillisecondCounter();
    // 0 while no stop was asked for, 1 while running units may finish, 2 once they were
    // interrupted.
    auto stops = 0;

    for (;;)
    {
        // As often as the wizard's arrival watch looks, no more.
        if (takingUnits && (juce::int32) (juce::Time::getMillisecondCounter() - nextLookAt) >= 0)
        {
            lookForUnits();
            nextLookAt = juce::Time::getMillisecondCounter() + (juce::uint32) BootloaderArrivalWatch::lookIntervalMs;
        }

        // With nothing running the station sleeps until its next look or a stop request: the
        // framework's dispatch loop would wake every millisecond.
        const auto running = std::any_of (units.begin(), units.end(), [] (const auto& u) { return ! u.update->hasEnded(); });
        // An overdue look gives 1 rather than a negative wait.
        const auto untilLook = juce::jlimit (1, BootloaderArrivalWatch::lookIntervalMs,
                                             (int) (juce::int32) (nextLookAt - juce::Time::getMillisecondCounter()));
        auto requests = 0;

        if (running || ! takingUnits)
        {
            messages->runDispatchLoopUntil (20);
            requests = signals != nullptr ? signals->takeRequests() : 0;
        }
        else
        {
            // Gives waiting messages a turn before the sleep, during which none are dispatched.
            messages->runDispatchLoopUntil (0);

            if (signals != nullptr)
                requests = signals->waitForRequests (untilLook);
            else
                juce::Thread::sleep (untilLook);
        }

        if (signals != nullptr)
        {
            if (requests > 0 && stops == 0 && requests == 1)
            {
                // A single first request only stops the taking of new units; those running go on
                // to their end. With none running, the loop ends in this same turn.
                stops = 1;
                takingUnits = false;
                const auto updating = std::count_if (units.begin(), units.end(), [] (const auto& u) { return ! u.update->hasEnded(); });
                err << (updating == 0 ? Texts::get (TextId::cliStationStoppingIdle, { { "request", Texts::get (signals->lastRequest()) } })
                                      : Texts::get (TextId::cliStationStoppingBusy, { { "request", Texts::get (signals->lastRequest()) },
                                                                                      { "count", juce::String ((int) updating) } }))
                    << std::endl;
            }
            else if (requests > 0)
            {
                // Reached by a second request, or by two that arrive within one turn.
                stops = 2;
                takingUnits = false;
                interruptAll();
            }
        }

        // Needed on every turn: deviceUpdateEnded does not release the hold, so it is dropped here
        // once no unit is being written.
        holdAwake (true);

        if (! takingUnits && std::all_of (units.begin(), units.end(), [] (const auto& u) { return u.update->hasEnded(); }))
            break;
    }

    awake.reset();
    const auto status = worstStatusOfUnits();

    if (options.json)
        printJson (stationSummary (status).getDynamicObject());
    else
        printStationTable();

    // Written here too, so that a session without units still leaves a report, holding the summary
    // alone.
    writeStationReport();
    return status;
}

// A bootloader at a path not seen at the last look is a new unit; a path no longer listed is
// forgotten, so that the unit plugged in there again is a new one. Units are told apart by
// their path (the USB port), never by serial: two with the same serial, or none, are two.
void CommandLineUpdate::lookForUnits()
{
    const auto found = HidDeviceLink::list (CompressorUpdateMode::vendorId, CompressorUpdateMode::productId);
    std::set<std::string> now;

    for (const auto& device : found)
    {
        // Noted before the skip below, so that a unit that stays plugged in is still known at the
        // next look.
        now.insert (device.path);

        if (attached.count (device.path) != 0)
            continue;

        units.emplace_back (std::make_unique<DeviceUpdate> (*this, device.path, device.serialNumber));
        auto& unit = units.back();
        // The number is set once the unit is in the list and before anything is printed: event and
        // labelOf search the list and leave out a number of 0.
        unit.number = ++unitsSeen;

        if (options.json)
        {
            auto object = event ("device", unit.update.get());
            object->setProperty ("product", fromUtf8 (device.productName));
            printJson (object);
        }
        else
        {
            printLine (Texts::get (TextId::cliUnitPluggedIn, { { "label", labelOf (*unit.update) } }));
        }

        // Started last, so that the line announcing the unit comes before its first phase.
        unit.update->start();
    }

    // Replaced rather than merged: a path seen at one look, missing at the next and back at the
    // third counts as two units.
    attached = std::move (now);
}

int CommandLineUpdate::worstStatusOfUnits() const
{
    int status = 0;

    for (const auto& unit : units)
        status = std::max (status, UpdateOutcomes::exitStatus (unit.update->getOutcome()));

    return status;
}

// Also used in mid-session by the report, so units counts all while the other figures cover ended
// ones. With one updated in 20000 ms, one failed after 10000 ms and one still running, units is 3,
// updated 1 and the mean 15000.
juce::var CommandLineUpdate::stationSummary (int status) const
{
    auto summary = event ("summary", nullptr);
    // A sorted map, so that the causes come out in the same order whatever order the units failed
    // in.
    std::map<juce::String, int> failed;
    int updated = 0, ended = 0;
    juce::int64 totalMs = 0;

    for (const auto& unit : units)
    {
        if (! unit.update->hasEnded())
            continue;

        ++ended;
        totalMs += (juce::int64) unit.update->getFigures().durationMs;

        if (unit.update->getOutcome() == UpdateOutcome::updated)
            ++updated;
        else
            ++failed[UpdateOutcomes::name (unit.update->getOutcome())];
    }

    auto causes = std::make_unique<juce::DynamicObject>();

    for (const auto& [cause, count] : failed)
        causes->setProperty (cause, count);

    summary->setProperty ("exitStatus", status);
    summary->setProperty ("units", (int) units.size());
    summary->setProperty ("updated", updated);
    // release hands the object to the var, which counts references and deletes it.
    summary->setProperty ("failed", juce::var (causes.release()));
    summary->setProperty ("meanDurationMs", ended > 0 ? totalMs / ended : (juce::int64) 0);
    summary->setProperty ("imageIsStandIn", FirmwareImageIdentity::isStandIn);
    return juce::var (summary.get());
}

void CommandLineUpdate::printStationTable()
{
    // Built from the same summary as the JSON line, so that the two cannot disagree.
    const auto summary = stationSummary (worstStatusOfUnits());
    juce::StringArray causes;

    if (auto* failed = summary["failed"].getDynamicObject())
        for (const auto& cause : failed->getProperties())
            causes.add (Texts::get (TextId::cliStationFailedCause, { { "result", cause.name.toString() },
                                                                     { "count", cause.value.toString() } }));

    const auto noUnits = summary["units"].toString() == "0";
    printLine (Texts::get (noUnits ? TextId::cliStationSummaryEmpty
                                   : causes.isEmpty() ? TextId::cliStationSummary : TextId::cliStationSummaryFailed,
                           { { "units", summary["units"].toString() },
                             { "updated", summary["updated"].toString() },
                             { "causes", causes.joinIntoString (", ") },
                             { "seconds", juce::String ((double) summary["meanDurationMs"] / 1000.0, 1) } }));

    if (units.empty())
        return;

    // Each list starts with its heading, which becomes row 0. printColumns takes the number of
    // rows from the first list, so every list must gain one cell per unit.
    juce::StringArray numbers { Texts::get (TextId::cliColumnUnit) }, paths { Texts::get (TextId::cliColumnDevice) },
                      serials { Texts::get (TextId::cliColumnSerial) }, results { Texts::get (TextId::cliColumnResult) },
                      statuses { Texts::get (TextId::cliColumnExit) }, times { Texts::get (TextId::cliColumnTime) };

    for (const auto& unit : units)
    {
        const auto& u = unit.update;
        numbers.add (juce::String (unit.number));
        paths.add (fromUtf8 (u->getPath()));
        serials.add (u->getSerialNumber().empty() ? juce::String ("-") : fromUtf8 (u->getSerialNumber()));
        results.add (UpdateOutcomes::name (u->getOutcome()));
        statuses.add (juce::String (UpdateOutcomes::exitStatus (u->getOutcome())));
        times.add (Texts::get (TextId::cliSeconds, { { "seconds", juce::String ((double) u->getFigures().durationMs / 1000.0, 1) } }));
    }

    printColumns ({ numbers, paths, serials, results, statuses, times });
}

// The bench's record: each ended unit's record (as in the history, with its unit number and
// exit status), then the summary; rewritten whole as each unit ends, so that it always tells
// the session so far.
void CommandLineUpdate::writeStationReport()
{
    if (options.reportPath.isEmpty())
        return;

    juce::String text;

    for (const auto& unit : units)
    {
        // deviceUpdateEnded sets the record before it calls here, so the unit that has just ended
        // is included.
        if (! unit.update->hasEnded() || ! unit.record.isObject())
            continue;

        // A clone, because a copied var shares its object: the two fields added below would
        // otherwise end up in the unit's kept record.
        auto line = unit.record.clone();
        line.getDynamicObject()->setProperty ("unit", unit.number);
        line.getDynamicObject()->setProperty ("exitStatus", UpdateOutcomes::exitStatus (unit.update->getOutcome()));
        text << JsonLine::toString (line) << "\n";
    }

    text << JsonLine::toString (stationSummary (worstStatusOfUnits())) << "\n";

    // A relative path counts from the working directory; an absolute one is taken as it is.
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile (options.reportPath);

    // A failed write is told but leaves the exit status alone, and the next unit to end writes the
    // whole report again.
    if (! file.replaceWithText (text, false, false, "\n"))
        err << Texts::get (TextId::cliReportNotWritten, { { "path", file.getFullPathName() } }) << std::endl;
}
