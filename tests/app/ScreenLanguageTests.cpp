// Every screen of the wizard in every language the program carries and in the pseudo-language
// qps (every text 40 % longer, accented): each text the screen draws is drawn whole inside its
// place, squashed no further than the framework allows, in the panel no smaller than its
// smallest height, and with a glyph of the typeface that draws it for every character.
//
// What is checked is what the screen really draws: each part is painted into a graphics
// context that notes every glyph handed to it, with the font it is drawn in.

#include "WizardScreenTest.h"

#include "Language.h"
#include "PanelText.h"
#include "StatusTexts.h"
#include "Texts.h"
#include "UpdateProgressBar.h"

#include <cerrno>
#include <functional>

namespace
{
    struct DrawnGlyph
    {
        int glyph;
        juce::Font font;
        juce::AffineTransform transform;

        /** The glyph's ink, in the coordinates it was drawn in; empty for a glyph without an
            outline. */
        [[nodiscard]] juce::Rectangle<float> ink() const
        {
            juce::Path outline;
            font.getTypefacePtr()->getOutlineForGlyph (glyph, outline);
            const auto height = font.getHeight();
            outline.applyTransform (juce::AffineTransform::scale (height * font.getHorizontalScale(), height).followedBy (transform));
            return outline.getBounds();
        }
    };

    /** Whether the typeface drew its missing-glyph shape for this character. FreeType hands a
        character the face lacks that shape (its glyph 0, a box, or nothing) under the
        character's own number, so the character is compared with one no face has. */
    bool isMissingGlyph (juce::Typeface& typeface, int glyph)
    {
        const auto outlineOf = [&typeface] (int number)
        {
            juce::Path outline;
            typeface.getOutlineForGlyph (number, outline);
            return outline.toString();
        };

        constexpr int noCharacter = 0x10fffd;   // the last private-use character: in no typeface
        return outlineOf (glyph) == outlineOf (noCharacter);
    }

    /** Draws into an image as the screen's own context would, and keeps every glyph. */
    class GlyphRecorder final : public juce::LowLevelGraphicsSoftwareRenderer
    {
    public:
        explicit GlyphRecorder (const juce::Image& image) : juce::LowLevelGraphicsSoftwareRenderer (image) {}

        void drawGlyph (int glyphNumber, const juce::AffineTransform& transform) override
        {
            glyphs.push_back ({ glyphNumber, getFont(), transform });
            juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, transform);
        }

        std::vector<DrawnGlyph> glyphs;
    };

    /** The glyphs one paint call draws. */
    std::vector<DrawnGlyph> glyphsOf (const std::function<void (juce::Graphics&)>& paint)
    {
        juce::Image image (juce::Image::ARGB, 600, 400, true);
        GlyphRecorder recorder (image);

        {
            juce::Graphics g (recorder);
            paint (g);
        }

        return recorder.glyphs;
    }

    /** The characters a text puts on the screen: the framework draws no glyph for white space. */
    juce::String inkOf (const juce::String& text)
    {
        juce::String ink;

        for (auto c : text)
            if (! juce::CharacterFunctions::isWhitespace (c))
                ink += c;

        return ink;
    }

    juce::String describe (juce::juce_wchar c)
    {
        return "'" + juce::String::charToString (c) + "' (U+" + juce::String::toHexString ((int) c).toUpperCase().paddedLeft ('0', 4) + ")";
    }

    /** A text and the glyphs drawn for it, and the place they must stay in. */
    struct DrawnText
    {
        juce::String part;   // which text of the screen, for the failure
        juce::String text;
        std::vector<DrawnGlyph> glyphs;
        juce::Rectangle<float> place;
        float minimumHeight = 1.0f;
    };

    /** Every fault of one drawn text, a line each; empty when it is drawn as it must be. */
    juce::StringArray faultsOf (const DrawnText& drawn)
    {
        juce::StringArray faults;
        const auto expected = inkOf (drawn.text);

        // Every character drawn, in order, by its own glyph: a line cut short ends in an ellipsis
        // or lacks its end, and a character without a glyph comes out as glyph 0.
        juce::String seen;

        for (const auto& glyph : drawn.glyphs)
            seen += (juce::juce_wchar) glyph.glyph;

        if (seen != expected)
            faults.add ("drew \"" + seen + "\" for \"" + expected + "\"");

        const auto limit = juce::Font::getDefaultMinimumHorizontalScaleFactor();
        const auto count = juce::jmin ((int) drawn.glyphs.size(), expected.length());

        for (int i = 0; i < count; ++i)
        {
            const auto& glyph = drawn.glyphs[(size_t) i];
            const auto c = expected[i];
            const auto ink = glyph.ink();

            if (isMissingGlyph (*glyph.font.getTypefacePtr(), glyph.glyph))
                faults.add ("no glyph in the typeface \"" + glyph.font.getTypefacePtr()->getName() + "\" for " + describe (c));

            if (! drawn.place.contains (ink))
                faults.add (describe (c) + " at " + ink.toString() + " is outside " + drawn.place.toString());

            if (glyph.font.getHorizontalScale() < limit - 0.001f)
                faults.add (describe (c) + " squashed to " + juce::String (glyph.font.getHorizontalScale(), 3)
                            + " (the framework's limit " + juce::String (limit, 2) + ")");

            if (glyph.font.getHeight() < drawn.minimumHeight - 0.001f)
                faults.add (describe (c) + " " + juce::String (glyph.font.getHeight(), 1) + " pixels high (at least "
                            + juce::String (drawn.minimumHeight, 1) + ")");
        }

        // One line of the failure per character is enough to see the fault; the rest repeat it.
        if (faults.size() > 6)
        {
            const auto more = faults.size() - 6;
            faults.removeRange (6, more);
            faults.add ("... and " + juce::String (more) + " more");
        }

        return faults;
    }
}

