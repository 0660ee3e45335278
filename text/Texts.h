#pragma once

#include "TextId.h"

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <utility>

/** The program's texts in the language Language::select chose. Every text is a whole
    sentence or label; where a value goes it has a {placeholder}, the same in every language. */
namespace Texts
{
    /** The text in the chosen language; English where that language lacks it. */
    [[nodiscard]] juce::String get (TextId id);

    /** As get, with each {name} replaced by the argument of that name. */
    [[nodiscard]] juce::String get (TextId id, const juce::StringPairArray& arguments);

    /** As get, with the arguments written in place: get (id, { { "path", path } }). */
    [[nodiscard]] juce::String get (TextId id, std::initializer_list<std::pair<juce::String, juce::String>> arguments);

    /** The English text, whatever the language: what the history and the JSON lines keep. */
    [[nodiscard]] juce::String english (TextId id);

    /** As english, with each {name} replaced by the argument of that name. */
    [[nodiscard]] juce::String english (TextId id, const juce::StringPairArray& arguments);

    /** As english, with the arguments written in place. */
    [[nodiscard]] juce::String english (TextId id, std::initializer_list<std::pair<juce::String, juce::String>> arguments);

    /** The identifier's name, its key in the language files. */
    [[nodiscard]] const char* identifier (TextId id);
}
