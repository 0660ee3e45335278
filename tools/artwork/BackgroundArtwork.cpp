/*
 * Paints a picture of rack equipment in two stages. First a painter object draws rails, faceplates
 * and controls back to front, where each faceplate returns a content rectangle from which the
 * caller places knobs, meters and lights. Then the finished pixels are blurred, grained, darkened,
 * vignetted and tinted. Brushed plates, screws and knobs draw in turn from one random generator,
 * so adding, removing or reordering them changes the random details of what is drawn later. The
 * grain has its own generator and doesn't depend on that.
 */
#include "BackgroundArtwork.h"

namespace
{

using juce::Colour;
using juce::Point;
using juce::Rectangle;

constexpr int width = 600;
constexpr int height = 400;
// Height of one slot: a two-unit panel at 160 fills its slot up to 248, where the next one starts.
// The y positions passed to panel() are written out by hand and have to change along with this
// value.
constexpr float rackUnit = 44.0f;
constexpr float panelLeft = 14.0f, panelRight = 586.0f, earWidth = 26.0f;
constexpr float pi = juce::MathConstants<float>::pi;

// A knob or meter turns through three quarters of a circle, from lower left to lower right.
float angleFor (float fraction) { return pi * (-0.75f + 1.5f * fraction); }

// Every method sets its own colour, gradient or font before drawing, as the shared Graphics keeps
// whatever the last call left. Later calls paint over earlier ones, so a plate goes before its
// controls.
class RackPainter final
{
public:
    RackPainter (juce::Graphics& graphics, juce::Typeface::Ptr lettering, juce::int64 seed)
        : g (graphics), font (lettering), random (seed)
    {
    }

    void rails()
    {
        for (auto x : { 0.0f, panelRight - 4.0f })
        {
            const Rectangle<float> rail (x, 0.0f, 18.0f, (float) height);
            g.setGradientFill (juce::ColourGradient::horizontal (Colour (0xff3a3b3d), rail.getX(),
                                                                 Colour (0xff1b1c1e), rail.getRight()));
            g.fillRect (rail);

            // Cage-nut holes, three to a unit.
            for (float y = 4.0f; y < (float) height; y += rackUnit / 3.0f)
            {
                // The spacing is 44 / 3, so y is fractional: 4, 18.67, 33.33. The light line below
                // needs a whole row, hence the truncation: a hole at 18.67 gets it on row 23.
                g.setColour (Colour (0xff050505));
                g.fillRect (Rectangle<float> (rail.getCentreX() - 2.5f, y, 5.0f, 5.0f));
                g.setColour (Colour (0x30ffffff));
                g.drawHorizontalLine ((int) y + 5, rail.getCentreX() - 2.5f, rail.getCentreX() + 2.5f);
            }
        }
    }

