#include "LogoArtwork.h"

namespace corvella
{

juce::Path makeLogo (juce::Typeface& typeface)
{
    const juce::String word { "CORVELLA" };
    constexpr float tracking = 0.12f;      // extra space between letters, in font heights

    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    typeface.getGlyphPositions (word, glyphs, offsets);

    if (glyphs.size() != word.length())
        return {};

    juce::Path letters;

    for (int i = 0; i < glyphs.size(); ++i)
    {
        juce::Path outline;

        if (! typeface.getOutlineForGlyph (glyphs[i], outline) || outline.isEmpty())
            return {};

        letters.addPath (outline, juce::AffineTransform::translation (offsets[i] + tracking * (float) i, 0.0f));
    }

    // The bars run the width of the letters; their thickness and their distance from the
    // letters take up the height that the proportions leave over.
    const auto text = letters.getBounds();
    const auto extra = text.getWidth() / logoAspectRatio - text.getHeight();
    const auto bar = extra * 0.16f;
    const auto gap = extra * 0.5f - bar;

    juce::Path logo;
    logo.setUsingNonZeroWinding (true);
    logo.addRoundedRectangle (text.getX(), text.getY() - gap - bar, text.getWidth(), bar, bar * 0.5f);
    logo.addPath (letters);
    logo.addRoundedRectangle (text.getX(), text.getBottom() + gap, text.getWidth(), bar, bar * 0.5f);

    // A size like the screen's, with the top left corner at the origin; only the proportions
    // matter, since the screen scales the mark to its place.
    const auto bounds = logo.getBounds();
    const auto scale = 104.0f / bounds.getWidth();
    logo.applyTransform (juce::AffineTransform::translation (-bounds.getX(), -bounds.getY()).scaled (scale));
    return logo;
}

} // namespace corvella
