#pragma once

#include "CommandLineOptions.h"
#include "DeviceUpdate.h"
#include "UpdateHistory.h"

#include <iosfwd>
#include <memory>
#include <vector>

/** The update from a terminal, without a window: --update (one device), --update --all
    (every attached one at the same time, each in its own DeviceUpdate with its own claim),
    --list and --history. It prints one line per phase and the progress (redrawn in place on
    a terminal, a plain line every 10 % otherwise), or with --json one JSON object per line,
    appends each update's record to the history and returns the exit status: that of the
    worst outcome.

    JSON lines all carry "version": 1 and an "event": "device" (path, serialNumber,
    product), "phase" (path, serialNumber, text), "progress" (path, serialNumber, percent),
    "result" (path, serialNumber, result, exitStatus, message and the figures of the history
    record) and, last, "summary" (exitStatus, devices, updated).

    run() runs the framework's message loop itself; it needs no display.
*/
class CommandLineUpdate final : public DeviceUpdate::Listener
{
public:
    CommandLineUpdate (const CommandLineOptions::Parsed& options, std::ostream& out, std::ostream& err,
                       bool outputIsTerminal, UpdateHistory history = UpdateHistory());
    ~CommandLineUpdate() override;

    /** Carries out the request (update, listDevices or showHistory) and returns the exit
        status. Runs the message loop until the updates have ended; call on the message
        thread. */
    int run();

    /** run() for the program's entry point: with the framework set up, on stdout and stderr. */
    static int runInProgram (const CommandLineOptions::Parsed& options);

    /** For the programs' entry points: carries out any request but startWizard (the update,
        the list and the history here, help, version and refusals by CommandLineOptions) and
        returns the exit status. */
    static int answer (const CommandLineOptions::Parsed& options, const juce::String& programName,
                       const juce::String& programVersion);

    /** The version of the JSON lines, in each one's "version". */
    static constexpr int jsonVersion = 1;

    /** How long run() waits at the end for the update threads to close their devices. */
    static constexpr int closeWaitMs = 10000;

    void deviceStatusChanged (DeviceUpdate& update, const juce::String& text) override;
    void deviceProgressChanged (DeviceUpdate& update, double fraction) override;
    void deviceUpdateEnded (DeviceUpdate& update) override;

private:
    int update();
    int listDevices();
    int showHistory();

    juce::String labelOf (const DeviceUpdate& update) const;
    juce::DynamicObject::Ptr event (const char* name, const DeviceUpdate* update) const;
    void printJson (const juce::DynamicObject::Ptr& object);
    void printLine (const juce::String& line);
    void redrawProgress();
    void printTable();

    const CommandLineOptions::Parsed options;
    std::ostream& out;
    std::ostream& err;
    const bool terminal;
    UpdateHistory history;
    std::vector<std::unique_ptr<DeviceUpdate>> updates;
    std::vector<int> percents;          // per update: the last whole percent told, -1 for none
    size_t progressLineLength = 0;      // of the progress line drawn on the terminal now

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CommandLineUpdate)
};
