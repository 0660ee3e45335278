#include "CorvellaLookAndFeel.h"

#include "BinaryData.h"
#include "Language.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    /** The framework with our look and feel as the desktop default, as in the program:
        only the default look and feel decides the typefaces of fonts. */
    class LookAndFeelTest : public ::testing::Test
    {
    protected:
        static void SetUpTestSuite()
        {
            // Set as in a program, though this binary is not one: the framework then handles
            // the X errors of a window on a display without a window manager itself.
            juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
        }

        LookAndFeelTest()
        {
            juce::Desktop::getInstance().setDefaultLookAndFeel (&lookAndFeel);
            juce::Typeface::clearTypefaceCache();   // typefaces are cached per name and style
        }

        ~LookAndFeelTest() override
        {
            juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr);
            juce::Typeface::clearTypefaceCache();
        }

        juce::ScopedJuceInitialiser_GUI framework;
        CorvellaLookAndFeel lookAndFeel;
    };

    juce::Image blankImage (int width, int height)
    {
        return juce::Image (juce::Image::ARGB, width, height, true);
    }

    juce::Image snapshot (juce::Component& component)
    {
        auto image = blankImage (component.getWidth(), component.getHeight());
        juce::Graphics g (image);
        component.paintEntireComponent (g, true);
        return image;
    }

    juce::uint32 argb (const juce::Image& image, int x, int y)
    {
        return image.getPixelAt (x, y).getARGB();
    }

    /** The largest value of one colour channel over the image: the colour of solid ink,
        since anti-aliased edges only ever blend towards the background. */
    juce::uint8 maxChannel (const juce::Image& image, juce::uint8 (juce::Colour::*channel)() const noexcept)
    {
        juce::uint8 result = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                result = juce::jmax (result, (image.getPixelAt (x, y).*channel)());

        return result;
    }

    /** Bounds of the pixels that differ from a given colour. */
    juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Colour background)
    {
        juce::Rectangle<int> bounds;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y) != background)
                    bounds = bounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                              : bounds.getUnion ({ x, y, 1, 1 });

        return bounds;
    }

    bool sameImage (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return true;
    }
}

//==============================================================================
struct BackgroundCase
{
    const char* name;
    bool toggled, hovered, pressed;
    juce::uint32 expected;
};

TEST_F (LookAndFeelTest, TextButtonBackgroundFollowsPressedOverHoveredOverToggled)
{
    const BackgroundCase cases[] = {
        { "rest",               false, false, false, 0xff333333 },
        { "hovered",            false, true,  false, 0xff5a5a5a },
        { "toggled",            true,  false, false, 0xff262626 },
        { "toggled, hovered",   true,  true,  false, 0xff5a5a5a },
        { "pressed",            false, true,  true,  0xff262626 },   // a pressed button is hovered too
        { "toggled, pressed",   true,  true,  true,  0xff262626 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        juce::TextButton button ("OK");
        button.setSize (120, 30);
        button.setToggleState (c.toggled, juce::dontSendNotification);
        button.setState (c.pressed ? juce::Button::buttonDown
                                   : c.hovered ? juce::Button::buttonOver : juce::Button::buttonNormal);
        auto image = snapshot (button);

        // Square corners, no outline: the corners and an edge carry the fill too.
        for (auto point : { juce::Point<int> (0, 0), juce::Point<int> (119, 29), juce::Point<int> (60, 0), juce::Point<int> (2, 15) })
            EXPECT_EQ (argb (image, point.x, point.y), c.expected) << "at " << point.toString();
    }
}

TEST_F (LookAndFeelTest, TextButtonBackgroundScalesTheButtonsOwnColour)
{
    // Another base colour proves the brightness is derived, not fixed: rest 0.8, toggled 0.6.
    juce::TextButton button ("OK");
    button.setSize (60, 20);
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (0xff808080));
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xff0000ff));
    EXPECT_EQ (argb (snapshot (button), 1, 1), 0xff666666u);

    button.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (argb (snapshot (button), 1, 1), 0xff000099u);
}

struct FocusMarkCase
{
    const char* name;
    bool marksShown, focused;
    bool expectMark;
};

