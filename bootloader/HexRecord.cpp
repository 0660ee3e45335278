/*
 * Turns one line of Intel HEX text into bytes, checking its shape and size first, then each digit,
 * then the record's own byte count and checksum, and copying out only when all of them hold.
 */
#include "HexRecord.h"

#include <array>
#include <cstring>

namespace
{
    int hexDigitValue (char c) noexcept
    {
        if (c >= '0' && c <= '9')  return c - '0';
        if (c >= 'A' && c <= 'F')  return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')  return c - 'a' + 10;
        return -1;
    }
}

std::size_t parseHexRecord (const char* text, std::size_t length,
                            std::uint8_t* out, std::size_t maxBytes) noexcept
{
    if (text == nullptr || out == nullptr || length == 0 || text[0] != ':')
        return 0;

    const auto digits = length - 1;

    if (digits % 2 != 0)
        return 0;

    const auto byteCount = digits / 2;

    // This also bounds the loop below to the size of the local array.
    if (byteCount < hexRecordOverhead || byteCount > maxHexRecordBytes || byteCount > maxBytes)
        return 0;

    // Decoded aside first, so that a line refused half-way leaves the caller's buffer as it was.
    std::array<std::uint8_t, maxHexRecordBytes> bytes {};
    unsigned int sum = 0;

    for (std::size_t i = 0; i < byteCount; ++i)
    {
        const auto high = hexDigitValue (text[1 + 2 * i]);
        const auto low  = hexDigitValue (text[2 + 2 * i]);

        if (high < 0 || low < 0)
            return 0;

        bytes[i] = static_cast<std::uint8_t> (high * 16 + low);
        sum += bytes[i];
    }

    // The first byte counts data bytes only. In ":00000001FF" it is 0, and 0 + 5 matches the five
    // digit pairs.
    if (static_cast<std::size_t> (bytes[0]) + hexRecordOverhead != byteCount)
        return 0;

    // The checksum byte brings the total to a multiple of 256: there, 0x01 + 0xFF = 0x100.
    if ((sum & 0xffu) != 0)
        return 0;

    std::memcpy (out, bytes.data(), byteCount);
    return byteCount;
}
