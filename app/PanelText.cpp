#include "PanelText.h"

namespace
{
    /** A static text whose title is the panel's text as it stands. */
    class PanelTextAccessibilityHandler final : public juce::AccessibilityHandler
    {
    public:
        explicit PanelTextAccessibilityHandler (PanelText& panelText)
            : juce::AccessibilityHandler (panelText, juce::AccessibilityRole::staticText),
              panel (panelText)
        {
        }

        juce::String getTitle() const override   { return panel.getText(); }

    private:
        PanelText& panel;
    };
}

PanelText::PanelText()
{
    // Only the words are here: a click on them belongs to the screen behind.
    setInterceptsMouseClicks (false, false);
}

void PanelText::setText (const juce::String& newText, Priority priority)
{
    if (newText == text)
        return;

    text = newText;
    glyphs = layOut (text, getBounds());
    repaint();

    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);

    // A client reads a changed title only of what has its focus; the announcement reaches
    // the user wherever the focus is.
    juce::AccessibilityHandler::postAnnouncement (text, priority);

    if (onAnnounce != nullptr)
        onAnnounce (text, priority);
}

// Laid out in the parent's coordinates: the glyphs' positions then come out of the very same
// arithmetic as when the screen drew the text itself, and land on the very same pixels.
void PanelText::paint (juce::Graphics& g)
{
    g.setOrigin (-getPosition());
    g.setColour (juce::Colours::white);
    glyphs.draw (g);
}

void PanelText::resized()
{
    glyphs = layOut (text, getBounds());
}

void PanelText::moved()
{
    glyphs = layOut (text, getBounds());
}

// The framework breaks a text of several lines between words at the area's width, but lets the
// lines run past its top and bottom: a smaller height is tried until they stay inside (accents
// on capitals rise above a line's box, so it is the ink that counts). Each try is the
// framework's own fitting, as drawFittedText does it, so a text that fits at the full height
// lands on the same pixels as ever.
juce::GlyphArrangement PanelText::layOut (const juce::String& textToLayOut, juce::Rectangle<int> area)
{
    const auto bounds = area.toFloat();
    juce::GlyphArrangement arranged;

    if (textToLayOut.isEmpty())
        return arranged;

    for (auto height = fontHeight; height >= minimumFontHeight; height -= 0.5f)
    {
        arranged.clear();
        arranged.addFittedText (juce::Font (height), textToLayOut, bounds.getX(), bounds.getY(), bounds.getWidth(), bounds.getHeight(),
                                juce::Justification::centred, 10, 0.0f);

        juce::Path ink;
        arranged.createPath (ink);

        if (bounds.contains (ink.getBounds()))
            break;
    }

    return arranged;
}

std::unique_ptr<juce::AccessibilityHandler> PanelText::createAccessibilityHandler()
{
    return std::make_unique<PanelTextAccessibilityHandler> (*this);
}
