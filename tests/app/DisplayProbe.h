#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

// The X display as another client sees it, for the tests of the window's painting; apart
// from them, since the test framework clashes with X11's macros.

/** A pixel of a window as the display has it (0xRRGGBB), read over a connection of its own,
    so that the program's own connection sees no event meanwhile; nothing where the display
    or the window's native window cannot be reached. */
std::optional<juce::uint32> displayPixel (juce::Component& window, int x, int y);
