#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

/** Looks for bootloaders a few times a second and tells when one appears: a device that was
    not there at the previous look. What is attached when the watch starts is not an arrival,
    so a device that is there and was refused (a wrong device, one claimed by another copy)
    never starts an update again by itself; unplugged and plugged in again, it arrives anew.

    The looking runs on a thread of its own, since listing the HID devices can take a long
    time (under Wine, seconds), and the window must stay responsive meanwhile. It tells of one
    arrival, on the message thread, and then stops looking. Made and destroyed on the message
    thread; destroying it never waits for a look in progress.
*/
class BootloaderArrivalWatch final
{
public:
    /** The paths of the bootloaders attached now. Called on the watch's thread. */
    using Lister = std::function<std::vector<std::string>()>;

    static constexpr int lookIntervalMs = 250;
    static constexpr int stopWaitMs = 100;

    /** Starts looking at once: the first look sees what is already there. */
    BootloaderArrivalWatch (Lister listBootloaders, std::function<void()> onArrival,
                            int intervalMs = lookIntervalMs);

    /** Stops looking, as cancel() does. */
    ~BootloaderArrivalWatch();

    /** Stops looking: onArrival is not called after this, not even for an arrival that a look
        under way finds, or one already on its way to the message thread. Message thread. */
    void cancel();

    /** Whether its thread has ended (after an arrival, or a cancel). Any thread. */
    [[nodiscard]] bool hasEnded() const;

    /** The compressor's bootloaders, as the HID layer lists them. */
    static Lister attachedBootloaders();

    /** How many times it has listed the devices. Any thread. Read by the tests, which change
        the devices only after a look, so that the change is what the watch sees next. */
    [[nodiscard]] int getLooks() const noexcept;

private:
    struct Looking;

    std::shared_ptr<Looking> looking;   // shared with the thread, which may outlive this object
    std::function<void()> arrived;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BootloaderArrivalWatch)
};
