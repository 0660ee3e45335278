#pragma once

#include "CommandLineOptions.h"
#include "DeviceUpdate.h"
#include "KeepAwake.h"
#include "StopSignals.h"
#include "UpdateHistory.h"

#include <iosfwd>
#include <memory>
#include <set>
#include <vector>

/** The update from a terminal, without a window: --update (one device), --update --all
    (every attached one at the same time, each in its own DeviceUpdate with its own claim),
    --list and --history. It prints one line per phase as it begins and the progress (redrawn
    in place on a terminal, within its width; a plain line every 10 % otherwise), or with
    --json one JSON object per line, appends each update's record to the history and returns
    the exit status: that of the worst outcome.

    --station keeps running: each bootloader that appears is updated once, at once, beside
    any already updating, as a numbered unit told apart by its path; its result line says it may
    be unplugged. The first stop request stops taking new units and lets the running ones
    finish; a second interrupts them. It ends with a summary (and with --report, a file of the
    units' records and the summary, kept up to date as units end).

    Otherwise a stop request (StopSignals: Ctrl-C, SIGTERM, SIGHUP, the console closed) stops every
    update in order: the command in hand is finished, the device closed, and each update ends
    as interrupted, with its line, record and status. A second request while the devices
    close ends at once, the records still written. Output that cannot be written (a closed
    pipe) is dropped, said once on stderr, and the updates go on to their end.

    JSON lines all carry "version": 1 and an "event": "device" (path, serialNumber,
    product), "phase" (path, serialNumber, text), "progress" (path, serialNumber, percent),
    "result" (path, serialNumber, result, exitStatus, message and the figures of the history
    record) and, last, "summary" (exitStatus, devices, updated, imageIsStandIn).

    run() runs the framework's message loop itself; it needs no display.
*/
class CommandLineUpdate final : public DeviceUpdate::Listener
{
public:
    /** stopSignals: where stop requests come from; none for a caller that handles no signals. */
    CommandLineUpdate (const CommandLineOptions::Parsed& options, std::ostream& out, std::ostream& err,
                       bool outputIsTerminal, UpdateHistory history = UpdateHistory(),
                       StopSignals* stopSignals = nullptr);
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

    void deviceStatusChanged (DeviceUpdate& update, TextId text) override;
    void deviceProgressChanged (DeviceUpdate& update, double fraction) override;
    void deviceStageChanged (DeviceUpdate& update) override;
    void deviceUpdateEnded (DeviceUpdate& update) override;

private:
    /** One device's update and what has been told of it. */
    struct Unit
    {
        explicit Unit (std::unique_ptr<DeviceUpdate> u) : update (std::move (u)) {}

        std::unique_ptr<DeviceUpdate> update;
        int percent = -1;           // the last whole percent told; -1 for none
        juce::String phase;         // the last phase told, by its English identifier
        juce::String updateId;      // of its start record in the history; empty before it erased
        int number = 0;             // a station's unit number, from 1; 0 elsewhere
        juce::var record;           // its result record, once it has ended
    };

    int update();
    int station();
    void lookForUnits();
    void holdAwake (bool onlyWhileWriting);
    void writeStationReport();
    [[nodiscard]] juce::var stationSummary (int status) const;
    void printStationTable();
    int worstStatusOfUnits() const;
    int refuseStandIn();
    void tellUnfinished();
    int listDevices();
    int showHistory();
    void interruptAll();
    bool stopRequested();

    Unit* unitOf (const DeviceUpdate& update);
    juce::String labelOf (const DeviceUpdate& update) const;
    juce::DynamicObject::Ptr event (const char* name, const DeviceUpdate* update) const;
    void printJson (const juce::DynamicObject::Ptr& object);
    void printLine (const juce::String& line);
    void write (const juce::String& text, bool flushNow);
    void redrawProgress();
    void printTable();
    void printColumns (const std::vector<juce::StringArray>& columns);

    const CommandLineOptions::Parsed options;
    std::ostream& out;
    std::ostream& err;
    const bool terminal;
    UpdateHistory history;
    StopSignals* const signals;
    std::vector<Unit> units;
    std::unique_ptr<KeepAwake> awake;   // from the first device opened to the end of the run
    size_t progressLineLength = 0;      // of the progress line drawn on the terminal now
    bool outputLost = false;            // stdout could not be written: nothing more goes there
    bool endAtOnce = false;             // a second stop request: no more waiting for devices
    bool sleepProblemTold = false;      // that sleep cannot be held off, said once a run

    // A station's bootloaders seen at its last look: a unit that stays is not updated again,
    // one that goes and comes back is a new unit.
    std::set<std::string> attached;
    bool takingUnits = true;
    int unitsSeen = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CommandLineUpdate)
};
