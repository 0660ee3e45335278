#pragma once

#include <juce_graphics/juce_graphics.h>

/** The program's emblem at size x size pixels, ARGB with a transparent surround: a dark
    rounded tile with an amber knob scale around a white arrow pointing down (an update).
    Drawn from the same geometry at every size, with strokes kept at least a pixel wide.
*/
[[nodiscard]] juce::Image drawIcon (int size);
