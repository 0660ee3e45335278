/*
 * Checks two helpers on small hand-written inputs: flashFromIntelHex, which turns Intel HEX text
 * into a map from 32-bit address to byte, and describeFlashDifference, which compares two such
 * maps. The tests pin how addresses are put together, how bad lines are refused and how a
 * difference is worded, with an empty text for equal maps.
 */
#include "FlashImage.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
    bool parse (const std::string& text, FlashMap& flash, std::string& error)
    {
        return flashFromIntelHex (text.data(), text.size(), flash, error);
    }
}

TEST (FlashImage, PlacesDataAtThirtyTwoBitAddressesWhateverTheLineEnds)
{
    // The same records with CR LF, LF and CR line ends, a blank line, lower and upper case.
    const std::string text = ":020000041fc01b\r\n"
                             ":042ff000e3cc22b359\n"
                             ":020000041D00DD\r"
                             "\n"
                             ":02918000ABCD75\r\n"
                             ":00000001FF";
    FlashMap flash;
    std::string error;

    ASSERT_TRUE (parse (text, flash, error)) << error;
    // A type 04 record gives the upper 16 address bits for the data after it: 1FC0 with offset
    // 2FF0 gives 0x1FC02FF0, and 1D00 with 9180 gives 0x1D009180.
    const FlashMap expected { { 0x1FC02FF0, 0xE3 }, { 0x1FC02FF1, 0xCC }, { 0x1FC02FF2, 0x22 }, { 0x1FC02FF3, 0xB3 },
                              { 0x1D009180, 0xAB }, { 0x1D009181, 0xCD } };
    EXPECT_EQ (flash, expected);
}

TEST (FlashImage, RefusesMalformedLinesWithTheirLineNumber)
{
    struct Case { const char* name; std::string badLine; const char* reason; };
    const Case cases[] = {
        { "no colon", "02918000ABCD75", "no colon" },
        { "odd digit count", ":02918000ABCD7", "odd number of digits" },
        { "non-hex digit", ":02918000ABCG75", "not a hex digit" },
        { "count larger than the data", ":03918000ABCD74", "byte count" },
        { "bad checksum", ":02918000ABCD76", "bad checksum" },
        { "unknown record type", ":020000021000EC", "unsupported record type" },
        { "same byte, other value", ":01918000AC42", "given twice" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FlashMap flash;
        std::string error;

        EXPECT_FALSE (parse (":02918000ABCD75\n" + c.badLine + "\n", flash, error));
        EXPECT_NE (error.find ("line 2: "), std::string::npos) << error;
        EXPECT_NE (error.find (c.reason), std::string::npos) << error;
    }
}

TEST (FlashImage, DescribesTheFirstDifference)
{
    const FlashMap image { { 0x10, 1 }, { 0x11, 2 }, { 0x20, 3 } };

    struct Case { const char* name; FlashMap device; std::string expected; };
    const Case cases[] = {
        { "equal", image, "" },
        { "byte missing", { { 0x10, 1 }, { 0x20, 3 } }, "device lacks 0x00000011" },
        { "extra byte", { { 0x10, 1 }, { 0x11, 2 }, { 0x12, 9 }, { 0x20, 3 } }, "device has extra byte at 0x00000012" },
        { "different value", { { 0x10, 1 }, { 0x11, 7 }, { 0x20, 3 } }, "at 0x00000011 device holds 0x07, image 0x02" },
        { "empty device", {}, "device lacks 0x00000010" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto text = describeFlashDifference (c.device, image);

        if (c.expected.empty())
            EXPECT_EQ (text, "");
        else
            EXPECT_EQ (text.rfind (c.expected, 0), 0u) << text;
    }
}
