#pragma once

#include <juce_core/juce_core.h>

/** Whether the program can open its windows, asked before the framework starts.

    On Linux the framework goes on without a display (and tries ":0" when DISPLAY is not set)
    and then crashes at the first window, so a user at a console or over SSH without X
    forwarding would see only a segmentation fault.

    On Windows the framework's message loop runs through a hidden top-level window, which it
    makes without checking that it got one: where no window can be made (under Wine without
    an X display, say) the messages from other threads go nowhere, so an update from the
    command line would wait for ever with its device open, and the wizard crashes on the
    display it cannot find. Windows itself always gives a process a window station and a
    desktop to make windows on, a service's included; but a service's is shown on no screen. */
namespace DisplayCheck
{
    /** Whether the wizard can open its window: Linux opens and closes the X display that
        DISPLAY names; Windows makes and destroys a hidden window like the framework's, and
        asks whether the process's window station is one that a screen shows.
        Returns an empty string when that works, otherwise one line (without a line break)
        that names the problem and, on Linux, the display tried. */
    [[nodiscard]] juce::String findProblem();

   #if JUCE_WINDOWS
    /** Whether the framework's message loop, which an update from the command line runs, can
        have its hidden window. Returns an empty string or one line, as findProblem(). */
    [[nodiscard]] juce::String findMessageLoopProblem();
   #endif
}
