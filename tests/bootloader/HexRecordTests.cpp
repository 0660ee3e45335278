/*
 * Feeds single lines of an Intel HEX file to a parser and checks the bytes it stores and the count
 * it returns, where 0 means refused. The lines go through a helper that fills a large buffer with
 * a marker value first, so the tests can tell which places were written. Accepted lines must leave
 * the marker right after the record, and refused ones must leave it everywhere.
 */
#include "HexRecord.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace
{
    struct ParsedLine
    {
        std::size_t count;
        // Larger than the longest record, 255 data bytes and 5 others, so there is still a marker
        // to look at behind it.
        std::array<std::uint8_t, 300> bytes;
    };

    // The buffer is pre-filled so that a write past the bound, or on a refusal, shows up.
    constexpr std::uint8_t untouched = 0xee;

    // maxBytes is what the parser is told, while the buffer keeps its 300 bytes; a smaller value
    // makes an overrun visible without leaving the array.
    ParsedLine parse (const std::string& line, std::size_t maxBytes = 300)
    {
        ParsedLine result {};
        result.bytes.fill (untouched);
        result.count = parseHexRecord (line.data(), line.size(), result.bytes.data(), maxBytes);
        return result;
    }

    struct GoodLine
    {
        const char* name;
        std::string line;
        std::vector<std::uint8_t> bytes;
    };

    class HexRecordAccepts : public testing::TestWithParam<GoodLine> {};

    TEST_P (HexRecordAccepts, SpellsOutEveryByteOfTheRecord)
    {
        const auto& c = GetParam();
        const auto parsed = parse (c.line);

        // The count has to be right before it is used below as a range and as an index.
        ASSERT_EQ (parsed.count, c.bytes.size());
        EXPECT_EQ (std::vector<std::uint8_t> (parsed.bytes.begin(), parsed.bytes.begin() + (long) parsed.count), c.bytes);
        EXPECT_EQ (parsed.bytes[parsed.count], untouched);
    }

    INSTANTIATE_TEST_SUITE_P (Lines, HexRecordAccepts, testing::Values (
        GoodLine { "extendedLinearAddress", ":020000041fc01b", { 0x02, 0x00, 0x00, 0x04, 0x1f, 0xc0, 0x1b } },
        GoodLine { "endOfFile", ":00000001ff", { 0x00, 0x00, 0x00, 0x01, 0xff } },
        GoodLine { "upperCaseDigits", ":00000001FF", { 0x00, 0x00, 0x00, 0x01, 0xff } },
        GoodLine { "mixedCaseDigits", ":020000041Fc01B", { 0x02, 0x00, 0x00, 0x04, 0x1f, 0xc0, 0x1b } },
        GoodLine { "dataWithControlByteValues", ":040000001001045592",
                   { 0x04, 0x00, 0x00, 0x00, 0x10, 0x01, 0x04, 0x55, 0x92 } },
        GoodLine { "unknownRecordTypeIsLeftToTheDevice", ":00000007f9", { 0x00, 0x00, 0x00, 0x07, 0xf9 } }),
        [] (const auto& testCase) { return std::string (testCase.param.name); });

    struct BadLine
    {
        const char* name;
        std::string line;
    };

    class HexRecordRefuses : public testing::TestWithParam<BadLine> {};

    TEST_P (HexRecordRefuses, ReturnsZeroAndWritesNothing)
    {
        const auto parsed = parse (GetParam().line);

        EXPECT_EQ (parsed.count, 0u);

        // A wrong checksum is known only after the last digit pair, so the parser can't leave
        // bytes in the caller's buffer before the whole line has been checked.
        for (auto b : parsed.bytes)
            ASSERT_EQ (b, untouched);
    }

    // Two cases have a right checksum and a wrong byte count: 03 + 04 + 1f + c0 + 1a and 01 + 04 +
    // 1f + c0 + 1c both end in 00. The four zero bytes also add up to 0 but lack the fifth byte a
    // record needs. The colon among the digits is the character right after 9 in ASCII. Line ends
    // must be cut off by the caller.
    INSTANTIATE_TEST_SUITE_P (Lines, HexRecordRefuses, testing::Values (
        BadLine { "emptyLine", "" },
        BadLine { "colonOnly", ":" },
        BadLine { "noColon", "020000041fc01b" },
        BadLine { "colonNotFirst", " :020000041fc01b" },
        BadLine { "oddDigitCount", ":020000041fc01b0" },
        BadLine { "lastDigitMissing", ":020000041fc01" },
        BadLine { "badChecksum", ":020000041fc01c" },
        BadLine { "byteCountTooHighWithRightChecksum", ":030000041fc01a" },
        BadLine { "byteCountTooLowWithRightChecksum", ":010000041fc01c" },
        BadLine { "shorterThanAnyRecord", ":00000000" },
        BadLine { "nonHexLetter", ":020000041gc01b" },
        BadLine { "nonHexPunctuationAfterNine", ":02000004:fc01b" },
        BadLine { "trailingSpace", ":00000001ff " },
        BadLine { "trailingCarriageReturn", ":00000001ff\r" }),
        [] (const auto& testCase) { return std::string (testCase.param.name); });

    TEST (HexRecordBound, RefusesARecordLongerThanTheCallersRoomWithoutWritingPastIt)
    {
        const std::string line = ":080008000001020304050607d4";   // 13 bytes

        // One byte short: the record needs count, two address bytes, type, eight data bytes and
        // checksum, 13 in all.
        const auto tooSmall = parse (line, 12);
        EXPECT_EQ (tooSmall.count, 0u);
        EXPECT_EQ (tooSmall.bytes[0], untouched);
        EXPECT_EQ (tooSmall.bytes[12], untouched);

        const auto exact = parse (line, 13);
        EXPECT_EQ (exact.count, 13u);
        EXPECT_EQ (exact.bytes[12], 0xd4);
        EXPECT_EQ (exact.bytes[13], untouched);
    }

    TEST (HexRecordBound, AcceptsTheLongestPossibleRecord)
    {
        // 255 data bytes of 0x01: the checksum makes 0xff + 0x00 + 0x00 + 0x00 + 255 * 0x01 + cs = 0.
        std::string line = ":ff000000";
        for (int i = 0; i < 255; ++i)
            line += "01";
        // ff + 255 * 01 is 1fe hex, and adding 02 gives 200, whose low byte is 0.
        line += "02";

        std::vector<std::uint8_t> out (maxHexRecordBytes, 0);
        EXPECT_EQ (parseHexRecord (line.data(), line.size(), out.data(), out.size()), maxHexRecordBytes);
        EXPECT_EQ (out.back(), 0x02);
    }

    TEST (HexRecordBound, RefusesNullPointers)
    {
        std::array<std::uint8_t, 8> out {};
        // The length is that of a real line, so the null pointer itself has to be noticed. In the
        // second call the line is valid and its five bytes would fit in eight, which leaves the
        // null output as the one reason to refuse.
        EXPECT_EQ (parseHexRecord (nullptr, 11, out.data(), out.size()), 0u);
        EXPECT_EQ (parseHexRecord (":00000001ff", 11, nullptr, 8), 0u);
    }
}
