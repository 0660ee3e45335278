/*
 * Checks two artwork writers byte by byte, then the artwork stored in the resources directory. The
 * path test walks the written stream marker by marker, then loads it back and compares the two
 * curves. The icon tests turn writeIco's output, or the stored icon file, into a string that
 * parseIco splits into entries. A rejected file comes back as no entries, so the tests assert the
 * entry count before they index.
 */
#include "IcoWriter.h"
#include "PathStreamWriter.h"
#include "ResourceFiles.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

TEST (PathStreamWriter, QuadraticsBecomeEqualCubicsAndTheReaderGetsTheSamePath)
{
    juce::Path original;
    // Even-odd winding is not a path's default, so the flag read back below must have come from
    // the stream.
    original.setUsingNonZeroWinding (false);
    original.startNewSubPath (10.0f, 10.0f);
    original.lineTo (200.0f, 20.0f);
    // From (200, 20), the equal cubic has its control points two thirds of the way from each end
    // to (260, 150): about (240, 106.7) and (213.3, 163.3).
    original.quadraticTo (260.0f, 150.0f, 120.0f, 190.0f);
    original.cubicTo (80.0f, 200.0f, 20.0f, 120.0f, 30.0f, 60.0f);
    original.closeSubPath();
    original.startNewSubPath (300.0f, 300.0f);
    original.quadraticTo (400.0f, 250.0f, 380.0f, 380.0f);
    original.closeSubPath();

    const auto stream = writePathStream (original);
    const auto* bytes = static_cast<const char*> (stream.getData());

    // z, then m l b b c m b c, then e and the two zero bytes after it.
    const std::string expectedMarkers = "zmlbbcmbce";
    // Floats that follow each marker: one point for m and l, three for b, none for z, c and e.
    const std::vector<int> floatsAfter { 0, 2, 2, 6, 6, 0, 2, 6, 0, 0 };
    std::size_t at = 0;

    for (std::size_t i = 0; i < expectedMarkers.size(); ++i)
    {
        ASSERT_LT (at, stream.getSize());
        EXPECT_EQ (bytes[at], expectedMarkers[i]) << "element " << i;
        // One marker byte plus four bytes a float, so a b element takes 25 bytes. The ten elements
        // end at 10 + 4 * 24 = 106, and the stream is 108 bytes long.
        at += 1 + 4 * (std::size_t) floatsAfter[i];
    }

    ASSERT_EQ (stream.getSize(), at + 2);
    EXPECT_EQ (bytes[at], 0);
    EXPECT_EQ (bytes[at + 1], 0);

    juce::Path loaded;
    loaded.loadPathFromData (stream.getData(), stream.getSize());
    EXPECT_FALSE (loaded.isUsingNonZeroWinding());
    EXPECT_NEAR (loaded.getLength(), original.getLength(), 0.5f);

    // A raised quadratic is the same curve, so points along both paths coincide.
    for (int step = 0; step <= 40; ++step)
    {
        // Both paths are sampled at distances taken from the original's length, so a loaded path
        // that drifts in length also shows up here.
        const auto distance = original.getLength() * (float) step / 40.0f;
        const auto expected = original.getPointAlongPath (distance);
        const auto actual = loaded.getPointAlongPath (distance);
        EXPECT_LT (expected.getDistanceFrom (actual), 0.6f) << "at " << distance;
    }
}

// The length is passed along because the binary data holds zero bytes, which would otherwise end
// the string early.
std::string bytesOf (const juce::MemoryBlock& block)
{
    return block.isEmpty() ? std::string() : std::string (static_cast<const char*> (block.getData()), block.getSize());
}

// The parts of an .ico file the Windows resource compiler and the shell rely on.
struct IcoEntry
{
    int size = 0;
    int bitsPerPixel = 0;
    bool png = false;
    std::string data;
};

// Least significant byte first: 00 01 gives 256. At most four bytes fit the result.
std::uint32_t little (const std::string& bytes, std::size_t at, int count)
{
    std::uint32_t value = 0;
    for (int i = count; --i >= 0;)
        value = value << 8 | (std::uint8_t) bytes[at + (std::size_t) i];
    return value;
}

/** Parses the directory; an entry out of the file's bounds makes the result empty. */
std::vector<IcoEntry> parseIco (const std::string& ico)
{
    // The size test must come first, as the two reads after it need the header's bytes. The type
    // field must be 1, an icon.
    if (ico.size() < 6 || little (ico, 0, 2) != 0 || little (ico, 2, 2) != 1)
        return {};

    std::vector<IcoEntry> entries;
    const auto count = little (ico, 4, 2);

    for (std::size_t i = 0; i < count; ++i)
    {
        const auto at = 6 + 16 * i;
        const auto length = little (ico, at + 8, 4), offset = little (ico, at + 12, 4);

        if (at + 16 > ico.size() || offset + length > ico.size())
            return {};

        IcoEntry entry;
        // The width is one byte, so 256 is stored as 0.
        entry.size = ico[at] == 0 ? 256 : (std::uint8_t) ico[at];
        entry.bitsPerPixel = (int) little (ico, at + 6, 2);
        entry.data = ico.substr (offset, length);
        // Searching backwards from position 0 can only match at the start, which makes this a
        // prefix test.
        entry.png = entry.data.rfind ("\x89PNG\r\n\x1a\n", 0) == 0;
        entries.push_back (entry);
    }

    return entries;
}

