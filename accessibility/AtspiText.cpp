/*
 * Turns the bus's boundary and granularity numbers into a unit, then finds the span of that unit
 * by walking outwards from an offset. Nothing is kept between calls, so each result depends on the
 * text passed in alone.
 */
#include "AtspiText.h"

AtspiText::Unit AtspiText::fromBoundary (uint32_t boundaryType)
{
    if (boundaryType == 0)
        return Unit::character;

    return boundaryType <= 2 ? Unit::word : Unit::line;
}

AtspiText::Unit AtspiText::fromGranularity (uint32_t granularity)
{
    if (granularity == 0)
        return Unit::character;

    return granularity == 1 ? Unit::word : Unit::line;
}

AtspiText::Span AtspiText::around (const juce::String& text, int offset, Unit unit)
{
    const auto length = text.length();

    if (offset >= length)
        return { length, length };

    offset = juce::jmax (0, offset);

    if (unit == Unit::character)
        return { offset, offset + 1 };

    // A unit starts where the one before it ended: after a line break, or at a word's first
    // character.
    const auto startsHere = [&] (int i)
    {
        if (i == 0)
            return true;

        if (unit == Unit::line)
            return text[i - 1] == '\n';

        return juce::CharacterFunctions::isWhitespace (text[i - 1]) && ! juce::CharacterFunctions::isWhitespace (text[i]);
    };

    // The walk back ends at 0 at the latest, where startsHere is true. In "one two", a word asked
    // for at offset 5 gives 4 to 7, and at offset 1 gives 0 to 4, the space included.
    auto start = offset;

    while (! startsHere (start))
        --start;

    auto end = offset + 1;

    while (end < length && ! startsHere (end))
        ++end;

    return { start, end };
}

juce::String AtspiText::slice (const juce::String& text, int start, int end)
{
    const auto length = text.length();

    if (end < 0 || end > length)
        end = length;

    // A start at or past the end gives an empty string.
    start = juce::jlimit (0, length, start);
    return end > start ? text.substring (start, end) : juce::String();
}
