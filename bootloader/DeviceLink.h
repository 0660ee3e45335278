#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/** The one seam between the command exchange and the outside world: the open bootloader
    device and a millisecond clock. The program implements it on hidapi and a monotonic
    clock; tests implement it on the virtual bootloader and a clock they move by hand.

    All calls come from the bootloader thread only.
*/
class DeviceLink
{
public:
    virtual ~DeviceLink() = default;

    /** Reads one input report without its report number, never blocking.
        Returns the number of bytes placed in buffer (at most maxLength), 0 when no report
        has arrived, or -1 when the device cannot be read (for example unplugged). */
    virtual int read (std::uint8_t* buffer, std::size_t maxLength) = 0;

    /** Writes one output report. data[0] is the report number (always 0 here), the rest
        is the frame. Returns the number of bytes written, or -1 on failure. */
    virtual int write (const std::uint8_t* data, std::size_t length) = 0;

    /** What the device layer said about the last failed read or write, in its own words;
        empty when it said nothing. */
    virtual std::string describeLastError() { return {}; }

    /** A monotonic millisecond counter. It wraps at 2^32, so compare times with
        wrap-safe arithmetic only. */
    virtual std::uint32_t nowMs() = 0;
};
