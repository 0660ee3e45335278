#pragma once

#include <juce_graphics/juce_graphics.h>

/** Writes a path in the stream format juce::Path::loadPathFromData reads, using only the
    markers n/z (winding, first), m, l, b, c and e (last). Quadratic segments are raised to
    the equal cubic ones, because the program's logo data carries no 'q'. Two zero bytes
    follow the 'e'; readers stop at the 'e'.

    Not juce::Path::writePathToStream: for the logo that writes the typeface's 98 quadratic
    segments as 'q' and nothing after the 'e', 2497 bytes where the committed logoPathData
    has 3283, so it could not make the committed file again.
*/
[[nodiscard]] juce::MemoryBlock writePathStream (const juce::Path& path);
