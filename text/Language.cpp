/*
 * Turns a language code, a locale or the system's setting into one code that TextTable is told to
 * use. A request passes through languagePart or fromSystem, and select then replaces it with
 * English if no table for it is embedded. The choice itself is held by TextTable, so this class
 * has no state of its own.
 */
#include "Language.h"

#include "TextTable.h"

#if JUCE_WINDOWS
 #include <windows.h>
#endif

namespace
{
    // In the order available() lists them.
    const char* const knownCodes[] = { "en", "de", "fr", "es", "it", "ja" };

    // "de_DE.UTF-8", "de-DE" or "de@euro" -> "de"; C and POSIX are English.
    juce::String languagePart (const juce::String& locale)
    {
        // "C.UTF-8" is cut to "c" before the comparison, so it counts as English as well.
        const auto part = locale.trim().initialSectionNotContaining ("_.@-").toLowerCase();
        return part == "c" || part == "posix" ? juce::String ("en") : part;
    }
}

void Language::select (const juce::String& code)
{
    const auto wanted = code.trim().isEmpty() ? fromSystem() : languagePart (code);
    // "qps" needs its own test because available() leaves it out. "pt_BR" becomes "pt", is not
    // listed and ends as "en".
    TextTable::use (wanted == "qps" || available().contains (wanted) ? wanted : juce::String ("en"));
}

juce::String Language::current()
{
    return TextTable::inUse();
}

juce::StringArray Language::available()
{
    juce::StringArray codes;

    // A known code without an embedded table is dropped, so select falls back to English for it.
    for (const auto* code : knownCodes)
        if (TextTable::embeddedFile (code) != nullptr)
            codes.add (code);

    return codes;
}

juce::String Language::fromSystem()
{
   #if JUCE_WINDOWS
    // PRIMARYLANGID drops the regional part, so Austrian and Swiss German both give "de".
    switch (PRIMARYLANGID (GetUserDefaultUILanguage()))
    {
        case LANG_GERMAN:    return "de";
        case LANG_FRENCH:    return "fr";
        case LANG_SPANISH:   return "es";
        case LANG_ITALIAN:   return "it";
        case LANG_JAPANESE:  return "ja";
        default:             return "en";
    }
   #else
    for (const auto* variable : { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" })
    {
        // LANGUAGE is a list in order of preference: its first entry counts.
        const auto value = juce::SystemStats::getEnvironmentVariable (variable, {})
                               .upToFirstOccurrenceOf (":", false, false).trim();

        // The first non-empty value decides, even for a language not carried: "pt:de" gives "pt",
        // and "de" is not tried.
        if (value.isNotEmpty())
            return languagePart (value);
    }

    return "en";
   #endif
}