    /** A faceplate of the given height in rack units, its top at y; returns its content area. */
    Rectangle<float> panel (float y, int units, Colour base, bool brushed)
    {
        // The plate is 2 pixels shorter than its slot: two units at y = 24 cover 24 to 110. In
        // that strip the shadow, the same plate moved down by 2, stays visible.
        const Rectangle<float> plate (panelLeft, y, panelRight - panelLeft, rackUnit * (float) units - 2.0f);

        g.setColour (Colour (0xff000000).withAlpha (0.6f));
        g.fillRect (plate.translated (0.0f, 2.0f));

        g.setGradientFill (juce::ColourGradient::vertical (base.brighter (0.15f), plate.getY(),
                                                           base.darker (0.25f), plate.getBottom()));
        g.fillRect (plate);

        if (brushed)
        {
            for (auto row = plate.getY(); row < plate.getBottom(); row += 1.0f)
            {
                const auto streak = random.nextFloat();
                // One number picks both tone and strength: 0.5 gives the faintest line, alpha
                // 0.03, and the extremes about 0.065.
                g.setColour ((streak > 0.5f ? juce::Colours::white : juce::Colours::black)
                                 .withAlpha (0.03f + 0.07f * std::abs (streak - 0.5f)));
                g.fillRect (Rectangle<float> (plate.getX(), row, plate.getWidth(), 1.0f));
            }
        }

        g.setColour (Colour (0x50ffffff));
        g.drawHorizontalLine ((int) plate.getY(), plate.getX(), plate.getRight());
        g.setColour (Colour (0x90000000));
        g.drawHorizontalLine ((int) plate.getBottom() - 1, plate.getX(), plate.getRight());

        // Ears: a seam where the handle side meets the front, and a screw per unit.
        for (auto earX : { plate.getX() + earWidth, plate.getRight() - earWidth })
        {
            g.setColour (Colour (0x40000000));
            g.drawVerticalLine ((int) earX, plate.getY(), plate.getBottom());
        }

        for (int unit = 0; unit < units; ++unit)
        {
            // Half a unit down, less 1 because the plate is 2 shorter than its slot. Two units at
            // y = 24 put screws at 45 and 89.
            const auto screwY = y + rackUnit * ((float) unit + 0.5f) - 1.0f;
            screw ({ plate.getX() + earWidth * 0.5f, screwY }, 4.5f);
            screw ({ plate.getRight() - earWidth * 0.5f, screwY }, 4.5f);
        }

        // Only the sides are trimmed, to x 48 to 552, which clears the ears by 8 pixels. Top and
        // height stay those of the plate, so callers add their own vertical offsets.
        return plate.withTrimmedLeft (earWidth + 8.0f).withTrimmedRight (earWidth + 8.0f);
    }

    void screw (Point<float> centre, float radius)
    {
        g.setColour (Colour (0x80000000));
        g.fillEllipse (Rectangle<float> (radius * 2.0f + 2.0f, radius * 2.0f + 2.0f).withCentre (centre.translated (0.6f, 0.8f)));

        g.setGradientFill (juce::ColourGradient (Colour (0xffd8d8d8), centre.translated (-radius * 0.5f, -radius * 0.5f),
                                                 Colour (0xff4a4a4a), centre.translated (radius, radius), true));
        g.fillEllipse (Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre));

        // A cross head at a random turn, as screws are never tightened alike.
        const auto turn = random.nextFloat() * pi;
        g.setColour (Colour (0xff1a1a1a));

        for (auto arm : { turn, turn + pi * 0.5f })
        {
            const Point<float> along (std::cos (arm) * radius * 0.7f, std::sin (arm) * radius * 0.7f);
            g.drawLine ({ centre - along, centre + along }, 1.2f);
        }
    }

    void knob (Point<float> centre, float radius, Colour cap, const juce::String& name)
    {
        // Scale ticks printed on the faceplate.
        g.setColour (Colour (0xb0e8e8e8));
        for (int tick = 0; tick <= 10; ++tick)
        {
            const auto angle = angleFor ((float) tick / 10.0f);
            // Angle 0 points straight up because y grows downwards. Tick 0 lies at -135 degrees,
            // lower left, tick 5 at the top and tick 10 at +135 degrees.
            const Point<float> direction (std::sin (angle), -std::cos (angle));
            g.drawLine ({ centre + direction * (radius + 2.0f), centre + direction * (radius + (tick % 5 == 0 ? 6.0f : 4.0f)) }, 1.0f);
        }

        g.setColour (Colour (0xa0000000));
        g.fillEllipse (Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre.translated (1.5f, 3.0f)));

