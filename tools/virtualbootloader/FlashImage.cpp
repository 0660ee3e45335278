/*
 * Builds a map of flash bytes from Intel HEX text and compares two such maps. flashFromIntelHex
 * cuts the text into lines and gives each to applyLine, which checks form and checksum before it
 * touches the map; the upper address half is handed from line to line, so the order of lines
 * matters. describeFlashDifference relies on the maps being sorted by address to find the first
 * difference in one walk.
 */
#include "FlashImage.h"

#include <cstdio>
#include <vector>

namespace
{
    int hexDigit (char c) noexcept
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    std::string hex32 (std::uint32_t value)
    {
        char text[16];
        std::snprintf (text, sizeof (text), "0x%08X", static_cast<unsigned> (value));
        return text;
    }

    std::string hex8 (std::uint8_t value)
    {
        char text[8];
        std::snprintf (text, sizeof (text), "0x%02X", static_cast<unsigned> (value));
        return text;
    }

    // Returns an empty string for a good line, otherwise why it was refused.
    std::string applyLine (const char* line, std::size_t length, std::uint32_t& upperAddress, FlashMap& flash)
    {
        // The caller skips blank lines, so there is at least one character to read.
        if (line[0] != ':')
            return "no colon";

        if ((length - 1) % 2 != 0)
            return "odd number of digits";

        std::vector<std::uint8_t> bytes;

        for (std::size_t i = 1; i + 1 < length; i += 2)
        {
            const auto high = hexDigit (line[i]);
            const auto low = hexDigit (line[i + 1]);

            if (high < 0 || low < 0)
                return "not a hex digit";

            bytes.push_back (static_cast<std::uint8_t> (high * 16 + low));
        }

        // Five bytes surround the data: count, two for the address, type and checksum. The line
        // :0300300002337A1E has 8 bytes and the count 3.
        if (bytes.size() < 5 || bytes.size() != static_cast<std::size_t> (bytes[0]) + 5)
            return "byte count does not match the line";

        unsigned sum = 0;
        for (auto b : bytes)
            sum += b;

        // The checksum byte makes the sum of the line a multiple of 256; in that example the sum
        // is 0x100.
        if ((sum & 0xff) != 0)
            return "bad checksum";

        const auto count = bytes[0];
        const auto offset = static_cast<std::uint32_t> ((bytes[1] << 8) | bytes[2]);

        switch (bytes[3])
        {
            case 0x00:
                for (std::uint32_t i = 0; i < count; ++i)
                {
                    // An offset near 0xFFFF runs on into the next 64 KiB, as in
                    // VirtualBootloader::program, which forms its addresses the same way.
                    const auto address = upperAddress + offset + i;
                    const auto value = bytes[4 + i];
                    // emplace keeps a byte that is already there, so a repeated equal byte passes
                    // and a different one is noticed.
                    const auto [where, inserted] = flash.emplace (address, value);

                    if (! inserted && where->second != value)
                        return "byte at " + hex32 (address) + " given twice with different values";
                }
                return {};

            case 0x01:
            case 0x05:
                return {};

            case 0x04:
                if (count != 2)
                    return "extended address record without two data bytes";

                upperAddress = static_cast<std::uint32_t> ((bytes[4] << 24) | (bytes[5] << 16));
                return {};

            default:
                return "unsupported record type";
        }
    }
}

bool flashFromIntelHex (const char* text, std::size_t size, FlashMap& flash, std::string& error)
{
    flash.clear();
    error.clear();

    std::uint32_t upperAddress = 0;
    std::size_t lineNumber = 0;
    std::size_t start = 0;

    while (start < size)
    {
        auto end = start;
        while (end < size && text[end] != '\n' && text[end] != '\r')
            ++end;

        ++lineNumber;

        if (end > start)
        {
            const auto problem = applyLine (text + start, end - start, upperAddress, flash);

            if (! problem.empty())
            {
                error = "line " + std::to_string (lineNumber) + ": " + problem;
                return false;
            }
        }

        start = end;
        // CR and then LF are skipped as one line end, so CR LF does not count twice and the line
        // number in error stays right.
        if (start < size && text[start] == '\r')
            ++start;
        if (start < size && text[start] == '\n')
            ++start;
    }

    return true;
}

std::string describeFlashDifference (const FlashMap& actual, const FlashMap& expected)
{
    auto a = actual.begin();
    auto e = expected.begin();

    // Pairs compare address and value together, so the walk stops at the first byte that is
    // missing, extra or different.
    while (a != actual.end() && e != expected.end() && *a == *e)
    {
        ++a;
        ++e;
    }

    if (a == actual.end() && e == expected.end())
        return {};

    // The lower address is the one the other side lacks: with the device at 0x102 and the image at
    // 0x101, the device lacks 0x00000101.
    std::string where;

    if (a == actual.end())
        where = "device lacks " + hex32 (e->first);
    else if (e == expected.end())
        where = "device has extra byte at " + hex32 (a->first);
    else if (a->first < e->first)
        where = "device has extra byte at " + hex32 (a->first);
    else if (a->first > e->first)
        where = "device lacks " + hex32 (e->first);
    else
        where = "at " + hex32 (a->first) + " device holds " + hex8 (a->second) + ", image " + hex8 (e->second);

    return where + " (device " + std::to_string (actual.size()) + " bytes, image "
           + std::to_string (expected.size()) + " bytes)";
}
