#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>

/** JSON one line at a time, as the history and the command line's --json output need it: what
    is written is accepted by any strict parser whatever a string holds (a device's serial
    number is outside input), and what is read is exactly one JSON object or nothing.

    juce::JSON does neither: it writes a BEL as "\a" and a lone surrogate as "\ud800", and its
    parser takes "{...}{...}" or "{...} garbage" as the first object.
*/
namespace JsonLine
{
    /** The value as one line of strict JSON (no line break at the end). Control characters
        (U+0000-U+001F, U+007F, U+0080-U+009F) and the line separators U+2028/U+2029 are
        written as \\u escapes, any invalid UTF-8 or unpaired surrogate as U+FFFD; a
        non-finite double, a void, a method or binary data as null. Object keys keep their
        order. Values nested deeper than maxDepth are written as null. The spacing is
        juce::JSON's on one line ({"a": 1, "b": [1, 2]}), which scripts that grep lines expect. */
    [[nodiscard]] juce::String toString (const juce::var& value);

    /** The one JSON object that text holds, parsed strictly (RFC 8259) but for strings: invalid
        UTF-8 in them, an unpaired surrogate escape and \\u0000 become U+FFFD. A void var when
        text holds anything else: not an object, a cut-off one, anything after it but
        whitespace, or nesting deeper than maxDepth. */
    [[nodiscard]] juce::var parseObject (const char* text, std::size_t size);

    /** The text as a string, with every invalid UTF-8 sequence replaced by U+FFFD. */
    [[nodiscard]] juce::String fromUtf8 (const char* text, std::size_t size);

    constexpr int maxDepth = 32;
}
