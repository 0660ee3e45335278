#include "FlashHex.h"

#include <gtest/gtest.h>

#include <sstream>

namespace
{
    FlashMap run (std::uint32_t start, std::size_t length, std::uint8_t seed)
    {
        FlashMap flash;
        for (std::size_t i = 0; i < length; ++i)
            flash[start + static_cast<std::uint32_t> (i)] = static_cast<std::uint8_t> (seed + i * 7);
        return flash;
    }

    FlashMap merged (FlashMap a, const FlashMap& b)
    {
        a.insert (b.begin(), b.end());
        return a;
    }
}

// Each case is read back with the same Intel HEX reader that the report's image comparison
// uses, which checks every checksum, so a wrong checksum, a missing extended address or a
// record that runs over a gap all show up as a different map. That reader takes a record
// across a 64 KiB boundary linearly; readers that wrap the 16-bit offset do not, so no
// record may cross one.
TEST (FlashHex, WrittenFlashReadsBackAsTheSameBytes)
{
    struct Case { const char* name; FlashMap flash; };

    const Case cases[] = {
        { "empty flash",                        {} },
        { "one byte",                           run (0x0000, 1, 0x55) },
        { "several full records and a rest",    run (0x0100, 40, 0x01) },
        { "two runs with a gap",                merged (run (0x0000, 10, 0x10), run (0x0020, 5, 0x90)) },
        { "a run across a 64 KiB boundary",     run (0xfff8, 16, 0xa0) },
        { "high addresses only",                run (0x1d000000, 33, 0x3c) },
        { "low, then high, then low again",     merged (run (0x0000, 4, 1), run (0x00020000, 4, 2)) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        const auto text = flashToIntelHex (c.flash);
        FlashMap back;
        std::string error;

        ASSERT_TRUE (flashFromIntelHex (text.data(), text.size(), back, error)) << error << '\n' << text;
        EXPECT_EQ (describeFlashDifference (back, c.flash), "");

        std::istringstream lines (text);
        std::string line, last;
        while (std::getline (lines, line))
        {
            EXPECT_LE (line.size(), 1u + 2u * (5u + 16u)) << "a record holds at most 16 bytes: " << line;
            last = line;

            const auto count = std::stoul (line.substr (1, 2), nullptr, 16);
            const auto offset = std::stoul (line.substr (3, 4), nullptr, 16);
            EXPECT_LE (offset + count, 0x10000u) << "a record crosses a 64 KiB boundary: " << line;
        }

        EXPECT_EQ (last, ":00000001FF");
    }
}