class ScreenLanguageTest : public WizardScreenTest,
                           public ::testing::WithParamInterface<const char*>
{
protected:
    void SetUp() override
    {
        // The screen of the fixture was made in whatever language was chosen before.
        screen.reset();
        Language::select (GetParam());
        ASSERT_EQ (Language::current(), juce::String (GetParam()));
    }

    void TearDown() override
    {
        screen.reset();
        Language::select ("en");
    }

    struct Screen
    {
        const char* name;
        std::function<void()> reach;   // from a new welcome screen
    };

    void updating()          { goTo (WizardState::updating); }
    void status (TextId id)  { updating(); screen->bootloaderStatusChanged (id); }

    void notOpened (DeviceOpenFailure::Reason reason, int errorNumber, std::string detail)
    {
        updating();
        DeviceOpenFailure failure;
        failure.reason = reason;
        failure.errorNumber = errorNumber;
        failure.detail = std::move (detail);
        screen->bootloaderNotOpened (failure);
    }

    void unfinished (size_t count)
    {
        UnfinishedUpdateNotices notices;

        for (size_t i = 0; i < count; ++i)
            notices.push_back ({ "2027-01-04T18:56:00.000+01:00", "/dev/hidraw" + juce::String ((int) i), i == 1 ? "" : "CT-2027-000" + juce::String ((int) i) });

        screen->setUnfinishedUpdates (std::move (notices));
    }

    std::vector<Screen> screens()
    {
        using Reason = DeviceOpenFailure::Reason;
        using Cause = UpdateSnapshot::StopCause;

        return {
            { "welcome",                  [] {} },
            { "welcome, one unfinished",  [this] { unfinished (1); } },
            { "welcome, two unfinished",  [this] { unfinished (2); } },
            { "welcome, five unfinished", [this] { unfinished (5); } },
            { "instructions",             [this] { goTo (WizardState::bootloaderInstructions); } },
            { "connecting",               [this] { updating(); } },
            { "device connected",         [this] { status (StatusTexts::deviceConnected); } },
            { "checking",                 [this] { status (StatusTexts::checkingDevice); } },
            { "erasing",                  [this] { status (StatusTexts::erasing); } },
            { "programming",              [this] { status (StatusTexts::programming); screen->bootloaderProgressChanged (0.57); } },
            { "up-to-date",               [this] { goTo (WizardState::upToDate); } },
            { "stopped, no response",     [this] { updating(); screen->bootloaderStopped (Cause::noResponse); } },
            { "stopped, bad image",       [this] { updating(); screen->bootloaderStopped (Cause::badImage); } },
            { "stopped, rewind failed",   [this] { updating(); screen->bootloaderStopped (Cause::rewindFailed); } },
            { "retry",                    [this] { goTo (WizardState::retryInstructions); } },
            { "no access",                [this] { notOpened (Reason::accessDenied, EACCES, {}); } },
            { "claimed",                  [this] { notOpened (Reason::claimed, 0, {}); } },
            { "open failed, errno",       [this] { notOpened (Reason::otherError, EBUSY, {}); } },
            { "open failed, detail",      [this] { notOpened (Reason::otherError, 0, "hid_write: the device takes no output reports"); } },
            { "open failed, no reason",   [this] { notOpened (Reason::otherError, 0, {}); } },
            { "close question",           [this] { status (StatusTexts::programming); ASSERT_FALSE (screen->mayQuit()); ASSERT_TRUE (screen->isQuestionShown()); } },
            { "stopped by the user",      [this] { status (StatusTexts::erasing); ASSERT_FALSE (screen->mayQuit()); screen->stopUpdate(); } },
        };
    }

    /** Every text the screen draws as it stands: its own (the title line, the build's band),
        the panel's and each visible child's. */
    std::vector<DrawnText> drawnTexts()
    {
        std::vector<DrawnText> texts;

        const auto own = glyphsOf ([this] (juce::Graphics& g) { screen->paint (g); });
        const auto title = Texts::get (TextId::titleLine);
        const auto titleLength = juce::jmin ((size_t) inkOf (title).length(), own.size());
        const auto width = (float) screen->getWidth();

        // The title line keeps the logo's side margins, below the logo (which ends 22 pixels
        // above the line's box: accents on capitals rise into that gap) and above the panel;
        // the band stays in its 18 pixels.
        texts.push_back ({ "title line", title, { own.begin(), own.begin() + (long) titleLength },
                           { 50.0f, 110.0f, width - 100.0f, 40.0f } });
        texts.push_back ({ "build's band", Texts::get (TextId::standInMarking), { own.begin() + (long) titleLength, own.end() },
                           { 0.0f, 0.0f, width, 18.0f } });

        for (auto* child : screen->getChildren())
        {
            if (! child->isVisible())
                continue;

            if (auto* panel = dynamic_cast<PanelText*> (child))
            {
                // The panel lays itself out in the screen's coordinates.
                texts.push_back ({ "panel", panel->getText(), glyphsOf ([panel] (juce::Graphics& g) { panel->paint (g); }),
                                   panel->getBounds().toFloat(), PanelText::minimumFontHeight });
                continue;
            }

            juce::String text;

            if (auto* button = dynamic_cast<juce::Button*> (child))
                text = button->getButtonText();
            else if (auto* bar = dynamic_cast<UpdateProgressBar*> (child))
                text = bar->createAccessibilityHandler()->getValueInterface()->getCurrentValueAsString();   // what the bar says it writes
            else
                continue;

            texts.push_back ({ "\"" + text + "\"", text, glyphsOf ([child] (juce::Graphics& g) { child->paintEntireComponent (g, true); }),
                               child->getLocalBounds().toFloat() });
        }

        return texts;
    }
};

TEST_P (ScreenLanguageTest, EveryTextFitsItsPlaceAndHasItsGlyphs)
{
    for (const auto& each : screens())
    {
        SCOPED_TRACE (juce::String (GetParam()) + ", " + each.name);
        screen = std::make_unique<MainContentComponent>();
        screen->setBuildMarking (Texts::get (TextId::standInMarking));
        each.reach();

        if (HasFatalFailure())
            return;

        for (const auto& drawn : drawnTexts())
        {
            const auto faults = faultsOf (drawn);
            EXPECT_TRUE (faults.isEmpty()) << drawn.part << ":\n  " << faults.joinIntoString ("\n  ");
        }

        screen.reset();
    }
}

// Japanese waits for a typeface with its characters: Lato, the screen's one typeface so far,
// has none of them (this test, given "ja", names each missing one).
INSTANTIATE_TEST_SUITE_P (Languages, ScreenLanguageTest, ::testing::Values ("en", "de", "fr", "es", "it", "ja", "qps"),
                          [] (const auto& language) { return std::string (language.param); });
