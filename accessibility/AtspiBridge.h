#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** Shows one window to Linux screen readers (Orca) over AT-SPI2, from the framework's own
    accessibility handlers of the window and what it holds: the framework's Linux backend is
    empty, so without this the window has nothing to read.

    Over D-Bus with sd-bus (libsystemd, which the program links already for its hold against
    sleep) rather than ATK and its bridge: ATK would bring GLib's main loop, which would need a
    thread or a second loop beside the framework's, where sd-bus's one socket is driven from
    the framework's own message loop; and ATK's object model would be one more tree to keep in
    step with the handlers, where D-Bus calls can be answered from the handlers as they stand.

    start() asks the session bus for the accessibility bus without starting one (no
    activation), so a desktop without screen-reader support gets nothing new: no bus, no
    registration, no open socket and no timer once that one answer has come. With the bus, the
    window registers with the desktop's registry; each call a screen reader makes is answered
    from the handlers at that moment, and what the screen tells through AccessibilityEventHook,
    and each focus change, is compared with what clients were last told, and the differences
    are sent as AT-SPI events. A text that changes is also shown as a notification, which
    Orca reads out wherever the focus is.

    Everything here runs on the message thread.
*/
class AtspiBridge final
{
public:
    /** Starts looking for the accessibility bus for this window, which must outlive the
        bridge. Returns nullptr where there is no session bus at all. */
    static std::unique_ptr<AtspiBridge> start (juce::Component& window);

    ~AtspiBridge();

    class Connection;

private:
    explicit AtspiBridge (std::unique_ptr<Connection>);

    std::unique_ptr<Connection> connection;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AtspiBridge)
};
