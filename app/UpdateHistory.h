#pragma once

#include "UpdateOutcome.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

/** The per-user record of updates, for support: one JSON object per line, appended by the
    wizard and the command line alike, a "started" record when an update begins to erase and a
    "result" record at its end, both with the update's id. It stays on this machine.

    The file is history.jsonl in $XDG_STATE_HOME/cv-fu-tcompressor (~/.local/state when that
    is not set) on Linux, and in %LOCALAPPDATA%\Corvella\CV_FU_TCompressor on Windows.

    Several processes may append at once: each record is one write at the end of the file
    under an exclusive lock on the file, synced to the disk before append returns, and it is
    there whole or not at all. A symbolic link (a reparse point on Windows) at the file's path
    or as the program's own folder is never followed. Reading streams the file a line at a
    time and skips a damaged line.
*/
class UpdateHistory final
{
public:
    /** The history file of the user running the program. */
    [[nodiscard]] static juce::File defaultFile();

    explicit UpdateHistory (juce::File historyFile = defaultFile());

    /** A new id for one update, unique across processes and runs: the time and random bits. */
    [[nodiscard]] static juce::String newUpdateId();

    /** The record of an update that begins to erase a device: the "started" event with the
        program, the image, the device and this process's identity, by which findUnfinished
        tells whether the process still runs. */
    [[nodiscard]] static juce::var makeStartRecord (const juce::String& from, const juce::String& updateId,
                                                    const BootLoader::Figures& figures);

    /** One update's result record: when it ended, the program and the image it wrote, the
        device, the outcome and the exchange's figures. from is "wizard" or "command line". */
    [[nodiscard]] static juce::var makeRecord (const juce::String& from, UpdateOutcome outcome,
                                               const BootLoader::Figures& figures, const juce::String& updateId = {});

    /** Appends one record as a line. Returns false, with the reason in problem, when it could
        not be written whole; the file then holds what it held before. The update's outcome
        stays what it was. */
    bool append (const juce::var& record, juce::String& problem);

    /** What reading the file found. */
    struct Reading
    {
        enum class Status { read, noFile, unreadable };

        Status status = Status::read;
        juce::String problem;              ///< why it could not be read
        juce::int64 damagedLines = 0;      ///< skipped: not one JSON object, or longer than longestLine
    };

    /** Calls visit with each record, oldest first, reading the file in bounded memory. */
    Reading forEachRecord (const std::function<void (const juce::var& record)>& visit) const;

    /** The records as lines of JSON, oldest first; empty when there is no file. All of them in
        memory: for a short history. */
    [[nodiscard]] juce::StringArray readLines() const;

    /** An update that began to erase and has no result: its process ended (another boot, no
        such process, or another process with its id) and the device has not been updated since. */
    struct Unfinished
    {
        juce::String time, from, devicePath, serialNumber, updateId;
    };

    /** The unfinished updates, oldest first. */
    [[nodiscard]] std::vector<Unfinished> findUnfinished() const;

    [[nodiscard]] const juce::File& getFile() const noexcept   { return file; }

    /** The record format's version, in every record's "version". Version 1 records (results
        without an "event") are still read. */
    static constexpr int recordVersion = 2;

    /** A longer line is no record of this program's: it is skipped. */
    static constexpr std::size_t longestLine = 64 * 1024;

    /** How long append waits for another process's append to finish. */
    static constexpr int lockWaitMs = 30000;

private:
    juce::File file;
};
