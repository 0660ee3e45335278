#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

/** One language's file of texts, as read from resources/languages/<code>.txt: UTF-8 lines,
    '#' starting a comment line, the header lines "language: <code>" and "name: <name>", and
    entries  identifier = "text"  with the escapes \", \\ and \n. Whether the identifiers are
    known and their placeholders match English is for the caller (Texts, the tests) to judge. */
struct LanguageFile
{
    juce::String code;   ///< from "language:"
    juce::String name;   ///< from "name:", in the language itself
    std::vector<std::pair<juce::String, juce::String>> entries;   ///< in the file's order
    juce::StringArray problems;   ///< "line N: what is wrong", one for each line not understood

    [[nodiscard]] static LanguageFile parse (const juce::String& content);

    /** The names of the {placeholders} in a text, sorted, each once. */
    [[nodiscard]] static juce::StringArray placeholdersOf (const juce::String& text);
};
