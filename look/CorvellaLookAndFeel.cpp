#include "CorvellaLookAndFeel.h"

#include "BinaryData.h"
#include "Language.h"

namespace
{
    const juce::Colour darkGrey { 0xff404040 };
    const juce::Colour lightGrey { 0xffa0a0a0 };
    constexpr int focusMarkThickness = 2;
}

CorvellaLookAndFeel::CorvellaLookAndFeel()
    : latoTypeface (juce::Typeface::createSystemTypefaceFor (BinaryData::LatoRegular_ttf,
                                                             (size_t) BinaryData::LatoRegular_ttfSize)),
      japaneseTypeface (juce::Typeface::createSystemTypefaceFor (BinaryData::NotoSansJapanese_otf,
                                                                 (size_t) BinaryData::NotoSansJapanese_otfSize))
{
    // The order of the table is kept as designed; later entries never depend on earlier ones.
    setColour (juce::TextButton::buttonColourId, darkGrey);
    setColour (juce::TextButton::buttonOnColourId, darkGrey);
    setColour (juce::TextButton::textColourOffId, lightGrey);
    setColour (juce::TextButton::textColourOnId, lightGrey);

    setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, lightGrey);
    setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::backgroundWhenEditingColourId, darkGrey.withMultipliedBrightness (0.6f));
    setColour (juce::Label::textWhenEditingColourId, lightGrey.withMultipliedBrightness (1.4f));
    setColour (juce::Label::outlineWhenEditingColourId, juce::Colours::transparentBlack);

    setColour (juce::TextEditor::highlightColourId, darkGrey);
    setColour (juce::TextEditor::highlightedTextColourId, lightGrey.withMultipliedBrightness (1.4f));
    setColour (juce::CaretComponent::caretColourId, lightGrey.withMultipliedBrightness (1.4f));

    setColour (juce::PopupMenu::backgroundColourId, lightGrey);
    setColour (juce::PopupMenu::textColourId, darkGrey);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, lightGrey.withMultipliedBrightness (0.8f));
    // Setting (not multiplying) the brightness above 1 caps it: the highlighted text is white.
    setColour (juce::PopupMenu::highlightedTextColourId, darkGrey.withBrightness (1.4f));

    setColour (juce::AlertWindow::backgroundColourId, darkGrey);
    setColour (juce::AlertWindow::outlineColourId, juce::Colours::black);
    setColour (juce::AlertWindow::textColourId, lightGrey);

    setColour (juce::ToggleButton::textColourId, juce::Colours::white);
    setColour (juce::ToggleButton::tickColourId, juce::Colours::white);

    setColour (juce::ProgressBar::backgroundColourId, juce::Colour (0xff555555));
    setColour (juce::ProgressBar::foregroundColourId, juce::Colour (0xff808080));

    setDefaultSansSerifTypefaceName ("Lato");
}

CorvellaLookAndFeel::~CorvellaLookAndFeel() = default;

juce::Typeface::Ptr CorvellaLookAndFeel::getTypefaceForFont (const juce::Font&)
{
    return drawsWithJapaneseFace (Language::current()) ? japaneseTypeface : latoTypeface;
}

bool CorvellaLookAndFeel::drawsWithJapaneseFace (const juce::String& languageCode)
{
    // The same list decides which texts the build checks against the Japanese face.
    return juce::StringArray::fromTokens (CORVELLA_JAPANESE_FACE_LANGUAGES, ";", {}).contains (languageCode);
}

// Each state scales the colour passed in, not the result of the state before it, so the factors
// never add up: a toggled button under the mouse gets 1.4, not 0.6 * 1.4.
void CorvellaLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                const juce::Colour& backgroundColour,
                                                bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // Later rules win: pressed over hovered over toggled over rest.
    auto colour = backgroundColour.withMultipliedBrightness (0.8f);

    if (button.getToggleState())
        colour = backgroundColour.withMultipliedBrightness (0.6f);

    if (shouldDrawButtonAsHighlighted)
        colour = backgroundColour.withMultipliedBrightness (1.4f);

    if (shouldDrawButtonAsDown)
        colour = backgroundColour.withMultipliedBrightness (0.6f);

    g.setColour (colour);
    g.fillAll();

    // Along the edge, so the label keeps its room. Against the resting grey the text's grey
    // has a contrast of about 4.8 to 1.
    if (focusMarksShown && button.hasKeyboardFocus (false))
    {
        // Uses the plain text colour, without the 1.4 that drawButtonText applies to active
        // states. It has to come after the fill, which covers the whole button.
        g.setColour (button.findColour (juce::TextButton::textColourOffId));
        // drawRect grows inwards from the bounds, so the frame takes the outermost two pixels of
        // each side and is not clipped.
        g.drawRect (button.getLocalBounds(), focusMarkThickness);
    }
}

void CorvellaLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button,
                                          bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto width = button.getWidth();
    const auto height = button.getHeight();

    g.setFont ((float) height * 0.8f);

    // The order differs from the background's: here toggled wins over hovered, and hovered over
    // pressed. It matters only where a button has different on and off text colours; with the
    // table's values all three states give the same bright grey.
    auto colour = button.findColour (juce::TextButton::textColourOffId);

    if (shouldDrawButtonAsDown)
        colour = button.findColour (juce::TextButton::textColourOnId).withMultipliedBrightness (1.4f);

    if (shouldDrawButtonAsHighlighted)
        colour = button.findColour (juce::TextButton::textColourOffId).withMultipliedBrightness (1.4f);

    if (button.getToggleState())
        colour = button.findColour (juce::TextButton::textColourOnId).withMultipliedBrightness (1.4f);

    g.setColour (colour);

    // For a 200 x 40 button: yIndent is 4, cornerSize 20 and fontHeight 32, so each side is
    // indented by 2 + 20 / 2 = 12 and the text gets 176 x 32. A side joined to a neighbour is
    // indented by only 2 + 20 / 4 = 7.
    const auto yIndent = juce::jmin (4, juce::roundToInt ((float) height * 0.3f));
    const auto cornerSize = juce::jmin (width, height) / 2;
    const auto fontHeight = juce::roundToInt ((float) height * 0.8f);
    const auto leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const auto rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const auto textWidth = width - leftIndent - rightIndent;

    // A very narrow button has no room between the indents: 4 x 40 gives 4 - 3 - 3 = -2.
    if (textWidth > 0)
        g.drawFittedText (button.getButtonText(), leftIndent, yIndent, textWidth, height - 2 * yIndent,
                          juce::Justification::centred, 2);
}

void CorvellaLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool, bool)
{
    // The shapes are drawn in a 20 x 20 design box, centred on a 22 pixel high row.
    const auto dy = ((float) button.getHeight() - 22.0f) / 2.0f;
    const auto ticked = button.getToggleState();

    juce::Path box;

    if (ticked)
    {
        // Gaps in the top and bottom edges let the tick pass through the box.
        box.startNewSubPath (13.0f, 3.0f);
        box.lineTo (3.0f, 3.0f);
        box.lineTo (3.0f, 17.0f);
        box.lineTo (9.0f, 17.0f);
        box.startNewSubPath (12.0f, 17.0f);
        box.lineTo (17.0f, 17.0f);
        box.lineTo (17.0f, 7.0f);
    }
    else
    {
        box.startNewSubPath (3.0f, 3.0f);
        box.lineTo (3.0f, 17.0f);
        box.lineTo (17.0f, 17.0f);
        box.lineTo (17.0f, 3.0f);
        box.closeSubPath();
    }

    g.setColour (button.findColour (juce::ToggleButton::tickColourId));
    g.strokePath (box, juce::PathStrokeType (2.0f), juce::AffineTransform::translation (0.0f, dy));

    if (ticked)
    {
        juce::Path tick;
        tick.startNewSubPath (1.5f, 3.0f);
        tick.lineTo (3.0f, 6.0f);
        tick.lineTo (6.0f, 0.0f);

        // Enlarges the tick's small grid and moves it right by 3: its lowest point (3, 6) lands at
        // about (10.3, 14.7) and its tip (6, 0) at about (17.7, 0), beyond the box's open corner.
        // Only the points are transformed, so the line stays 2.5 wide.
        const auto scale = 22.0f / 9.0f;
        g.setColour (button.findColour (juce::ToggleButton::tickColourId));
        g.strokePath (tick, juce::PathStrokeType (2.5f),
                      juce::AffineTransform (scale, 0.0f, 3.0f, 0.0f, scale, dy));
    }

    g.setColour (button.findColour (juce::ToggleButton::textColourId));
    g.setFont (20.0f);
    // The text starts at 27, clear of the tick, and the 29 taken off the width leaves 2 pixels
    // free on the right.
    g.drawFittedText (button.getButtonText(), 27, 0, button.getWidth() - 29, button.getHeight(),
                      juce::Justification::centredLeft, 10);
}

int CorvellaLookAndFeel::getAlertWindowButtonHeight()
{
    return 22;
}

void CorvellaLookAndFeel::drawProgressBar (juce::Graphics& g, juce::ProgressBar& bar, int width, int height,
                                           double progress, const juce::String& textToShow)
{
    const auto background = bar.findColour (juce::ProgressBar::backgroundColourId);
    const auto foreground = bar.findColour (juce::ProgressBar::foregroundColourId);

    g.fillAll (background);
    g.setColour (foreground);

    if (progress >= 0.0 && progress < 1.0)
    {
        // The fill stays one pixel inside the background on all sides: a bar 202 wide at 0.5 fills
        // 100 pixels. Below a width of 2 innerWidth is negative, and jmax keeps jlimit's upper
        // bound from dropping under its lower one.
        const auto innerWidth = (float) (width - 2);
        const auto fillWidth = juce::jlimit (0.0f, juce::jmax (0.0f, innerWidth), (float) progress * innerWidth);
        g.fillRect (1.0f, 1.0f, fillWidth, (float) (height - 2));
    }
    else
    {
        // Unknown progress (below 0, from 1 up, or not a number): stripes that the bar's own
        // repaints move along, one pixel every 15 ms.
        const auto stripeWidth = 2 * height;

        // A bar without height would otherwise divide by zero in the remainder below and never
        // advance the loop.
        if (stripeWidth > 0)
        {
            // For a height of 20 the pattern repeats every 40 pixels, so position runs from 0 to
            // 39 and starts over after 600 ms without a visible jump.
            const auto position = (int) ((juce::Time::getMillisecondCounter() / 15) % (juce::uint32) stripeWidth);
            const auto halfStripe = (float) stripeWidth / 2.0f;
            const auto top = 1.0f;
            const auto bottom = (float) height - 1.0f;

            juce::Path stripes;

            // Each stripe leans left by half a period towards the bottom, so the loop runs past
            // the right edge to fill the lower corner there as well.
            for (auto x = -position; x < width + stripeWidth; x += stripeWidth)
            {
                const auto left = (float) x;
                stripes.addQuadrilateral (left, top, left + halfStripe, top,
                                          left, bottom, left - halfStripe, bottom);
            }

            g.fillPath (stripes);
        }
    }

    if (textToShow.isNotEmpty())
    {
        // The text can lie across both the filled and the empty part, so its colour has to stand
        // out from both.
        g.setColour (juce::Colour::contrasting (background, foreground));
        g.setFont ((float) height * 0.7f);
        g.drawText (textToShow, 0, 0, width, height, juce::Justification::centred, false);
    }
}
