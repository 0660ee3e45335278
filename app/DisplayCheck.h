#pragma once

#include <juce_core/juce_core.h>

/** Whether the program can open its window on Linux, asked before the framework starts: the
    framework goes on without a display (and tries ":0" when DISPLAY is not set) and then
    crashes at the first window, so a user at a console or over SSH without X forwarding would
    see only a segmentation fault. */
namespace DisplayCheck
{
    /** Opens and closes the X display that DISPLAY names. Returns an empty string when that
        works, otherwise one line (without a line break) that names the problem and the
        display tried. */
    [[nodiscard]] juce::String findProblem();
}
