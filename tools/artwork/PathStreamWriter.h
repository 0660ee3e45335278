#pragma once

#include <juce_graphics/juce_graphics.h>

namespace corvella
{

/** Writes a path in the stream format juce::Path::loadPathFromData reads, using only the
    markers n/z (winding, first), m, l, b, c and e (last). Quadratic segments are raised to
    the equal cubic ones, because the program's logo data carries no 'q'. Two zero bytes
    follow the 'e'; readers stop at the 'e'.
*/
[[nodiscard]] juce::MemoryBlock writePathStream (const juce::Path& path);

} // namespace corvella
