/*
 * Checks the two ways the tests hold flash contents: the map of address to byte that the Intel HEX
 * reader fills, and the paged store. The reader is given short hand-written records, good and bad,
 * and its map or its error text is compared. The text that describes a difference between two maps
 * is checked next. The last test replays the same stores into pages and into a plain map, so the
 * map serves as the reference for contents, conflicts and equality.
 */
#include "FlashImage.h"
#include "FlashPages.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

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
    // A type 04 record supplies the upper 16 bits for the data records after it: 1fc0 and offset
    // 2ff0 give 0x1FC02FF0, then 1D00 and 9180 give 0x1D009180. Comparing whole maps also catches
    // a byte stored where none belongs.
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

        // A good record goes first, so the reported number must be counted from 1 and point at the
        // second line.
        EXPECT_FALSE (parse (":02918000ABCD75\n" + c.badLine + "\n", flash, error));
        EXPECT_NE (error.find ("line 2: "), std::string::npos) << error;
        EXPECT_NE (error.find (c.reason), std::string::npos) << error;
    }
}

TEST (FlashImage, DescribesTheFirstDifference)
{
    const FlashMap image { { 0x10, 1 }, { 0x11, 2 }, { 0x20, 3 } };

    struct Case { const char* name; FlashMap device; std::string expected; };
    // The extra byte at 0x12 lies before the image's last byte at 0x20, so finding it takes more
    // than a look past the image's end.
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

        // The other branch tests only for a prefix, and an empty prefix matches any text, so
        // equality needs its own check.
        if (c.expected.empty())
            EXPECT_EQ (text, "");
        else
            EXPECT_EQ (text.rfind (c.expected, 0), 0u) << text;
    }
}

// The device keeps its flash in pages: whatever is stored, it gives back the bytes a map of
// the same stores holds, says an overwrite with another value as the map sees it, and two
// flashes are equal (and one holds the other's map) exactly when their maps are; a 0 written is not a byte left unwritten.
TEST (FlashPages, HoldsWhatAMapOfTheSameStoresHolds)
{
    using Stores = std::vector<std::pair<std::uint32_t, std::uint8_t>>;

    struct Case
    {
        const char* name;
        // A list rather than a map, because the order and the repeats are part of what is tested.
        Stores stores;
    };

    // The first two entries are used again by index after the loops, so new cases belong at the
    // end.
    const std::vector<Case> cases {
        { "nothing", {} },
        { "across a page boundary", { { 0xFE, 1 }, { 0xFF, 2 }, { 0x100, 3 }, { 0x101, 4 } } },
        { "the same byte again, then another value", { { 0x2000, 7 }, { 0x2000, 7 }, { 0x2000, 8 } } },
        { "a zero written", { { 0x10, 0 } } },
        { "a zero elsewhere in its page", { { 0x12, 0 } } },
        { "a zero beside", { { 0x10, 0 }, { 0x11, 0 } } },
        { "the top of the address space, then back down", { { 0xFFFFFFFF, 9 }, { 0xFFFFFF00, 5 }, { 0, 6 } } },
        { "the same bytes stored in another order", { { 0x101, 4 }, { 0x100, 3 }, { 0xFF, 2 }, { 0xFE, 1 } } },
        { "one value unlike", { { 0xFE, 1 }, { 0xFF, 2 }, { 0x100, 3 }, { 0x101, 5 } } },
    };

    std::vector<FlashPages> flashes;
    std::vector<FlashMap> maps;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FlashPages flash;
        FlashMap map;
        int conflicts = 0, mapConflicts = 0;

        for (const auto& [address, value] : c.stores)
        {
            conflicts += flash.store (address, value) ? 1 : 0;
            // emplace leaves an existing value alone, so the overwrite is done by hand below. For
            // 7, 7, 8 at 0x2000 only the last store counts as a conflict.
            const auto [where, inserted] = map.emplace (address, value);

            if (! inserted && where->second != value)
            {
                ++mapConflicts;
                where->second = value;
            }
        }

        EXPECT_EQ (flash.toMap(), map);
        EXPECT_EQ (flash.size(), map.size());
        EXPECT_EQ (conflicts, mapConflicts) << "overwrites with another value";
        EXPECT_EQ (FlashPages::fromMap (map).toMap(), map);
        flashes.push_back (flash);
        maps.push_back (map);
    }

    // Every ordered pair is compared, each case with itself too. Among different cases only the
    // two orders of the bytes 0xFE to 0x101 are equal. holds must refuse a mere subset: the flash
    // with zeros at 0x10 and 0x11 does not hold the map with 0x10 alone.
    for (std::size_t a = 0; a < cases.size(); ++a)
        for (std::size_t b = 0; b < cases.size(); ++b)
        {
            EXPECT_EQ (flashes[a] == flashes[b], maps[a] == maps[b]) << cases[a].name << " against " << cases[b].name;
            EXPECT_EQ (flashes[a].holds (maps[b]), maps[a] == maps[b]) << cases[a].name << " holding " << cases[b].name;
        }

    auto erased = flashes[1];
    erased.clear();
    EXPECT_TRUE (erased.empty());
    EXPECT_EQ (erased, flashes[0]) << "an erased flash against one never written";
    // 0xFF held 2 before the clear, so a leftover byte would make storing 9 report a conflict.
    EXPECT_FALSE (erased.store (0xFF, 9)) << "a store after the erase found an old byte";
    EXPECT_EQ (erased.toMap(), (FlashMap { { 0xFF, 9 } }));
}
