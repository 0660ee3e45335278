#pragma once

#include "UpdateOutcome.h"

#include <juce_core/juce_core.h>

/** The per-user record of updates, for support: one JSON object per line, appended by the
    wizard and the command line alike at the end of every update. It stays on this machine.

    The file is history.jsonl in $XDG_STATE_HOME/cv-fu-tcompressor (~/.local/state when that
    is not set) on Linux, and in %LOCALAPPDATA%\Corvella\CV_FU_TCompressor on Windows.
*/
class UpdateHistory final
{
public:
    /** The history file of the user running the program. */
    [[nodiscard]] static juce::File defaultFile();

    explicit UpdateHistory (juce::File historyFile = defaultFile());

    /** One update's record: when it ended, the program and the image it wrote, the device,
        the outcome and the exchange's figures. from is "wizard" or "command line". */
    [[nodiscard]] static juce::var makeRecord (const juce::String& from, UpdateOutcome outcome,
                                               const BootLoader::Figures& figures);

    /** Appends one record as a line. Returns false, with the reason in problem, when the file
        cannot be written; the update's outcome stays what it was. */
    bool append (const juce::var& record, juce::String& problem);

    /** The records in the file, oldest first, as their lines; empty when there is no file. */
    [[nodiscard]] juce::StringArray readLines() const;

    [[nodiscard]] const juce::File& getFile() const noexcept   { return file; }

    /** The record format's version, in every record's "version". */
    static constexpr int recordVersion = 1;

private:
    juce::File file;
};
