#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The text in the wizard's panel: white, centred, 20 pixels high where it fits. Lines that
    are too long for the panel are broken between words; a text whose lines are then too many
    for the panel's height is made smaller, down to minimumFontHeight.
    Accessibility clients get it as a static text whose title is the text itself, and are
    told of every change; a screen reader reads the new text out.

    Everything here runs on the message thread.
*/
class PanelText final : public juce::Component
{
public:
    using Priority = juce::AccessibilityHandler::AnnouncementPriority;

    PanelText();

    /** Shows a text. A text that differs from the one shown is repainted and announced,
        with the given priority (high cuts short what a screen reader is saying). */
    void setText (const juce::String& newText, Priority priority);

    [[nodiscard]] const juce::String& getText() const noexcept   { return text; }

    /** Called after each change of text, with its priority, once accessibility clients
        have been told. */
    std::function<void (const juce::String& newText, Priority priority)> onAnnounce;

    void paint (juce::Graphics&) override;
    void resized() override;
    void moved() override;

    /** The glyphs of a text as paint draws them in an area of the parent's coordinates: the
        largest height at which every glyph's ink stays inside the area. */
    [[nodiscard]] static juce::GlyphArrangement layOut (const juce::String& text, juce::Rectangle<int> area);

    static constexpr float fontHeight = 20.0f;
    static constexpr float minimumFontHeight = 14.0f;

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    juce::String text;
    juce::GlyphArrangement glyphs;   // the text laid out in the bounds, kept between paints

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PanelText)
};
