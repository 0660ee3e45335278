#include "FirmwareImageCheck.h"
#include "ResourceFiles.h"
#include "StandInFirmware.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace
{

// What the device's real image looks like, which the stand-in must copy so that progress,
// timing and the exchange behave as they will with the real one.
struct Shape
{
    int lines = 0;
    std::size_t bytes = 0;
    std::map<int, int> dataRecordsBySize;
    int addressRecords = 0;
    std::set<int> upperWords;
    // Both ends are inclusive, so neighbours touch when one starts right after the other's last
    // address.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;   // data, in text order: first, last
    std::vector<std::string> text;
    bool lowerCase = true;
};

// Position 0 of a line is the colon, so the count is at 1, the address at 3 and 5, the type at 7
// and the data from 9 on. Text that is not hexadecimal makes std::stoi throw, which is why the
// image is checked before it is parsed.
int hexByte (const std::string& s, std::size_t at) { return std::stoi (s.substr (at, 2), nullptr, 16); }

Shape shapeOf (const std::string& image)
{
    Shape shape;
    shape.bytes = image.size();
    // Lives outside the loop because an address record applies to all data records after it until
    // the next one.
    std::uint32_t upper = 0;

    for (std::size_t start = 0; start < image.size();)
    {
        const auto end = std::min (image.find ("\r\n", start), image.size());
        const auto line = image.substr (start, end - start);
        start = end + 2;

        ++shape.lines;
        shape.text.push_back (line);
        shape.lowerCase = shape.lowerCase && line.find_first_of ("ABCDEF") == std::string::npos;

        const auto count = hexByte (line, 1);
        const auto address = (std::uint32_t) (hexByte (line, 3) << 8 | hexByte (line, 5));
        const auto type = hexByte (line, 7);

        if (type == 4)
        {
            ++shape.addressRecords;
            upper = (std::uint32_t) (hexByte (line, 9) << 8 | hexByte (line, 11));
            shape.upperWords.insert ((int) upper);
        }
        else if (type == 0)
        {
            ++shape.dataRecordsBySize[count];
            // With upper word 0x1d00, address 0x9180 and 16 bytes, the range is 0x1d009180 to
            // 0x1d00918f.
            const auto first = upper << 16 | address;
            shape.ranges.emplace_back (first, first + (std::uint32_t) count - 1);
        }
    }

    return shape;
}

void expectDeviceImageShape (const std::string& image)
{
    ASSERT_FALSE (checkFirmwareImage (image).found()) << checkFirmwareImage (image).reason;

    const auto shape = shapeOf (image);
    EXPECT_EQ (shape.lines, 7400);
    EXPECT_EQ (shape.bytes, 324416u);
    EXPECT_TRUE (shape.lowerCase);
    // These add up to 7153 data records; with 246 address records and the end-of-file record that
    // makes the 7400 lines. The bytes agree too: a line with n data bytes takes 13 + 2n characters
    // including its line end.
    EXPECT_EQ (shape.dataRecordsBySize, (std::map<int, int> { { 4, 17 }, { 8, 69 }, { 12, 19 }, { 16, 7048 } }));
    EXPECT_EQ (shape.addressRecords, 246);
    EXPECT_EQ (shape.upperWords, (std::set<int> { 0x0000, 0x1d00, 0x1d01, 0x1d02, 0x1fc0 }));
    EXPECT_EQ (shape.text.back(), ":00000001ff");

    // The four boot-flash words first, each after the same two address records.
    ASSERT_GE (shape.ranges.size(), 4u);
    for (std::size_t word = 0; word < 4; ++word)
    {
        EXPECT_EQ (shape.text[3 * word], ":020000040000fa");
        EXPECT_EQ (shape.text[3 * word + 1], ":020000041fc01b");
        EXPECT_EQ (shape.ranges[word].first, 0x1fc02ff0u + 4 * word);
        EXPECT_EQ (shape.ranges[word].second, 0x1fc02ff3u + 4 * word);
    }

    // Program flash: from 0x1D009180 to 0x1D025CCF, without overlaps, with gaps.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> flash (shape.ranges.begin() + 4, shape.ranges.end());
    // Once sorted by first address, comparing each range with the one before it is enough to find
    // overlaps.
    std::sort (flash.begin(), flash.end());
    EXPECT_EQ (flash.front().first, 0x1d009180u);
    EXPECT_EQ (flash.back().second, 0x1d025ccfu);

    int gaps = 0;
    for (std::size_t i = 1; i < flash.size(); ++i)
    {
        ASSERT_GT (flash[i].first, flash[i - 1].second) << "overlap at " << std::hex << flash[i].first;
        // Counts a gap when at least one address is skipped; a range that starts right after the
        // last one adds nothing.
        gaps += flash[i].first > flash[i - 1].second + 1 ? 1 : 0;
    }
    EXPECT_GT (gaps, 0);
}

TEST (StandInFirmware, CommittedImageHasTheDevicesShape)
{
    expectDeviceImageShape (readResourceFile (standInFirmwarePath));
}

TEST (StandInFirmware, GeneratorRemakesTheCommittedImageAndKeepsItsShapeForAnySeed)
{
    EXPECT_TRUE (makeStandInFirmware() == readResourceFile (standInFirmwarePath))
        << "resources/firmware.hex is not what the generator makes; regenerate it";

    const auto other = makeStandInFirmware (1);
    // Shows that the seed has an effect; otherwise the shape check below would test the same image
    // again.
    EXPECT_NE (other, makeStandInFirmware());
    expectDeviceImageShape (other);
}

} // namespace
