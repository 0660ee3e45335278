#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The program's only look and feel: flat dark-grey buttons and progress bar, and every
    piece of text in an embedded face, whatever typeface a font asks for: the Japanese face
    (Noto Sans CJK JP, cut down to the characters of the Japanese texts) while the program
    speaks Japanese, Lato Regular in every other language.

    Fonts are mapped only while this object is the desktop's default look and feel.

    A button with the keyboard focus carries a frame in its text's grey, once focus marks
    are shown: as on the desktop's own dialogs, they appear when the keyboard is first used,
    so that whoever uses the mouse sees the buttons as designed.
*/
class CorvellaLookAndFeel final : public juce::LookAndFeel_V3
{
public:
    CorvellaLookAndFeel();
    ~CorvellaLookAndFeel() override;

    /** The face of the language in use (Language::current()), asked at every font: a
        language chosen after this object was made is drawn in its own face too. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    /** Whether the language of that code is drawn with the Japanese face rather than Lato. */
    [[nodiscard]] static bool drawsWithJapaneseFace (const juce::String& languageCode);

    /** From now on, draws the focus mark on a focused button; repainting is the caller's. */
    void showFocusMarks() noexcept                       { focusMarksShown = true; }
    [[nodiscard]] bool areFocusMarksShown() const noexcept   { return focusMarksShown; }

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    int getAlertWindowButtonHeight() override;

    void drawProgressBar (juce::Graphics&, juce::ProgressBar&, int width, int height,
                          double progress, const juce::String& textToShow) override;

private:
    juce::Typeface::Ptr latoTypeface;
    juce::Typeface::Ptr japaneseTypeface;
    bool focusMarksShown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvellaLookAndFeel)
};
