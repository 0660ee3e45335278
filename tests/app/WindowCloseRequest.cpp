// Stands in for the window manager that a virtual display lacks, for the shell test.
//
//   window_close_request hold         creates the atoms a window manager provides and keeps
//                                     them alive (the X server forgets its atoms when its last
//                                     client leaves); prints "ready", runs until killed or 120 s
//   window_close_request <window id>  asks the window to close the way a title bar's close
//                                     button does: a WM_DELETE_WINDOW client message
//
// A program looks these atoms up once at start-up and cannot recognise the close message,
// nor announce which window functions it allows, if they did not exist then.

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

namespace
{
    int sendCloseRequest (Display* display, Window window)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
        event.xclient.data.l[1] = CurrentTime;

        if (XSendEvent (display, window, False, NoEventMask, &event) == 0)
            return 1;

        XSync (display, False);
        return 0;
    }

    void hold (Display* display)
    {
        for (auto* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "_MOTIF_WM_HINTS" })
            XInternAtom (display, name, False);

        XSync (display, False);
        std::printf ("ready\n");
        std::fflush (stdout);

        for (int second = 0; second < 120; ++second)
            sleep (1);
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s hold | <window id>\n", argv[0]);
        return 2;
    }

    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        std::fprintf (stderr, "cannot open the display\n");
        return 1;
    }

    auto result = 0;

    if (std::strcmp (argv[1], "hold") == 0)
        hold (display);
    else
        result = sendCloseRequest (display, (Window) std::strtoul (argv[1], nullptr, 0));

    if (result != 0)
        std::fprintf (stderr, "cannot send to window %s\n", argv[1]);

    XCloseDisplay (display);
    return result;
}
