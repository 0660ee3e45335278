/*
 * Turns a record's fields into bytes, closes them with the checksum and spells the result as text,
 * with recordLine chaining the steps.
 */
#include "IntelHexWriter.h"

#include <cassert>
#include <utility>

namespace IntelHexWriter
{
    Bytes withChecksum (Bytes bytes)
    {
        unsigned sum = 0;
        for (auto b : bytes)
            sum += b;

        // The outer mask turns 0x100 into 0 when the sum is already a multiple of 256. For 02 00
        // 00 04 00 00 the sum is 6, so 0xfa is added.
        bytes.push_back (static_cast<std::uint8_t> ((0x100 - (sum & 0xff)) & 0xff));
        return bytes;
    }

    Bytes record (std::uint8_t type, std::uint16_t address, const Bytes& data)
    {
        // The count field is one byte, so the caller must split longer data first.
        assert (data.size() <= 0xff);

        Bytes bytes { static_cast<std::uint8_t> (data.size()), static_cast<std::uint8_t> (address >> 8),
                      static_cast<std::uint8_t> (address & 0xff), type };
        bytes.insert (bytes.end(), data.begin(), data.end());
        return withChecksum (std::move (bytes));
    }

    std::string line (const Bytes& bytes, Digits digits)
    {
        const char* hex = digits == Digits::upperCase ? "0123456789ABCDEF" : "0123456789abcdef";

        std::string text;
        text.reserve (1 + 2 * bytes.size());
        text += ':';

        for (auto b : bytes)
        {
            text += hex[b >> 4];
            text += hex[b & 0x0f];
        }

        return text;
    }

    std::string recordLine (std::uint8_t type, std::uint16_t address, const Bytes& data, Digits digits)
    {
        return line (record (type, address, data), digits);
    }
}
