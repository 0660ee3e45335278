#pragma once

#include <juce_core/juce_core.h>

/** Which language the program speaks. Chosen once, before any text is made: by --language,
    else by the system (fromSystem). */
class Language
{
public:
    /** Chooses the language of Texts::get: a code of available() (a locale such as de_DE.UTF-8
        counts as its language part), "qps" (the pseudo-language of the layout tests), or
        "" for fromSystem(). Anything else is English. */
    static void select (const juce::String& code);

    /** The code chosen; "en" before select. */
    static juce::String current();

    /** The codes of the languages the program carries, English first; "qps" is not one. */
    static juce::StringArray available();

    /** The system's language code. Linux: the language part of the first of LANGUAGE (its
        first entry), LC_ALL, LC_MESSAGES and LANG that is set and not empty, "en" for C and
        POSIX; Windows: the user's interface language. */
    static juce::String fromSystem();
};