        g.setGradientFill (juce::ColourGradient (Colour (0xff5a5a5c), centre.translated (-radius * 0.6f, -radius * 0.7f),
                                                 Colour (0xff0c0c0d), centre.translated (radius * 0.7f, radius * 0.8f), true));
        g.fillEllipse (Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre));

        g.setGradientFill (juce::ColourGradient (cap.brighter (0.4f), centre.translated (-radius * 0.3f, -radius * 0.4f),
                                                 cap.darker (0.6f), centre.translated (radius * 0.5f, radius * 0.5f), true));
        g.fillEllipse (Rectangle<float> (radius * 1.25f, radius * 1.25f).withCentre (centre));

        // Keeps the setting between 0.15 and 0.85 of the travel, about 94 degrees either way from
        // the top, so no knob rests at an end stop.
        const auto angle = angleFor (0.15f + 0.7f * random.nextFloat());
        const Point<float> direction (std::sin (angle), -std::cos (angle));
        g.setColour (Colour (0xfff4f4f4));
        g.drawLine ({ centre + direction * (radius * 0.35f), centre + direction * (radius * 0.95f) }, juce::jmax (1.2f, radius * 0.12f));

        if (name.isNotEmpty())
            lettering (name, Rectangle<float> (centre.x - 40.0f, centre.y + radius + 6.0f, 80.0f, 9.0f), 7.5f);
    }

    // Level runs from 0 at the left end of the scale to 1 at the right and isn't clamped here. The
    // scale is sized from the height alone, so a much narrower face would let its ends run past
    // the sides.
    void vuMeter (Rectangle<float> area, float level)
    {
        g.setColour (Colour (0xff0a0a0a));
        g.fillRoundedRectangle (area.expanded (3.0f), 3.0f);

        // Backlit face: warm, brighter at the top where the lamp is.
        g.setGradientFill (juce::ColourGradient::vertical (Colour (0xfff6e4b0), area.getY(), Colour (0xffc79a4e), area.getBottom()));
        g.fillRect (area);

        // The needle turns about a point below the visible face, which makes the arc flat. For a
        // height of 58 the pivot lies 20.3 below the bottom edge and the arc peaks 17.4 below the
        // top.
        const Point<float> pivot (area.getCentreX(), area.getBottom() + area.getHeight() * 0.35f);
        const auto radius = area.getHeight() * 1.05f;
        const auto from = -0.85f, to = 0.85f;

        juce::Path scale, red;
        // Black turns to red at 0.34 radians, 0.7 of the sweep from -0.85 to 0.85. Tick 7 falls on
        // that same angle, so the test for tick 7 below has to move with the factor 0.4.
        scale.addCentredArc (pivot.x, pivot.y, radius, radius, 0.0f, from, to * 0.4f, true);
        red.addCentredArc (pivot.x, pivot.y, radius, radius, 0.0f, to * 0.4f, to, true);
        g.setColour (Colour (0xff1c1408));
        g.strokePath (scale, juce::PathStrokeType (1.2f));
        g.setColour (Colour (0xffc0281c));
        g.strokePath (red, juce::PathStrokeType (3.0f));

        for (int tick = 0; tick <= 10; ++tick)
        {
            const auto angle = from + (to - from) * (float) tick / 10.0f;
            const Point<float> direction (std::sin (angle), -std::cos (angle));
            g.setColour (tick >= 7 ? Colour (0xffc0281c) : Colour (0xff1c1408));
            g.drawLine ({ pivot + direction * radius, pivot + direction * (radius + 5.0f) }, 1.0f);
        }

        g.setColour (Colour (0xff1c1408));
        g.setFont (font.withHeight (9.0f));
        g.drawText ("VU", area.withTrimmedTop (area.getHeight() * 0.55f), juce::Justification::centredTop);

        const auto needle = from + (to - from) * level;
        const Point<float> direction (std::sin (needle), -std::cos (needle));
        // The line starts at the pivot, outside the face, so clipping hides the part that would
        // cross the faceplate. Restoring the state matters, as the same Graphics draws everything
        // after this.
        g.saveState();
        g.reduceClipRegion (area.toNearestInt());
        g.setColour (Colour (0xff101010));
        g.drawLine ({ pivot, pivot + direction * (radius + 3.0f) }, 1.1f);
        g.restoreState();

        // Glass: a soft reflection over the upper half.
        g.setGradientFill (juce::ColourGradient::vertical (Colour (0x38ffffff), area.getY(), Colour (0x00ffffff), area.getCentreY()));
        // The gradient reaches full transparency at the centre line, just where the fill stops, so
        // the reflection shows no lower edge.
        g.fillRect (area.withHeight (area.getHeight() * 0.5f));
    }

    void led (Point<float> centre, Colour colour, bool lit)
    {
        const auto radius = 2.6f;

        if (lit)
        {
            // The glow fades to nothing at 10.4 pixels, the radius of the circle filled with it,
            // so it has no visible rim. It tints whatever was drawn there before.
            g.setGradientFill (juce::ColourGradient (colour.withAlpha (0.55f), centre, colour.withAlpha (0.0f),
                                                     centre.translated (radius * 4.0f, 0.0f), true));
            g.fillEllipse (Rectangle<float> (radius * 8.0f, radius * 8.0f).withCentre (centre));
        }

        g.setColour (lit ? colour.brighter (0.3f) : colour.darker (0.85f));
        g.fillEllipse (Rectangle<float> (radius * 2.0f, radius * 2.0f).withCentre (centre));
        g.setColour (juce::Colours::white.withAlpha (lit ? 0.8f : 0.2f));
        g.fillEllipse (Rectangle<float> (1.4f, 1.4f).withCentre (centre.translated (-0.8f, -0.8f)));
    }

    void ledLadder (Rectangle<float> area, int segments, float level)
    {
        g.setColour (Colour (0xff050505));
        g.fillRect (area.expanded (2.0f));

        // The number of segments has to be above zero. Each cell gives up half a pixel on either
        // side, leaving a gap of 1.
        const auto step = area.getWidth() / (float) segments;

        for (int i = 0; i < segments; ++i)
        {
            // A segment is judged by its left edge. With 12 segments, 0 to 7 are green, 8 to 10
            // yellow and 11 red; a level of 0.7 lights 0 to 8, as 8 / 12 is below 0.7 and 9 / 12
            // is not. Level 0 lights none.
            const auto fraction = (float) i / (float) segments;
            const auto colour = fraction < 0.65f ? Colour (0xff3ee05a) : fraction < 0.85f ? Colour (0xfff0c030) : Colour (0xffff3a2a);
            const auto lit = fraction < level;
            const auto cell = Rectangle<float> (area.getX() + step * (float) i + 0.5f, area.getY(), step - 1.0f, area.getHeight());

            if (lit)
            {
                g.setColour (colour.withAlpha (0.25f));
                g.fillRect (cell.expanded (1.5f));
            }

            g.setColour (lit ? colour : colour.darker (0.9f).withAlpha (0.7f));
            g.fillRect (cell);
        }
    }

    void toggle (Point<float> centre, bool up)
    {
        g.setGradientFill (juce::ColourGradient (Colour (0xffe0e0e0), centre.translated (-2.0f, -2.0f),
                                                 Colour (0xff505050), centre.translated (4.0f, 4.0f), true));
        g.fillEllipse (Rectangle<float> (10.0f, 10.0f).withCentre (centre));

        const auto tip = centre.translated (0.0f, up ? -9.0f : 9.0f);
        g.setColour (Colour (0xffc8c8c8));
        g.drawLine ({ centre, tip }, 2.6f);
        g.setColour (juce::Colours::white);
        g.fillEllipse (Rectangle<float> (4.0f, 4.0f).withCentre (tip));
    }

    void lettering (const juce::String& text, Rectangle<float> area, float size, Colour colour = Colour (0xffe6e6e6))
    {
        g.setColour (colour);
        // Both calls return changed copies, so the stored font keeps its size for the next caller.
        g.setFont (font.withHeight (size).withExtraKerningFactor (0.12f));
        g.drawText (text, area, juce::Justification::centred, false);
    }

