/*
 * Checks the resources compiled into the program through BinaryData: first their bytes against the
 * files they were made from, then whether JUCE can use them as pictures, a typeface and a path.
 * The tests share no state, and each decodes what it needs afresh. Bytes are compared through
 * itemBytes and readResourceFile, pictures go through decode, and the logo is read twice, by
 * logoMarkers and by JUCE's own path loader.
 */
#include "ResourceFiles.h"

#include <BinaryData.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

std::string itemBytes (const char* data, int size) { return { data, (std::size_t) size }; }

TEST (EmbeddedResources, EveryItemIsItsFileByteForByte)
{
    struct Item { const char* name; const char* data; int size; std::string path; };

    const std::vector<Item> items {
        { "LatoRegular_ttf", BinaryData::LatoRegular_ttf, BinaryData::LatoRegular_ttfSize, resourcesDir + "/LatoRegular.ttf" },
        { "background_png",  BinaryData::background_png,  BinaryData::background_pngSize,  resourcesDir + "/background.png" },
        { "logoPathData",    BinaryData::logoPathData,    BinaryData::logoPathDataSize,    resourcesDir + "/logoPathData" },
        { "appIcon_png",     BinaryData::appIcon_png,     BinaryData::appIcon_pngSize,     resourcesDir + "/icon-256.png" },
        // the configured image, which is the stand-in unless the build chose another
        { "firmware_hex",    BinaryData::firmware_hex,    BinaryData::firmware_hexSize,    embeddedFirmwarePath },
    };

    for (const auto& item : items)
    {
        // Names the item in each failure below, as all items share the same assertions.
        SCOPED_TRACE (item.name);
        const auto file = readResourceFile (item.path);
        // An unreadable file comes back empty, so this stops a wrong path from showing up as a
        // difference in content.
        ASSERT_FALSE (file.empty()) << item.path;
        EXPECT_EQ ((std::size_t) item.size, file.size());
        // Compared inside EXPECT_TRUE so that a mismatch does not print two whole binary files
        // into the test log.
        EXPECT_TRUE (itemBytes (item.data, item.size) == file);
    }
}

juce::Image decode (const char* data, int size)
{
    // JUCE picks the decoder from the data itself and returns an invalid image when none fits, so
    // callers check isValid() before they use the result.
    return juce::ImageFileFormat::loadFrom (data, (std::size_t) size);
}

TEST (EmbeddedResources, PicturesDecodeAtTheirSizesWithAlpha)
{
    const auto background = decode (BinaryData::background_png, BinaryData::background_pngSize);
    ASSERT_TRUE (background.isValid());
    EXPECT_EQ (background.getWidth(), 600);
    EXPECT_EQ (background.getHeight(), 400);
    EXPECT_TRUE (background.hasAlphaChannel());

    const auto icon = decode (BinaryData::appIcon_png, BinaryData::appIcon_pngSize);
    ASSERT_TRUE (icon.isValid());
    EXPECT_EQ (icon.getWidth(), 256);
    EXPECT_EQ (icon.getHeight(), 256);
    EXPECT_TRUE (icon.hasAlphaChannel());
}

TEST (EmbeddedResources, BackgroundIsDarkEnoughForWhiteText)
{
    // The screen writes white text straight onto the picture: its average brightness over
    // the text area (the middle) and over the whole must stay low.
    const auto background = decode (BinaryData::background_png, BinaryData::background_pngSize);
    ASSERT_TRUE (background.isValid());

    const auto meanBrightness = [&] (juce::Rectangle<int> area)
    {
        // The right and bottom edges are exclusive, so the loops visit exactly width times height
        // pixels. The area must not be empty, or the division at the end is zero by zero.
        double sum = 0.0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                sum += background.getPixelAt (x, y).getPerceivedBrightness();
        return sum / (double) (area.getWidth() * area.getHeight());
    };

    EXPECT_LT (meanBrightness (background.getBounds()), 0.3);
    // Takes 100 pixels off the left and right and 80 off the top and bottom: of 600 by 400 that
    // leaves the middle 400 by 240.
    EXPECT_LT (meanBrightness (background.getBounds().reduced (100, 80)), 0.3);
}

TEST (EmbeddedResources, FontIsLatoRegular)
{
    const auto typeface = juce::Typeface::createSystemTypefaceFor (BinaryData::LatoRegular_ttf,
                                                                   (std::size_t) BinaryData::LatoRegular_ttfSize);
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), "Lato");
    EXPECT_EQ (typeface->getStyle(), "Regular");

    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    typeface->getGlyphPositions ("C", glyphs, offsets);
    // JUCE's Array returns 0 for an index out of range, so without this stop an empty result would
    // test the outline of glyph 0 instead.
    ASSERT_EQ (glyphs.size(), 1);

    juce::Path outline;
    EXPECT_TRUE (typeface->getOutlineForGlyph (glyphs[0], outline));
    EXPECT_FALSE (outline.isEmpty());
}

// Walks the stream by hand: the program's reader must meet nothing but these markers.
std::string logoMarkers (const char* data, int size)
{
    std::string markers;

    // Each marker is one byte followed by its coordinates as 4-byte floats, which are skipped. A
    // path starting 'n', 'm' reads markers at 0 and 1, then moves from 2 over one point to 10.
    // Coordinates cut short carry the position past size, which ends the loop without an 'e'.
    for (int at = 0; at < size;)
    {
        const auto marker = data[at++];
        markers += marker;

        switch (marker)
        {
            case 'n': case 'c':  break;
            case 'm': case 'l':  at += 2 * 4; break;
            case 'b':            at += 6 * 4; break;
            case 'e':            return markers;
            default:             return markers + "?";
        }
    }

    return markers + "(no end)";
}

TEST (EmbeddedResources, LogoUsesOnlyTheReadersMarkersAndHasTheMarksProportions)
{
    const auto markers = logoMarkers (BinaryData::logoPathData, BinaryData::logoPathDataSize);

    ASSERT_GE (markers.size(), 3u);
    EXPECT_EQ (markers.front(), 'n');
    EXPECT_EQ (markers.back(), 'e') << markers.substr (markers.size() - 10);
    EXPECT_EQ (markers.find_first_not_of ("nmlbce"), std::string::npos);
    // Together with the check of the first marker this allows 'n' at the start and nowhere else.
    EXPECT_EQ (std::count (markers.begin(), markers.end(), 'n'), 1);

    juce::Path logo;
    logo.loadPathFromData (BinaryData::logoPathData, (std::size_t) BinaryData::logoPathDataSize);
    ASSERT_FALSE (logo.isEmpty());
    EXPECT_TRUE (logo.isUsingNonZeroWinding());

    const auto bounds = logo.getBounds();
    // Accepts a width of 4.25 to 4.75 times the height, whatever the units of the path.
    EXPECT_NEAR (bounds.getWidth() / bounds.getHeight(), 4.5f, 0.25f);
}

} // namespace
