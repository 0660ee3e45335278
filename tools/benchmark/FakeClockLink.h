#pragma once

#include "DeviceLink.h"
#include "VirtualBootloader.h"

#include <cstddef>
#include <cstdint>
#include <map>

/** The command exchange's device seam over the virtual bootloader, with a clock that only
    moves when the caller moves it. It notes what the host wrote, so that a run can be judged
    from the host's side as well as from the device's. */
class FakeClockLink final : public DeviceLink
{
public:
    FakeClockLink (VirtualBootloader& device, std::uint32_t startMs);

    int read (std::uint8_t* buffer, std::size_t maxLength) override;

    /** What is readable at the clock, at once: the run moves the clock between passes. */
    int readTimeout (std::uint8_t* buffer, std::size_t maxLength, int timeoutMs) override;
    int write (const std::uint8_t* data, std::size_t length) override;
    std::uint32_t nowMs() override { return clock; }

    std::uint32_t clock;
    std::map<std::uint32_t, std::uint32_t> heldWrites;   ///< write number (1 = the first) to ms it is held
    std::uint32_t writes = 0;          ///< every write the host made, whatever became of it
    std::uint32_t finishWrites = 0;    ///< writes of the closing command's frame
    std::size_t largestWrite = 0;
    std::uint32_t lastWriteMs = 0;
    std::uint32_t readsWithData = 0;

private:
    VirtualBootloader& device;
};
