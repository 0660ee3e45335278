#pragma once

#include "BootLoaderOwner.h"
#include "CommandExchange.h"
#include "DeviceLink.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

/** Runs one firmware update: opens the bootloader, checks it, erases it, programs the
    embedded image and sends the closing command, then reports to its owner: success only
    once the bootloader thread has written the closing command to the device.

    The device I/O runs on the "Corvella bootloader" thread: a pass every millisecond while
    a command is out, every 20 ms while the exchange is idle. A 50 ms timer on the message
    thread starts the exchange and hands status text, progress and the result to the owner.
    Only one BootLoader may exist at a time.
*/
class BootLoader final : public juce::Timer,
                         public juce::Thread
{
public:
    /** Starts work at once: the thread looks for the device, the timer counts down. */
    explicit BootLoader (BootLoaderOwner* ownerToReportTo);

    /** Stops the timer, asks the thread to exit and waits until it has closed the device. */
    ~BootLoader() override;

    void run() override;
    void timerCallback() override;

    static constexpr int timerIntervalMs = 50;
    static constexpr int connectTicks = 40;   // 2 s for the device to appear
    static constexpr int idlePassMs = 20;     // between passes while the exchange is idle
    static constexpr int finishWriteTicks = 40;   // 2 s for the thread to write the closing command

private:
    void reportFinish();

    CommandExchange exchange;

    BootLoaderOwner* owner;
    std::unique_ptr<DeviceLink> device;
    std::atomic<bool> connected { false };
    DeviceOpenFailure openFailure;           // written by the thread before it sets openFailed
    std::atomic<bool> openFailed { false };
    const int vendorId = 0x04D8;
    const int productId = 0xF045;
    int connectTicksLeft = connectTicks;
    bool finishSent = false;
    int finishTicksWaited = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BootLoader)
};