private:
    // Held by reference: the Graphics must outlive the painter.
    juce::Graphics& g;
    juce::Font font;
    juce::Random random;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RackPainter)
};

/** What makes the drawing read as a photograph taken in a dim room: a slight blur, film
    grain, then darkening, a vignette and a cool cast. */
void finishLikeAPhotograph (juce::Image& image, juce::Random& random)
{
    juce::ImageConvolutionKernel blur (5);
    blur.createGaussianBlur (0.9f);
    // Copying an Image normally shares its pixels, so createCopy() makes a separate source for the
    // blur to read while it overwrites the original.
    const auto sharp = image.createCopy();
    blur.applyToImage (image, sharp, image.getBounds());

    {
        // This scope ends the direct pixel access before a Graphics is opened on the same image.
        juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);

        for (int y = 0; y < image.getHeight(); ++y)
        {
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto colour = pixels.getPixelColour (x, y);
                // Shifts brightness by at most 0.035 either way. One number is drawn per pixel,
                // row by row, so the loop order is part of what a seed yields.
                const auto grain = (random.nextFloat() - 0.5f) * 0.07f;
                pixels.setPixelColour (x, y, colour.withBrightness (juce::jlimit (0.0f, 1.0f, colour.getBrightness() + grain)));
            }
        }
    }

    juce::Graphics g (image);
    // Applied after the grain, so it halves the grain's contrast along with everything else.
    g.setColour (Colour (0xff000000).withAlpha (0.5f));
    g.fillAll();

    const Point<float> centre ((float) width * 0.5f, (float) height * 0.45f);
    // The end point at the top left corner sets the radius: from (300, 180) that is about 350
    // pixels. The stop at 0.45 keeps the darkening slight up to some 157 pixels. The bottom
    // corners, 372 away, lie past the end and get the full end colour.
    juce::ColourGradient vignette (Colour (0x00000000), centre, Colour (0xf0000000), { 0.0f, 0.0f }, true);
    vignette.addColour (0.45, Colour (0x30000000));
    g.setGradientFill (vignette);
    g.fillAll();

    // Coming last, the tint also lies over the vignette and turns the near-black corners slightly
    // blue.
    g.setColour (Colour (0xff0a1a30).withAlpha (0.18f));
    g.fillAll();
}

} // namespace

