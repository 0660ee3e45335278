#pragma once

// The history of updates in a folder of its own, for a test that reads what the wizard
// recorded: $XDG_STATE_HOME points there for as long as the object lives.

#include "UpdateHistory.h"

#include <cstdlib>
#include <optional>
#include <string>

class ScratchHistory final
{
public:
    ScratchHistory()
    {
        if (const auto* before = std::getenv ("XDG_STATE_HOME"))
            previous = before;

        folder.createDirectory();
        ::setenv ("XDG_STATE_HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~ScratchHistory()
    {
        if (previous.has_value())
            ::setenv ("XDG_STATE_HOME", previous->c_str(), 1);
        else
            ::unsetenv ("XDG_STATE_HOME");

        folder.deleteRecursively();
    }

    /** The result records written since this object was made, oldest first (an update that
        erased has a start record too: starts()). */
    [[nodiscard]] juce::Array<juce::var> records() const
    {
        return recordsOf ("result");
    }

    /** The start records written since this object was made, oldest first. */
    [[nodiscard]] juce::Array<juce::var> starts() const
    {
        return recordsOf ("started");
    }

    /** The "result" of every record, in order, joined by spaces: "updated interrupted". */
    [[nodiscard]] juce::String results() const
    {
        juce::StringArray names;

        for (const auto& record : records())
            names.add (record["result"].toString());

        return names.joinIntoString (" ");
    }

private:
    static juce::Array<juce::var> recordsOf (const juce::String& event)
    {
        juce::Array<juce::var> result;

        for (const auto& line : UpdateHistory().readLines())
            if (const auto record = juce::JSON::parse (line); record["event"].toString() == event)
                result.add (record);

        return result;
    }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("corvella-history-test", {}, false);
    std::optional<std::string> previous;

    JUCE_DECLARE_NON_COPYABLE (ScratchHistory)
};
