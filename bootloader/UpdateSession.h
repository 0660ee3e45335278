#pragma once

#include "CommandExchange.h"
#include "DeviceLink.h"
#include "DeviceOpenFailure.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

/** The device side of one update: the "Corvella bootloader" thread, which opens the
    bootloader, runs the command exchange on it and closes it, with everything that thread
    uses. The BootLoader that starts it shares it with the thread, so it can let go of a
    thread that is stuck in a device write (the HID driver may hold a write for seconds)
    without waiting, and the thread still finishes, closes the device and ends on its own.

    Sessions on one device take turns: one opens its device only once every session started
    before it on the same path has closed it, so a new update never overlaps the end of the one
    it replaces. Sessions on different paths run at once. A session without a path (the first
    device found) may end up on any device, so it waits for every earlier session, and every
    later one waits for it until it has opened its device; from then on it counts as a session
    on that device's path.
*/
class UpdateSession final : public std::enable_shared_from_this<UpdateSession>
{
public:
    /** How long a session waits for the ones before it to close the device before it gives
        up, reporting the device as claimed. */
    static constexpr int turnTimeoutMs = 10000;

    /** While a command is out the thread waits in the device read, for the reply or until
        the exchange has something to do, but at most replyWaitMs at a time, so that a stop
        request is seen within that. While the exchange is idle it waits idlePassMs on an
        event that wake() and stop() end at once; after a failed read it waits busyPassMs, so
        that a device that fails every read at once is not read in a busy loop. */
    static constexpr int replyWaitMs = 5;
    static constexpr int idlePassMs = 20;
    static constexpr int busyPassMs = 1;

    /** devicePath names the device to open; empty for the first one found. */
    UpdateSession (const void* imageData, std::size_t imageSize, unsigned short vendorId, unsigned short productId,
                   const std::string& devicePath = {});
    ~UpdateSession();

    /** Starts the thread. Call once. */
    void start();

    /** Asks the thread to close the device and end, and waits at most timeoutMs for it.
        Returns whether it has ended. */
    bool stop (int timeoutMs);

    /** Whether the thread has ended (or never ran). */
    [[nodiscard]] bool hasEnded() const noexcept   { return ended.load(); }

    /** Wakes the thread for a command that was just armed. */
    void wake()   { passEvent.signal(); }

    /** Set before start(); called on the thread, under a lock that setHandOver also takes, when
        the device has opened and whenever the exchange's outcome changes, so that the message
        thread can act on it at once instead of at its next tick. Set it to nothing before
        whatever it calls goes away. */
    void setHandOver (std::function<void()> callback);

    /** While searching, the thread looks for the device every searchPassMs until it opens it
        or endSearch() is called. */
    static constexpr int searchPassMs = 250;

    /** Ends the search: returns true if the device is open (connected), and otherwise stops
        the thread from opening it later; openFailure then says why the last look failed.
        Message thread. */
    bool endSearch();

    /** Whether the thread has looked for the device at least once, so that endSearch() has a
        reason to give. */
    [[nodiscard]] bool hasLooked() const noexcept   { return looked.load(); }

    CommandExchange exchange;

    std::atomic<bool> searching { false };   // its turn has come; it is looking for the device
    std::atomic<bool> connected { false };   // the device is open and the exchange runs
    std::atomic<bool> openFailed { false };  // it found no device to open; openFailure says why
    DeviceOpenFailure openFailure;           // written before openFailed is set

    /** The path and serial number of the device opened (empty until then, and the serial
        where the device has none): read once connected is true. */
    std::string openedPath, openedSerialNumber;   // written before connected is set

    /** Waits until every session has ended, at most timeoutMs: for the program's end, so
        that no thread is cut off in the middle of a write. Returns whether they all have. */
    static bool waitForAllToEnd (int timeoutMs);

private:
    void run();
    bool waitForTurn();
    void end();
    void handOver();

    const unsigned short vendorId, productId;
    const std::string path;
    std::uint64_t turn = 0;           // its place in the order of sessions
    std::mutex searchLock;            // the search ends either with the device open or not at all
    bool searchEnded = false;
    DeviceOpenFailure lastFailure;    // of the latest look, guarded by searchLock
    std::atomic<bool> looked { false };
    std::atomic<bool> exitRequested { false };
    juce::WaitableEvent passEvent;
    std::mutex handOverLock;
    std::function<void()> handOverCallback;   // guarded by handOverLock
    juce::WaitableEvent endedEvent { true };
    std::atomic<bool> ended { false };

    // No leak detector: the last owner may be a thread that ends after the program's statics.
    JUCE_DECLARE_NON_COPYABLE (UpdateSession)
};
