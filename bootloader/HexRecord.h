#pragma once

#include <cstddef>
#include <cstdint>

/** Record types of an Intel HEX record (its fourth byte). The updater passes every record
    to the device as it stands, and looks at the type only so that an address record never
    follows a data record within one message; the firmware check names the types it reports. */
enum HexRecordType : std::uint8_t
{
    hexData                   = 0x00,
    hexEndOfFile              = 0x01,
    hexExtendedSegmentAddress = 0x02,
    hexStartSegmentAddress    = 0x03,
    hexExtendedLinearAddress  = 0x04,
    hexStartLinearAddress     = 0x05
};

/** Byte count, two address bytes, record type and checksum: the bytes every record has. */
constexpr std::size_t hexRecordOverhead = 5;

/** The most bytes one record can spell out (a data field of 255 bytes plus the overhead). */
constexpr std::size_t maxHexRecordBytes = 255 + hexRecordOverhead;

/** Converts one Intel HEX record line (without its line end) into the bytes it spells out:
    byte count, address, type, data and checksum, exactly as written.

    The line must be a colon followed by an even number of hexadecimal digits (either case),
    its byte count must match the number of digit pairs, and all its bytes must add up to
    0 modulo 256. The record type is not judged; the device does that.

    Returns the number of bytes written to out (at least hexRecordOverhead), or 0 when the
    line is refused or would need more than maxBytes; out is left untouched on a refusal.
*/
[[nodiscard]] std::size_t parseHexRecord (const char* text, std::size_t length,
                                          std::uint8_t* out, std::size_t maxBytes) noexcept;
