#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The program's only look and feel: flat dark-grey buttons and progress bar, and every
    piece of text in the embedded Lato Regular, whatever typeface a font asks for.

    Fonts are mapped only while this object is the desktop's default look and feel.
*/
class CorvellaLookAndFeel final : public juce::LookAndFeel_V3
{
public:
    CorvellaLookAndFeel();
    ~CorvellaLookAndFeel() override;

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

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

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvellaLookAndFeel)
};