TEST_F (LookAndFeelTest, FocusMarkFramesAFocusedButtonOnceMarksAreShown)
{
    const FocusMarkCase cases[] = {
        { "focused, marks not shown yet",  false, true,  false },
        { "marks shown, not focused",      true,  false, false },
        { "marks shown, focused",          true,  true,  true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        CorvellaLookAndFeel look;
        juce::Desktop::getInstance().setDefaultLookAndFeel (&look);

        if (c.marksShown)
            look.showFocusMarks();

        // Only a button in a window that has the display's focus can hold the keyboard focus.
        juce::TextButton button ("OK");
        button.setSize (150, 30);
        button.addToDesktop (0);
        button.setVisible (true);

        for (int i = 0; i < 100 && c.focused && ! button.hasKeyboardFocus (false); ++i)
        {
            button.toFront (true);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }

        ASSERT_EQ (button.hasKeyboardFocus (false), c.focused);
        const auto image = snapshot (button);
        const auto edge = c.expectMark ? 0xffa0a0a0u : 0xff333333u;

        // Two pixels wide along every edge, in the text's grey; the rest as at rest.
        for (auto point : { juce::Point<int> (0, 0), juce::Point<int> (1, 15), juce::Point<int> (148, 29), juce::Point<int> (75, 1) })
            EXPECT_EQ (argb (image, point.x, point.y), edge) << "at " << point.toString();

        for (auto point : { juce::Point<int> (2, 15), juce::Point<int> (147, 27), juce::Point<int> (3, 2) })
            EXPECT_EQ (argb (image, point.x, point.y), 0xff333333u) << "at " << point.toString();

        button.removeFromDesktop();
        juce::Desktop::getInstance().setDefaultLookAndFeel (&lookAndFeel);
    }
}

//==============================================================================
struct TextColourCase
{
    const char* name;
    bool toggled, hovered, pressed;
    bool on, brightened;   // which text colour, and whether it is brightened by 1.4
};

TEST_F (LookAndFeelTest, TextButtonTextColourComesFromTheRightIdAndState)
{
    // The "off" text colour is pure red and the "on" one pure blue, so the ink tells them apart.
    const TextColourCase cases[] = {
        { "rest: off colour",                  false, false, false, false, false },
        { "pressed: on colour brightened",     false, false, true,  true,  true },
        { "hovered: off colour brightened",    false, true,  false, false, true },
        { "toggled: on colour brightened",     true,  false, false, true,  true },
        { "hovered and pressed: hover wins",   false, true,  true,  false, true },
        { "toggled and hovered: toggle wins",  true,  true,  false, true,  true },
    };

    const juce::Colour off (0xff800000), on (0xff000080);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        juce::TextButton button ("HIH");
        button.setSize (120, 40);
        button.setColour (juce::TextButton::textColourOffId, off);
        button.setColour (juce::TextButton::textColourOnId, on);
        button.setToggleState (c.toggled, juce::dontSendNotification);

        // Drawn directly: a pressed button component always reports itself hovered too.
        auto image = blankImage (120, 40);
        juce::Graphics g (image);
        g.fillAll (juce::Colours::black);   // opaque, so edge pixels cannot round upwards
        lookAndFeel.drawButtonText (g, button, c.hovered, c.pressed);

        auto expected = c.on ? on : off;

        if (c.brightened)
            expected = expected.withMultipliedBrightness (1.4f);

        EXPECT_EQ (maxChannel (image, &juce::Colour::getRed), expected.getRed());
        EXPECT_EQ (maxChannel (image, &juce::Colour::getBlue), expected.getBlue());
    }
}

TEST_F (LookAndFeelTest, TextButtonTextUsesTheLightGreys)
{
    juce::TextButton button ("HIH");
    button.setSize (120, 40);
    EXPECT_EQ (maxChannel (snapshot (button), &juce::Colour::getGreen), 0xa0);

    button.setState (juce::Button::buttonOver);
    EXPECT_EQ (maxChannel (snapshot (button), &juce::Colour::getGreen), 0xe0);

    // Disabled text is not dimmed.
    button.setState (juce::Button::buttonNormal);
    button.setEnabled (false);
    EXPECT_EQ (maxChannel (snapshot (button), &juce::Colour::getGreen), 0xa0);
}

struct TextRoomCase
{
    const char* name;
    int width, height;
    int connectedEdges;
    bool expectText;
};

