#include "LogoArtwork.h"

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

    // Corner brackets frame the word and give the mark its proportions. The lower ones stay
    // at the far ends, clear of the title line that the screen draws close under the mark.
    const auto text = letters.getBounds();
    const auto stroke = text.getHeight() * 0.09f;
    const auto side = text.getHeight() * 0.45f + stroke;
    const auto width = text.getWidth() + 2.0f * side;
    const auto height = width / logoAspectRatio;
    const juce::Rectangle<float> frame (text.getX() - side, text.getCentreY() - height * 0.5f, width, height);
    const auto armAcross = text.getHeight() * 0.4f;
    const auto armDown = height * 0.35f;

    juce::Path logo;
    logo.setUsingNonZeroWinding (true);

    for (const auto left : { true, false })
    {
        for (const auto top : { true, false })
        {
            const auto outerX = left ? frame.getX() : frame.getRight();
            const auto outerY = top ? frame.getY() : frame.getBottom();
            logo.addRectangle (left ? outerX : outerX - armAcross, top ? outerY : outerY - stroke, armAcross, stroke);
            logo.addRectangle (left ? outerX : outerX - stroke, top ? outerY : outerY - armDown, stroke, armDown);
        }
    }

    logo.addPath (letters);

    // A size like the screen's, with the top left corner at the origin; only the proportions
    // matter, since the screen scales the mark to its place.
    const auto bounds = logo.getBounds();
    const auto scale = 104.0f / bounds.getWidth();
    logo.applyTransform (juce::AffineTransform::translation (-bounds.getX(), -bounds.getY()).scaled (scale));
    return logo;
}
