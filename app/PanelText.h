#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The text in the wizard's panel: white, 20 pixels high, centred, on at most 10 lines.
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

    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

private:
    juce::String text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PanelText)
};
