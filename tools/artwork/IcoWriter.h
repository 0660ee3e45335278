#pragma once

#include <juce_graphics/juce_graphics.h>

/** Writes a Windows .ico file holding the given square images, in their order: those below
    256 pixels as 32-bit BMP entries (colours with alpha, plus the transparency mask), a
    256-pixel one as a PNG entry. Returns an empty block if an image is not square, or is
    below 1 or above 256 pixels, or if there are no images.
*/
[[nodiscard]] juce::MemoryBlock writeIco (const juce::Array<juce::Image>& images);
