#include "HistoryListing.h"

#include "JsonLine.h"

namespace
{
    // A field is outside input (a serial number comes from the device): no control character
    // of it reaches the terminal, each is shown as U+FFFD.
    juce::String printable (const juce::var& value)
    {
        juce::String text;

        for (auto p = value.toString().getCharPointer(); ! p.isEmpty(); ++p)
        {
            const auto c = *p;
            text += (c < 0x20 || (c >= 0x7f && c <= 0x9f)) ? (juce::juce_wchar) 0xfffd : c;
        }

        return text;
    }

    bool isStart (const juce::var& record)
    {
        return record["event"].toString() == "started";
    }

    // The record with its event right after its version: a version 1 record had none.
    juce::var withEvent (const juce::var& record)
    {
        if (record.hasProperty ("event"))
            return record;

        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty ("version", record["version"]);
        object->setProperty ("event", "result");

        for (const auto& field : record.getDynamicObject()->getProperties())
            object->setProperty (field.name, field.value);

        return juce::var (object.release());
    }

    // A start names its update; a result tells how it ended and its figures.
    juce::String textOf (const juce::var& record)
    {
        const auto device = [&]
        {
            auto text = printable (record["devicePath"]);

            if (record["serialNumber"].toString().isNotEmpty())
                text << "  serial " << printable (record["serialNumber"]);

            return text;
        };

        if (isStart (record))
            return printable (record["time"]) + "  started  " + device() + "  update " + printable (record["updateId"])
                 + ", " + printable (record["from"]) + ", version " + printable (record["programVersion"]);

        auto text = printable (record["time"]) + "  " + printable (record["result"]) + "  " + device();

        text << "  " << printable (record["durationMs"]) << " ms, " << printable (record["commandsSent"])
             << " commands, " << printable (record["resends"]) << " resends, last answered "
             << printable (record["lastAnswered"]) << ", " << printable (record["from"])
             << ", version " << printable (record["programVersion"]);

        return text;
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

    out.flush();

    switch (reading.status)
    {
        case UpdateHistory::Reading::Status::noFile:
            if (! json)
                out << "No updates recorded (" << path << ")." << std::endl;

            return 0;

        case UpdateHistory::Reading::Status::unreadable:
            err << "cannot read the history " << path << ": " << reading.problem << std::endl;
            return 1;

        case UpdateHistory::Reading::Status::read:
            break;
    }

    if (reading.damagedLines > 0)
        err << reading.damagedLines << (reading.damagedLines == 1 ? " damaged line" : " damaged lines")
            << " of the history skipped (" << path << ")" << std::endl;

    return 0;
}
}
