/*
 * Prints the update history while it is being read: forEachRecord hands over one record at a time
 * and the callback writes its line at once, so no list of records is built here. With json a
 * record goes through withEvent and JsonLine::toString; otherwise textOf fills a sentence from
 * fields passed through printable. How the reading went is looked at afterwards, and decides the
 * exit status and what is told on err.
 */
#include "HistoryListing.h"

#include "Texts.h"

#include "JsonLine.h"

namespace
{
    // A field is outside input (a serial number comes from the device): no control character
    // of it reaches the terminal, each is shown as U+FFFD.
    juce::String printable (const juce::var& value)
    {
        juce::String text;

        // A field the record lacks is a void var with empty text, so the sentence gets a gap there
        // and the listing goes on.
        for (auto p = value.toString().getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            // These are the C0 controls, DEL and the C1 controls: an ESC (0x1b), which could start
            // a terminal sequence, is replaced, while a space (0x20) stays.
            text += (c < 0x20 || (c >= 0x7f && c <= 0x9f)) ? (juce::juce_wchar) 0xfffd : c;
        }

        return text;
    }

    // Anything but exactly "started" counts as a result, a record without an event included.
    bool isStart (const juce::var& record)
    {
        return record["event"].toString() == "started";
    }

    // The record with its event right after its version: a version 1 record had none.
    juce::var withEvent (const juce::var& record)
    {
        if (record.hasProperty ("event"))
            return record;

        // A juce::var only refers to its object, so adding the event to the record itself would
        // change the caller's data, and put the event last.
        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty ("version", record["version"]);
        object->setProperty ("event", "result");

        // The version comes round again here, but setting an existing name replaces its value in
        // place: {version, time} becomes {version, event, time}.
        for (const auto& field : record.getDynamicObject()->getProperties())
            object->setProperty (field.name, field.value);

        // The var's reference count takes over the object that release() gives up.
        return juce::var (object.release());
    }

    // A start names its update; a result tells how it ended and its figures.
    juce::String textOf (const juce::var& record)
    {
        const auto device = [&]
        {
            if (record["serialNumber"].toString().isEmpty())
                return printable (record["devicePath"]);

            return Texts::get (TextId::cliHistoryDeviceSerial, { { "path", printable (record["devicePath"]) },
                                                                 { "serial", printable (record["serialNumber"]) } });
        };

        if (isStart (record))
            return Texts::get (TextId::cliHistoryStarted, { { "time", printable (record["time"]) },
                                                            { "device", device() },
                                                            { "updateId", printable (record["updateId"]) },
                                                            { "from", printable (record["from"]) },
                                                            { "version", printable (record["programVersion"]) } });

        return Texts::get (TextId::cliHistoryResult, { { "time", printable (record["time"]) },
                                                       { "result", printable (record["result"]) },
                                                       { "device", device() },
                                                       { "durationMs", printable (record["durationMs"]) },
                                                       { "commandsSent", printable (record["commandsSent"]) },
                                                       { "resends", printable (record["resends"]) },
                                                       { "lastAnswered", printable (record["lastAnswered"]) },
                                                       { "from", printable (record["from"]) },
                                                       { "version", printable (record["programVersion"]) } });
    }
}

namespace HistoryListing
{
int print (const UpdateHistory& history, bool json, std::ostream& out, std::ostream& err)
{
    const auto path = history.getFile().getFullPathName();

    const auto reading = history.forEachRecord ([&] (const juce::var& record)
    {
        out << (json ? JsonLine::toString (withEvent (record)) : textOf (record)) << '\n';
    });

    // Flushed before err is written to, so that on a shared terminal the records come before the
    // message about them.
    out.flush();

    switch (reading.status)
    {
        case UpdateHistory::Reading::Status::noFile:
            // With json an absent history gives no lines at all, as a sentence would not parse as
            // JSON.
            if (! json)
                out << Texts::get (TextId::cliHistoryNone, { { "path", path } }) << std::endl;

            return 0;

        case UpdateHistory::Reading::Status::unreadable:
            err << Texts::get (TextId::cliHistoryUnreadable, { { "path", path }, { "problem", reading.problem } }) << std::endl;
            return 1;

        case UpdateHistory::Reading::Status::read:
            break;
    }

    // Damaged lines are told on err, apart from the records, and leave the exit status at 0.
    if (reading.damagedLines > 0)
        err << Texts::get (reading.damagedLines == 1 ? TextId::cliHistoryDamagedLine : TextId::cliHistoryDamagedLines,
                           { { "count", juce::String (reading.damagedLines) }, { "path", path } })
            << std::endl;

    return 0;
}
}
