/*
 * Draws a square icon at the requested size: a rounded dark tile, an amber knob scale and a white
 * arrow over it. Measures are fractions of the size, with minimum widths that keep the lines
 * visible when it is small.
 */
#include "IconArtwork.h"

juce::Image drawIcon (int size)
{
    // Cleared to transparent, which leaves the corners outside the rounded tile see-through.
    juce::Image icon (juce::Image::ARGB, size, size, true);
    juce::Graphics g (icon);

    const auto s = (float) size;
    const auto tile = juce::Rectangle<float> (s, s).reduced (s * 0.03f);
    const auto corner = s * 0.2f;

    g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0xff3c3f44), tile.getY(),
                                                       juce::Colour (0xff15171a), tile.getBottom()));
    g.fillRoundedRectangle (tile, corner);

    g.setColour (juce::Colours::white.withAlpha (0.18f));
    g.drawRoundedRectangle (tile.reduced (0.5f), corner, juce::jmax (1.0f, s / 64.0f));

    // The knob scale: three quarters of a circle, open at the bottom.
    const auto centre = tile.getCentre();
    const auto radius = s * 0.3f;
    // The minimum takes over at small sizes: at 16 pixels the fraction gives 1.36, so the ring is
    // 1.5 wide.
    const auto ring = juce::jmax (1.5f, s * 0.085f);
    juce::Path scale;
    scale.addCentredArc (centre.x, centre.y, radius, radius, 0.0f,
                         juce::MathConstants<float>::pi * -0.75f, juce::MathConstants<float>::pi * 0.75f, true);
    g.setColour (juce::Colour (0xfff2a623));
    g.strokePath (scale, juce::PathStrokeType (ring, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    // The arrow: a shaft and a head, pointing down into the gap of the scale.
    const auto shaftWidth = juce::jmax (1.5f, s * 0.1f);
    const auto headWidth = s * 0.3f;
    const auto top = centre.y - radius * 0.62f;
    const auto tip = centre.y + radius * 0.95f;
    const auto headTop = tip - headWidth * 0.55f;

    juce::Path arrow;
    // The extra half pixel runs the shaft into the head, so no hairline shows where the two shapes
    // meet.
    arrow.addRectangle (centre.x - shaftWidth * 0.5f, top, shaftWidth, headTop - top + 0.5f);
    arrow.addTriangle (centre.x - headWidth * 0.5f, headTop, centre.x + headWidth * 0.5f, headTop, centre.x, tip);
    g.setColour (juce::Colours::white);
    g.fillPath (arrow);

    return icon;
}