juce::Image drawBackground (juce::Typeface::Ptr lettering, juce::int64 seed)
{
    juce::Image image (juce::Image::ARGB, width, height, true);

    {
        // Lives in an inner scope, so that the painter and its Graphics are gone before the blur
        // and grain touch the pixels.
        juce::Graphics g (image);
        g.fillAll (Colour (0xff0b0b0c));

        RackPainter rack (g, lettering, seed);
        // Rails first, since each plate covers their inner 4 pixels.
        rack.rails();

        // A unit cut off by the top of the picture.
        auto area = rack.panel (-22.0f, 1, Colour (0xff1d1e20), false);
        // The centres fall at y = 1, so little more than the lower halves of these knobs are in
        // the picture.
        for (int i = 0; i < 6; ++i)
            rack.knob ({ area.getX() + 60.0f + 70.0f * (float) i, area.getCentreY() + 2.0f }, 9.0f, Colour (0xff2a2a2a), {});

        // A compressor with twin meters.
        area = rack.panel (24.0f, 2, Colour (0xff9c9ea2), true);
        rack.vuMeter ({ area.getX() + 14.0f, area.getY() + 12.0f, 110.0f, 58.0f }, 0.62f);
        rack.vuMeter ({ area.getX() + 136.0f, area.getY() + 12.0f, 110.0f, 58.0f }, 0.55f);
        const juce::StringArray compressorKnobs { "INPUT", "THRESHOLD", "RATIO", "OUTPUT" };
        for (int i = 0; i < compressorKnobs.size(); ++i)
            rack.knob ({ area.getX() + 290.0f + 56.0f * (float) i, area.getY() + 36.0f }, 15.0f, Colour (0xff202020), compressorKnobs[i]);
        rack.led ({ area.getRight() - 8.0f, area.getY() + 14.0f }, Colour (0xffff2a1a), true);
        rack.lettering ("POWER", { area.getRight() - 28.0f, area.getY() + 22.0f, 40.0f, 9.0f }, 6.5f, Colour (0xff202020));

        // An equaliser: a row of small coloured knobs.
        area = rack.panel (114.0f, 1, Colour (0xff151617), false);
        const juce::Array<Colour> caps { Colour (0xff2050c0), Colour (0xffc02828), Colour (0xff28a050), Colour (0xffd0d0d0) };
        for (int i = 0; i < 10; ++i)
            rack.knob ({ area.getX() + 22.0f + 46.0f * (float) i, area.getCentreY() - 3.0f }, 9.0f, caps[i % caps.size()], {});
        for (int i = 0; i < 3; ++i)
            rack.led ({ area.getRight() - 30.0f + 12.0f * (float) i, area.getCentreY() - 4.0f }, Colour (0xff40ff60), i != 2);

        // A channel strip with big knobs, a meter and a level ladder.
        area = rack.panel (160.0f, 2, Colour (0xffa8987a), true);
        rack.vuMeter ({ area.getX() + 14.0f, area.getY() + 12.0f, 100.0f, 56.0f }, 0.48f);
        const juce::StringArray stripKnobs { "GAIN", "LOW", "MID", "HIGH", "DRIVE" };
        for (int i = 0; i < stripKnobs.size(); ++i)
            rack.knob ({ area.getX() + 160.0f + 58.0f * (float) i, area.getY() + 34.0f }, 16.0f, Colour (0xff18181a), stripKnobs[i]);
        rack.ledLadder ({ area.getRight() - 62.0f, area.getY() + 18.0f, 56.0f, 6.0f }, 12, 0.7f);
        rack.ledLadder ({ area.getRight() - 62.0f, area.getY() + 30.0f, 56.0f, 6.0f }, 12, 0.58f);
        rack.toggle ({ area.getRight() - 34.0f, area.getY() + 60.0f }, true);

        // A stereo level meter with switches.
        area = rack.panel (248.0f, 1, Colour (0xff26303c), false);
        // Of 30 segments, 0.74 lights 23, the last three yellow, and 0.66 lights 20, all green.
        rack.ledLadder ({ area.getX() + 10.0f, area.getY() + 10.0f, 260.0f, 7.0f }, 30, 0.74f);
        rack.ledLadder ({ area.getX() + 10.0f, area.getY() + 23.0f, 260.0f, 7.0f }, 30, 0.66f);
        for (int i = 0; i < 4; ++i)
            rack.toggle ({ area.getX() + 320.0f + 40.0f * (float) i, area.getCentreY() }, i % 2 == 0);
        rack.led ({ area.getRight() - 10.0f, area.getCentreY() }, Colour (0xffffb020), true);

        // A second compressor, black, its meters to the right.
        area = rack.panel (292.0f, 2, Colour (0xff121314), false);
        const juce::StringArray blackKnobs { "ATTACK", "RELEASE", "RATIO" };
        for (int i = 0; i < blackKnobs.size(); ++i)
            rack.knob ({ area.getX() + 34.0f + 64.0f * (float) i, area.getY() + 34.0f }, 17.0f, Colour (0xff8a8a8a), blackKnobs[i]);
        rack.vuMeter ({ area.getRight() - 250.0f, area.getY() + 12.0f, 110.0f, 58.0f }, 0.7f);
        rack.vuMeter ({ area.getRight() - 126.0f, area.getY() + 12.0f, 110.0f, 58.0f }, 0.66f);

        // And one more, cut off by the bottom.
        area = rack.panel (380.0f, 1, Colour (0xff8e9094), true);
        // The plate runs to 422 but the picture ends at 400, so the lights sit 12 below its top to
        // stay in view.
        for (int i = 0; i < 8; ++i)
            rack.led ({ area.getX() + 20.0f + 20.0f * (float) i, area.getY() + 12.0f }, Colour (0xff40ff60), i < 5);
    }

    // A different seed gives the grain a sequence of its own, untouched by how many numbers the
    // painter used.
    juce::Random grain (seed + 1);
    finishLikeAPhotograph (image, grain);

    return image;
}
