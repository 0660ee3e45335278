#include "FakeClockLink.h"

#include <algorithm>
#include <array>

namespace
{
    // The closing command as the host frames it: report number, SOH, 05, its CRC, EOT.
    constexpr std::array<std::uint8_t, 6> finishFrame { 0x00, 0x01, 0x05, 0xA5, 0x50, 0x04 };
}

FakeClockLink::FakeClockLink (VirtualBootloader& d, std::uint32_t startMs)
    : clock (startMs), device (d)
{
}

int FakeClockLink::read (std::uint8_t* buffer, std::size_t maxLength)
{
    const auto result = device.read (buffer, maxLength, clock);

    if (result > 0)
        ++readsWithData;

    return result;
}

int FakeClockLink::readTimeout (std::uint8_t* buffer, std::size_t maxLength, int)
{
    return read (buffer, maxLength);
}

int FakeClockLink::write (const std::uint8_t* data, std::size_t length)
{
    ++writes;

    // A busy device does not take the report: the write returns once it does.
    if (const auto held = heldWrites.find (writes); held != heldWrites.end())
        clock += held->second;

    lastWriteMs = clock;
    largestWrite = std::max (largestWrite, length);

    // The frame may be padded with zeros up to a whole report.
    if (length >= finishFrame.size() && std::equal (finishFrame.begin(), finishFrame.end(), data)
        && std::all_of (data + finishFrame.size(), data + length, [] (std::uint8_t b) { return b == 0; }))
        ++finishWrites;

    return device.write (data, length, clock);
}
