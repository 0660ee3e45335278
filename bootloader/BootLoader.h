#pragma once

#include "BootLoaderOwner.h"
#include "UpdateSnapshot.h"

#include <juce_events/juce_events.h>

#include <memory>
#include <string>

class UpdateSession;

/** Runs one firmware update: opens the bootloader, checks it, erases it, programs the
    embedded image and sends the closing command, then reports to its owner: success only
    once the bootloader thread has written the closing command to the device.

    The device I/O runs on the "Corvella bootloader" thread of an UpdateSession: while a
    command is out it waits in the device read and acts on a reply the moment it arrives;
    while the exchange is idle it looks every 20 ms, or at once when woken. A 50 ms timer
    on the message thread starts the exchange and hands status text, progress and the result
    to the owner. An owner without a person watching (the command line) may have what the
    thread comes to (the device opened, the end of the image, the closing command written, a
    stop) handed over at once instead of at the next tick. Destroying a BootLoader never waits long for its thread: one stuck in a
    device write finishes, closes the device and ends on its own, and the next BootLoader's
    thread opens the device only after that.
*/
class BootLoader final : public juce::Timer
{
public:
    /** When the owner hears of the device opened and of each outcome. The wizard takes them
        at its ticks, so that a person sees each step of the update for at least a tick; a
        script wants them at once. */
    enum class HandOver { atTicks, atOnce };

    /** Starts work at once: the thread looks for the device at devicePath (the first one
        found, for an empty path), the timer counts down. */
    explicit BootLoader (BootLoaderOwner* ownerToReportTo, const std::string& devicePath = {},
                         HandOver handOver = HandOver::atTicks);

    /** Stops the timer and asks the thread to close the device and end, waiting for it at
        most stopWaitMs. */
    ~BootLoader() override;

    void timerCallback() override;

    /** Stops the update in order without going away, for a stop asked from outside: the owner
        hears nothing more, and the thread finishes the command in hand, closes the device and
        ends (isThreadRunning() says when). getFigures() then tells all the device was sent. */
    void stop();

    /** Whether its thread still runs: while it looks for the device (until the countdown
        ends the search), and after that until it has closed the device once this object is
        gone. */
    [[nodiscard]] bool isThreadRunning() const noexcept;

    /** Whether its thread has looked for the device at least once since its turn came. */
    [[nodiscard]] bool hasLookedForDevice() const noexcept;

    /** For the program's end: waits until the threads of every BootLoader have closed their
        devices, at most timeoutMs. Returns whether they have. */
    static bool waitForDevicesClosed (int timeoutMs);

    /** What the update has done so far, for its record. */
    struct Figures
    {
        std::string devicePath;      ///< of the device opened; empty when none was
        std::string serialNumber;    ///< empty when the device has none
        std::uint32_t durationMs = 0;    ///< since the BootLoader was made
        std::uint32_t commandsSent = 0;
        std::uint32_t resends = 0;
        std::uint8_t lastAnswered = 0;   ///< the code of the last command the device answered; 0 for none
        juce::String lastStatus;         ///< the last status text in English, its identifier in the history; empty before one
    };

    /** Message thread. */
    [[nodiscard]] Figures getFigures() const;

    static constexpr int timerIntervalMs = 50;
    static constexpr int connectTicks = 40;        // 2 s for the device to appear
    static constexpr int finishWriteTicks = 40;    // 2 s for the thread to write the closing command
    static constexpr int stopWaitMs = 100;

private:
    bool reportConnection();
    void handOverNow();
    void report (const UpdateSnapshot& state, const std::weak_ptr<bool>& watch);

    /** The serial numbers of the snapshot last reported: what is new since. */
    struct Seen
    {
        std::uint32_t statusSerial = 0, progressSerial = 0, outcomeSerial = 0;
    };

    std::shared_ptr<UpdateSession> session;
    BootLoaderOwner* owner;
    int connectTicksLeft = connectTicks;
    Seen seen;
    bool finishSent = false;
    int finishTicksWaited = 0;
    bool stoppedShown = false;
    bool deviceOpened = false;   // the session's opened path and serial may be read
    const juce::uint32 startedAtMs = juce::Time::getMillisecondCounter();

    // Outlives nothing: a callback that may delete this object watches it to know.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BootLoader)
};