TEST_F (LookAndFeelTest, TextButtonDrawsTextOnlyWhenTheIndentsLeaveRoom)
{
    // Height 30: corner 4 for width 8, indents 2 + 4/2 = 4 each, or 2 + 4/4 = 3 when connected.
    const TextRoomCase cases[] = {
        { "wide",                          150, 30, 0, true },
        { "indents fill the width",        8,   30, 0, false },
        { "narrower than the indents",     5,   30, 0, false },
        { "connected edges leave room",    8,   30, juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        juce::TextButton button ("W");
        button.setSize (c.width, c.height);
        button.setConnectedEdges (c.connectedEdges);
        const auto ink = inkBounds (snapshot (button), juce::Colour (0xff333333));

        EXPECT_EQ (! ink.isEmpty(), c.expectText) << "ink " << ink.toString();
    }
}

//==============================================================================
namespace
{
    constexpr juce::uint32 barBackground = 0xff555555;
    constexpr juce::uint32 barForeground = 0xff808080;

    juce::Image drawBar (CorvellaLookAndFeel& lookAndFeel, int width, int height, double value,
                         const juce::String& text = {})
    {
        double unused = 0.0;
        juce::ProgressBar bar (unused);
        bar.setSize (width, height);

        auto image = blankImage (width, height);
        juce::Graphics g (image);
        lookAndFeel.drawProgressBar (g, bar, width, height, value, text);
        return image;
    }

    int countPixels (const juce::Image& image, int row, juce::uint32 colour)
    {
        int count = 0;

        for (int x = 0; x < image.getWidth(); ++x)
            count += argb (image, x, row) == colour ? 1 : 0;

        return count;
    }
}

TEST_F (LookAndFeelTest, ProgressBarFillsItsFractionInsideAOnePixelFrame)
{
    struct Case { double value; int filledColumns; };

    // Width 202 leaves 200 inner columns: a quarter fills columns 1 to 50.
    for (const auto c : { Case { 0.25, 50 }, Case { 0.5, 100 }, Case { 0.995, 199 } })
    {
        SCOPED_TRACE (c.value);
        const auto image = drawBar (lookAndFeel, 202, 20, c.value);

        EXPECT_EQ (argb (image, 1, 1), barForeground);
        EXPECT_EQ (argb (image, c.filledColumns, 18), barForeground);
        EXPECT_EQ (argb (image, c.filledColumns + 1, 10), barBackground);
        EXPECT_EQ (countPixels (image, 10, barForeground), c.filledColumns);

        // The frame: first and last rows and the first column stay background.
        EXPECT_EQ (countPixels (image, 0, barBackground), 202);
        EXPECT_EQ (countPixels (image, 19, barBackground), 202);
        EXPECT_EQ (argb (image, 0, 10), barBackground);
    }
}

TEST_F (LookAndFeelTest, ProgressBarAtZeroIsOnlyBackground)
{
    const auto image = drawBar (lookAndFeel, 100, 20, 0.0);
    EXPECT_TRUE (inkBounds (image, juce::Colour (barBackground)).isEmpty());
}

TEST_F (LookAndFeelTest, ProgressBarShowsStripesWhenTheValueIsUnknown)
{
    const double values[] = { 1.0, 1.5, -1.0, -0.001, std::numeric_limits<double>::quiet_NaN() };

    for (const auto value : values)
    {
        SCOPED_TRACE (value);
        const auto image = drawBar (lookAndFeel, 200, 20, value);

        // Stripes half a period wide across the whole width, between rows 1 and height - 2.
        const auto middle = countPixels (image, 10, barForeground);
        EXPECT_GT (middle, 80);
        EXPECT_LT (middle, 120);
        EXPECT_EQ (countPixels (image, 0, barBackground), 200);
        EXPECT_EQ (countPixels (image, 19, barBackground), 200);
        EXPECT_GT (countPixels (image, 10, barBackground), 60);
    }
}

TEST_F (LookAndFeelTest, ProgressBarStripesLeanWithTheirTopsToTheRight)
{
    // Height 20: period 40, each stripe's top edge lies half a period (20 pixels) right of
    // its bottom edge, so row 17 matches row 2 moved about 20 * 15 / 18 = 17 pixels left.
    const auto image = drawBar (lookAndFeel, 200, 20, -1.0);
    const auto isStripe = [&image] (int x, int y) { return argb (image, x, y) == barForeground; };

    auto bestShift = 0, bestMatches = -1;

    for (int shift = 0; shift < 40; ++shift)
    {
        auto matches = 0;

        for (int x = 0; x < 150; ++x)
            matches += isStripe (x, 17) == isStripe (x + shift, 2) ? 1 : 0;

        if (matches > bestMatches)
        {
            bestMatches = matches;
            bestShift = shift;
        }
    }

    EXPECT_NEAR (bestShift, 17, 2);
}

TEST_F (LookAndFeelTest, ProgressBarTextIsCentredOverTheWholeBarInAContrastingColour)
{
    const auto withText = drawBar (lookAndFeel, 300, 40, 0.1, "42%");

    EXPECT_EQ (maxChannel (withText, &juce::Colour::getRed), 0xeb);
    EXPECT_EQ (maxChannel (withText, &juce::Colour::getBlue), 0xeb);

    // Find the text: pixels brighter than both bar colours.
    juce::Rectangle<int> text;

    for (int y = 0; y < withText.getHeight(); ++y)
        for (int x = 0; x < withText.getWidth(); ++x)
            if (withText.getPixelAt (x, y).getRed() > 0x90)
                text = text.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : text.getUnion ({ x, y, 1, 1 });

    ASSERT_FALSE (text.isEmpty());
    EXPECT_NEAR (text.getCentreX(), 150, 3);
    EXPECT_NEAR (text.getCentreY(), 20, 4);

    // Without text nothing brighter than the bar's colours appears.
    EXPECT_EQ (maxChannel (drawBar (lookAndFeel, 300, 40, 0.1), &juce::Colour::getRed), 0x80);
}

//==============================================================================
namespace
{
    juce::Image drawToggle (CorvellaLookAndFeel& lookAndFeel, int width, int height, bool ticked,
                            const juce::String& text = {})
    {
        juce::ToggleButton button (text);
        button.setSize (width, height);
        button.setToggleState (ticked, juce::dontSendNotification);

        auto image = blankImage (width, height);
        juce::Graphics g (image);
        lookAndFeel.drawToggleButton (g, button, false, false);
        return image;
    }

    bool isInk (const juce::Image& image, int x, int y)    { return image.getPixelAt (x, y).getAlpha() > 0xc0; }
    bool isEmpty (const juce::Image& image, int x, int y)  { return image.getPixelAt (x, y).getAlpha() < 0x40; }
}

TEST_F (LookAndFeelTest, ToggleBoxIsClosedWhenOffAndOpenedByTheTickWhenOn)
{
    // Heights 22 and 42: the 22 pixel design moves down by (height - 22) / 2.
    for (const auto height : { 22, 42 })
    {
        SCOPED_TRACE (height);
        const auto dy = (height - 22) / 2;
        const auto off = drawToggle (lookAndFeel, 60, height, false);
        const auto on = drawToggle (lookAndFeel, 60, height, true);

        // The box's four edges.
        for (auto point : { juce::Point<int> (3, 10), juce::Point<int> (16, 10), juce::Point<int> (8, 16), juce::Point<int> (8, 3) })
        {
            EXPECT_TRUE (isInk (off, point.x, point.y + dy)) << point.toString();
            EXPECT_TRUE (isInk (on, point.x, point.y + dy)) << point.toString();
        }

        // The top edge's gap near the right corner exists only when ticked.
        EXPECT_TRUE (isInk (off, 13, 2 + dy));
        EXPECT_TRUE (isEmpty (on, 13, 2 + dy));

        // The tick: its first stroke inside the box, and its end out through the top.
        EXPECT_TRUE (isEmpty (off, 8, 11 + dy));
        EXPECT_TRUE (isInk (on, 8, 11 + dy));
        EXPECT_TRUE (isEmpty (off, 17, 0 + dy));
        EXPECT_TRUE (isInk (on, 17, 0 + dy));

        // The box's inside stays empty, and nothing is drawn above the design box.
        EXPECT_TRUE (isEmpty (off, 10, 10 + dy));
        if (dy > 0)
        {
            EXPECT_GE (inkBounds (on, juce::Colours::transparentBlack).getY(), dy - 1);
        }
    }
}

TEST_F (LookAndFeelTest, ToggleLabelStartsAtItsIndentInItsOwnColourAndNeedsRoom)
{
    // A green label tells the text colour from the box's white tick colour.
    lookAndFeel.setColour (juce::ToggleButton::textColourId, juce::Colour (0xff00ff00));

    const auto labelled = drawToggle (lookAndFeel, 200, 22, false, "Label");
    const auto labelArea = labelled.getClippedImage ({ 22, 0, 178, 22 });
    const auto label = inkBounds (labelArea, juce::Colours::transparentBlack);

    ASSERT_FALSE (label.isEmpty());
    EXPECT_GE (label.getX() + 22, 26);
    EXPECT_EQ (maxChannel (labelArea, &juce::Colour::getGreen), 0xff);
    EXPECT_EQ (maxChannel (labelArea, &juce::Colour::getRed), 0x00);
    EXPECT_EQ (maxChannel (labelled.getClippedImage ({ 0, 0, 20, 22 }), &juce::Colour::getRed), 0xff);

    // 29 pixels wide leaves no width for the label: only the box is drawn.
    const auto narrow = drawToggle (lookAndFeel, 29, 22, false, "Label");
    EXPECT_LE (inkBounds (narrow, juce::Colours::transparentBlack).getRight(), 20);
}

//==============================================================================
TEST_F (LookAndFeelTest, EveryFontIsDrawnWithTheEmbeddedLatoRegular)
{
    // Lato Bold and Italic are installed on the build machines, so a font asking for them by
    // name would look different unless it is mapped to the embedded Regular.
    const juce::Font fonts[] = {
        juce::Font (30.0f),
        juce::Font ("Lato", 30.0f, juce::Font::bold),
        juce::Font ("Lato", 30.0f, juce::Font::italic),
        juce::Font ("DejaVu Serif", 30.0f, juce::Font::bold | juce::Font::italic),
        juce::Font (juce::Font::getDefaultMonospacedFontName(), 30.0f, juce::Font::plain),
    };

    const auto lato = juce::Typeface::createSystemTypefaceFor (BinaryData::LatoRegular_ttf,
                                                               (size_t) BinaryData::LatoRegular_ttfSize);

    const auto render = [] (const juce::Font& font)
    {
        auto image = blankImage (220, 50);
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawText ("Rag fix Q", image.getBounds(), juce::Justification::centredLeft, false);
        return image;
    };

    const auto reference = render (juce::Font (lato).withHeight (30.0f));

    for (const auto& font : fonts)
    {
        SCOPED_TRACE ((font.getTypefaceName() + " " + font.getTypefaceStyle()).toStdString());

        EXPECT_EQ (font.getTypefacePtr().get(), lookAndFeel.getTypefaceForFont (font).get());
        EXPECT_TRUE (sameImage (render (font), reference));
    }
}

//==============================================================================
TEST_F (LookAndFeelTest, JapaneseIsDrawnWithTheJapaneseFaceAndEveryOtherLanguageWithLato)
{
    const auto lato = juce::Typeface::createSystemTypefaceFor (BinaryData::LatoRegular_ttf,
                                                               (size_t) BinaryData::LatoRegular_ttfSize);
    const auto kanji = juce::String (juce::CharPointer_UTF8 ("\xe9\x96\x8b\xe5\xa7\x8b"));   // "開始", START

    const auto render = [] (const juce::Font& font, const juce::String& text)
    {
        auto image = blankImage (200, 50);
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawText (text, image.getBounds(), juce::Justification::centredLeft, false);
        return image;
    };

    // Lato has no kanji: what it draws of them is not the two characters.
    const auto kanjiInLato = render (juce::Font (lato).withHeight (30.0f), kanji);
    const auto latinInLato = render (juce::Font (lato).withHeight (30.0f), "Rag fix 42 %");

    auto languages = Language::available();
    ASSERT_TRUE (languages.contains ("ja")) << "available: " << languages.joinIntoString (" ");
    languages.add ("qps");

    for (const auto& code : languages)
    {
        SCOPED_TRACE (code.toStdString());
        Language::select (code);
        juce::Typeface::clearTypefaceCache();

        const auto expectJapanese = code == "ja";
        EXPECT_EQ (CorvellaLookAndFeel::drawsWithJapaneseFace (code), expectJapanese);

        for (const auto& font : { juce::Font (30.0f), juce::Font ("Lato", 30.0f, juce::Font::bold) })
        {
            const auto face = lookAndFeel.getTypefaceForFont (font);
            EXPECT_EQ (face->getName(), expectJapanese ? juce::String ("Noto Sans CJK JP") : juce::String ("Lato"));

            const auto drawnKanji = render (font, kanji);
            const auto kanjiInk = inkBounds (drawnKanji, juce::Colours::transparentBlack);

            if (expectJapanese)
            {
                // Two full-width characters, each about two thirds of the font's height (the
                // face's line is 1.45 of its em) wide and tall.
                EXPECT_GE (kanjiInk.getWidth(), 30) << kanjiInk.toString();
                EXPECT_GE (kanjiInk.getHeight(), 17) << kanjiInk.toString();
                EXPECT_FALSE (sameImage (drawnKanji, kanjiInLato));
            }
            else
            {
                EXPECT_TRUE (sameImage (drawnKanji, kanjiInLato));
                EXPECT_TRUE (sameImage (render (font, "Rag fix 42 %"), latinInLato));
            }
        }
    }

    Language::select ("en");
}
