#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <string>
#include <vector>

/** Looks for bootloaders a few times a second and tells when one appears: a device that was
    not there at the previous look. What is attached when the watch starts is not an arrival,
    so a device that is there and was refused (a wrong device, one claimed by another copy)
    never starts an update again by itself; unplugged and plugged in again, it arrives anew.

    It tells of one arrival and then stops looking. Message thread only.
*/
class BootloaderArrivalWatch final : private juce::Timer
{
public:
    /** The paths of the bootloaders attached now. */
    using Lister = std::function<std::vector<std::string>()>;

    static constexpr int lookIntervalMs = 250;

    /** Starts looking at once: the first look sees what is already there. */
    BootloaderArrivalWatch (Lister listBootloaders, std::function<void()> onArrival,
                            int intervalMs = lookIntervalMs);

    /** The compressor's bootloaders, as the HID layer lists them. */
    static Lister attachedBootloaders();

    /** Looks once, as the timer does. */
    void look();

    /** How many times it has listed the devices. */
    [[nodiscard]] int getLooks() const noexcept   { return looks; }

private:
    void timerCallback() override   { look(); }

    Lister lister;
    std::function<void()> arrived;
    std::vector<std::string> previous;
    int looks = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BootloaderArrivalWatch)
};
