#pragma once

#include <juce_graphics/juce_graphics.h>

/** The wizard's background: a 600 x 400 ARGB picture in the manner of a darkened photograph
    of studio rack equipment (rack rails, units with ears and screws, brushed faceplates,
    knobs, VU meters, LEDs), with grain and a vignette. Dark enough for white text on top.
    The panel lettering uses the given typeface. The same seed gives the same picture.
*/
[[nodiscard]] juce::Image drawBackground (juce::Typeface::Ptr lettering, juce::int64 seed = 0x7a411e);
