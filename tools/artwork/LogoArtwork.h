#pragma once

#include <juce_graphics/juce_graphics.h>

/** The word mark: "CORVELLA" from the given typeface's outlines, spaced out, inside four
    corner brackets that give the mark its proportions (4.5 times as wide as high). Returns
    an empty path if the typeface has no outline for a letter.
*/
[[nodiscard]] juce::Path makeLogo (juce::Typeface& typeface);

/** The logo's width divided by its height. */
inline constexpr float logoAspectRatio = 4.5f;
