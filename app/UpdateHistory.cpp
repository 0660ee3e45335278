/*
 * Turns a finished update into one JSON object and keeps such objects in a per-user text file. The
 * static makeRecord gathers the values and touches no file; its result goes to append, which makes
 * the folder, opens the file, writes one line and closes it again. readLines hands the lines back
 * as raw text, without parsing them. The only state is the file's path, so nothing stays open
 * between calls.
 */
#include "UpdateHistory.h"

#include "FirmwareImageIdentity.h"

juce::File UpdateHistory::defaultFile()
{
   #if JUCE_WINDOWS
    return juce::File::getSpecialLocation (juce::File::windowsLocalAppData)
               .getChildFile ("Corvella").getChildFile ("CV_FU_TCompressor").getChildFile ("history.jsonl");
   #else
    // The XDG base directory rules: a relative $XDG_STATE_HOME is to be ignored.
    const auto stateHome = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});
    // An unset variable is not an absolute path either, so it takes the same fallback as a
    // relative one.
    const auto base = juce::File::isAbsolutePath (stateHome)
                          ? juce::File (stateHome)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/state");

    return base.getChildFile ("cv-fu-tcompressor").getChildFile ("history.jsonl");
   #endif
}

UpdateHistory::UpdateHistory (juce::File historyFile)
    : file (std::move (historyFile))
{
}

juce::var UpdateHistory::makeRecord (const juce::String& from, UpdateOutcome outcome, const BootLoader::Figures& figures)
{
    auto record = std::make_unique<juce::DynamicObject>();
    record->setProperty ("version", recordVersion);
    // The time is taken here, so the record has to be made when the update ends, not before.
    record->setProperty ("time", juce::Time::getCurrentTime().toISO8601 (true));
    record->setProperty ("from", from);
    record->setProperty ("programVersion", CORVELLA_PROGRAM_VERSION);
    record->setProperty ("imageSha256", FirmwareImageIdentity::sha256);
    record->setProperty ("imageIsStandIn", FirmwareImageIdentity::isStandIn);
    // The bytes are read as UTF-8 explicitly; juce::String's plain char constructor expects ASCII.
    record->setProperty ("devicePath", juce::String (juce::CharPointer_UTF8 (figures.devicePath.c_str())));
    record->setProperty ("serialNumber", juce::String (juce::CharPointer_UTF8 (figures.serialNumber.c_str())));
    record->setProperty ("result", UpdateOutcomes::name (outcome));
    // The figures are unsigned 32-bit, up to 4294967295, which an int could not hold; int64 can.
    record->setProperty ("durationMs", (juce::int64) figures.durationMs);
    record->setProperty ("commandsSent", (juce::int64) figures.commandsSent);
    record->setProperty ("resends", (juce::int64) figures.resends);
    record->setProperty ("lastAnswered", UpdateOutcomes::commandName (figures.lastAnswered));
    record->setProperty ("lastStatus", figures.lastStatus);
    // The var takes over the object by reference count, so release() leaks nothing.
    return juce::var (record.release());
}

bool UpdateHistory::append (const juce::var& record, juce::String& problem)
{
    // This also succeeds when the folder already exists, so it can run before each append.
    if (const auto made = file.getParentDirectory().createDirectory(); made.failed())
    {
        problem = "cannot make " + file.getParentDirectory().getFullPathName() + ": " + made.getErrorMessage();
        return false;
    }

    // JUCE opens an existing file with the position at its end, so earlier records are kept.
    juce::FileOutputStream out (file);

    if (out.failedToOpen())
    {
        problem = "cannot open " + file.getFullPathName() + ": " + out.getStatus().getErrorMessage();
        return false;
    }

    // true puts the whole object on one line, and JSON escapes line breaks inside strings, so a
    // record cannot spread over two lines.
    const auto line = juce::JSON::toString (record, true) + "\n";

    // The size is in bytes; a count of characters would cut short a record with non-ASCII text.
    if (! out.write (line.toRawUTF8(), line.getNumBytesAsUTF8()))
    {
        problem = "cannot write " + file.getFullPathName() + ": " + out.getStatus().getErrorMessage();
        return false;
    }

    // The stream buffers small writes, so a full disk may show only here; the status is therefore
    // checked again after the flush.
    out.flush();

    if (out.getStatus().failed())
    {
        problem = "cannot write " + file.getFullPathName() + ": " + out.getStatus().getErrorMessage();
        return false;
    }

    return true;
}

juce::StringArray UpdateHistory::readLines() const
{
    juce::StringArray lines;

    if (file.existsAsFile())
    {
        lines.addLines (file.loadFileAsString());
        lines.removeEmptyStrings();
    }

    return lines;
}
