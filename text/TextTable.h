#pragma once

#include "TextId.h"

#include <juce_core/juce_core.h>

/** The tables behind Texts and Language (not for other callers): the embedded language files,
    and which one is in use. */
namespace TextTable
{
    /** The content of the embedded file of a language, or nullptr when it is not carried. */
    [[nodiscard]] const char* embeddedFile (const juce::String& code);

    /** Makes the table of code (one carried, or "qps") the one Texts::get reads. */
    void use (const juce::String& code);

    /** The code of the table in use. */
    [[nodiscard]] juce::String inUse();

    /** The English table's text, empty where en.txt lacks it (the tests say so). */
    [[nodiscard]] juce::String englishOf (TextId id);

    /** The text of the table in use, English where it has none. */
    [[nodiscard]] juce::String chosenOf (TextId id);

    /** An English text made longer and accented, its placeholders kept: the pseudo-language
        "qps", which shows whether a screen still fits texts longer than English. */
    [[nodiscard]] juce::String pseudoOf (const juce::String& english);
}
