#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

/** How AT-SPI's Text interface cuts a text into characters, words and lines: offsets count
    characters (not bytes), and a span runs from its start up to, not including, its end.
    Pure logic, no bus.
*/
namespace AtspiText
{
    struct Span
    {
        int start = 0, end = 0;
    };

    enum class Unit { character, word, line };

    /** From AT-SPI's boundary types (character 0, word start/end 1 and 2, sentence start/end
        3 and 4, line start/end 5 and 6); the panel's sentences are its lines. */
    Unit fromBoundary (uint32_t boundaryType);

    /** From AT-SPI's granularities (character 0, word 1, sentence 2, line 3, paragraph 4). */
    Unit fromGranularity (uint32_t granularity);

    /** The unit of the text that holds the offset: a word with the spaces after it, a line
        with its line break. An offset at or past the end gives an empty span at the end. */
    Span around (const juce::String& text, int offset, Unit unit);

    /** The characters from start up to end, both clamped to the text; an end of -1 means the
        end of the text. */
    juce::String slice (const juce::String& text, int start, int end);
}