TEST (IcoWriter, SmallImagesAsBottomUpBitmapsWithMaskAndTheLargeOneAsPng)
{
    juce::Array<juce::Image> images;

    for (auto size : { 16, 32, 48, 256 })
    {
        // Cleared to transparent, so the two pixels set next are the only opaque ones; the mask
        // bytes checked below depend on that.
        juce::Image image (juce::Image::ARGB, size, size, true);
        image.setPixelAt (0, size - 1, juce::Colour (0xff102030));   // bottom left, opaque
        image.setPixelAt (1, 0, juce::Colour (0xff405060));          // top row, opaque
        images.add (image);
    }

    const auto entries = parseIco (bytesOf (writeIco (images)));
    ASSERT_EQ (entries.size(), 4u);

    for (std::size_t i = 0; i < 3; ++i)
    {
        const auto& entry = entries[i];
        const auto size = (std::size_t) images[(int) i].getWidth();
        SCOPED_TRACE (size);
        EXPECT_EQ (entry.size, (int) size);
        EXPECT_EQ (entry.bitsPerPixel, 32);
        ASSERT_FALSE (entry.png);

        // One bit a pixel, padded to whole 32-bit words: 4 bytes for 16 and 32 pixels, 8 for 48. A
        // 16 pixel entry is thus 40 + 1024 + 64 = 1128 bytes.
        const auto maskRow = ((size + 31) / 32) * 4;
        ASSERT_EQ (entry.data.size(), 40 + size * size * 4 + size * maskRow);
        EXPECT_EQ (little (entry.data, 0, 4), 40u);
        EXPECT_EQ (little (entry.data, 8, 4), 2 * size);      // colour and mask rows
        EXPECT_EQ (little (entry.data, 14, 2), 32u);

        // The first row stored is the picture's bottom row, in blue-green-red-alpha order.
        EXPECT_EQ (entry.data.substr (40, 4), std::string ("\x30\x20\x10\xff", 4));
        const auto topRow = 40 + (size - 1) * size * 4;
        EXPECT_EQ (entry.data.substr (topRow + 4, 4), std::string ("\x60\x50\x40\xff", 4));

        // Mask: bottom row starts opaque then transparent; top row transparent then opaque.
        const auto mask = 40 + size * size * 4;
        // The highest bit is the leftmost pixel and a set bit means transparent: 0x7f clears only
        // pixel 0, 0xbf only pixel 1.
        EXPECT_EQ ((std::uint8_t) entry.data[mask], 0x7f);
        EXPECT_EQ ((std::uint8_t) entry.data[mask + (size - 1) * maskRow], 0xbf);
    }

    ASSERT_TRUE (entries[3].png);
    EXPECT_EQ (entries[3].size, 256);
    const auto png = juce::ImageFileFormat::loadFrom (entries[3].data.data(), entries[3].data.size());
    EXPECT_EQ (png.getWidth(), 256);
    EXPECT_EQ (png.getPixelAt (0, 255), juce::Colour (0xff102030));
}

TEST (IcoWriter, RefusesWhatAnIconCannotHold)
{
    const juce::Image square (juce::Image::ARGB, 16, 16, true);

    // No images, one that is not square beside a good one, and one above 256 pixels. The second
    // case shows that a single bad image refuses the whole set.
    for (const auto& images : { juce::Array<juce::Image> {},
                                juce::Array<juce::Image> { square, juce::Image (juce::Image::ARGB, 16, 15, true) },
                                juce::Array<juce::Image> { juce::Image (juce::Image::ARGB, 300, 300, true) } })
        EXPECT_EQ (writeIco (images).getSize(), 0u);
}

TEST (CommittedArtwork, IconFileHoldsTheFourImagesTheProgramNeeds)
{
    const auto entries = parseIco (readResourceFile (resourcesDir + "/icon.ico"));
    ASSERT_EQ (entries.size(), 4u);

    const std::vector<std::pair<int, bool>> expected { { 16, false }, { 32, false }, { 48, false }, { 256, true } };

    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (entries[i].size, expected[i].first);
        EXPECT_EQ (entries[i].png, expected[i].second);
        EXPECT_EQ (entries[i].bitsPerPixel, 32);
    }
}

TEST (CommittedArtwork, DesktopEntrysIconExistsInEveryThemeSize)
{
    const auto entry = readResourceFile (resourcesDir + "/linux/cv-fu-tcompressor.desktop");
    const auto at = entry.find ("\nIcon=");
    ASSERT_NE (at, std::string::npos);
    // The match starts at the newline before the key, so the name begins 6 characters on and the
    // search for its end starts past that newline. With the match at 100 and the next newline at
    // 120, the name has 14 characters. If no newline follows, the length is huge and substr stops
    // at the end of the text.
    const auto iconName = entry.substr (at + 6, entry.find ('\n', at + 1) - at - 6);

    for (auto size : { 16, 32, 48, 64, 128, 256 })
    {
        SCOPED_TRACE (size);
        const auto file = readResourceFile (resourcesDir + "/icons/" + iconName + "-" + std::to_string (size) + ".png");
        const auto image = juce::ImageFileFormat::loadFrom (file.data(), file.size());
        // An image that failed to load has width 0, so a missing or unreadable file fails here.
        EXPECT_EQ (image.getWidth(), size);
        EXPECT_EQ (image.getHeight(), size);
        EXPECT_TRUE (image.hasAlphaChannel());
        EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << "corners must be transparent";
    }
}

} // namespace
