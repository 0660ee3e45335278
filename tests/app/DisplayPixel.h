#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

/** A pixel of a window as the X display has it (0xRRGGBB), read over a connection of its own,
    so that the program's own connection sees no event meanwhile; nothing where the display
    or the window's native window cannot be reached. */
std::optional<juce::uint32> displayPixel (juce::Component& window, int x, int y);
