// Starts a program and times, on the X display, how long its window takes to appear and to
// show its first painted frame; then ends it and reports its peak memory.
//
//   first_frame_probe <window name> <program> [arguments...]
//
// Prints one line: "mapped_ms=<n> painted_ms=<n> peak_rss_kib=<n>". A window counts as
// painted once a sample of its pixels holds more than a few colours: an unpainted window is
// one flat colour, the wizard screen's background picture has thousands. Polls every
// millisecond, in this process, so the measuring costs the program almost nothing.
// Exits 1 when the window does not show within 30 s.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

namespace
{
    using Clock = std::chrono::steady_clock;

    constexpr int paintedColours = 16;

    int ignoreXErrors (Display*, XErrorEvent*)    { return 0; }

    /** The first viewable window below parent whose name is name, or 0. */
    Window findWindow (Display* display, Window parent, const char* name, int depth = 0)
    {
        Window root = 0;
        Window parentOfParent = 0;
        Window* children = nullptr;
        unsigned int count = 0;

        if (depth > 4 || XQueryTree (display, parent, &root, &parentOfParent, &children, &count) == 0)
            return 0;

        Window found = 0;

        for (unsigned int i = 0; i < count && found == 0; ++i)
        {
            // The framework sets the name as UTF-8, which XFetchName does not return.
            XTextProperty windowName {};
            XWindowAttributes attributes {};

            if (XGetWMName (display, children[i], &windowName) != 0 && windowName.value != nullptr)
            {
                const auto* value = reinterpret_cast<const char*> (windowName.value);

                if (windowName.format == 8 && windowName.nitems == std::strlen (name)
                    && std::strncmp (value, name, windowName.nitems) == 0
                    && XGetWindowAttributes (display, children[i], &attributes) != 0
                    && attributes.map_state == IsViewable)
                    found = children[i];

                XFree (windowName.value);
            }

            if (found == 0)
                found = findWindow (display, children[i], name, depth + 1);
        }

        if (children != nullptr)
            XFree (children);

        return found;
    }

    int distinctColours (Display* display, Window window)
    {
        XWindowAttributes attributes {};

        if (XGetWindowAttributes (display, window, &attributes) == 0 || attributes.width <= 0 || attributes.height <= 0)
            return 0;

        XImage* image = XGetImage (display, window, 0, 0, (unsigned int) attributes.width, (unsigned int) attributes.height,
                                   AllPlanes, ZPixmap);
        if (image == nullptr)
            return 0;

        std::set<unsigned long> colours;

        for (int y = 0; y < attributes.height && (int) colours.size() <= paintedColours; y += 7)
            for (int x = 0; x < attributes.width && (int) colours.size() <= paintedColours; x += 7)
                colours.insert (XGetPixel (image, x, y));

        XDestroyImage (image);
        return (int) colours.size();
    }

    long millisecondsSince (Clock::time_point start)
    {
        return (long) std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();
    }
}

int main (int argc, char* argv[])
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: first_frame_probe <window name> <program> [arguments...]\n");
        return 2;
    }

    Display* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        std::fprintf (stderr, "first_frame_probe: no X display\n");
        return 2;
    }

    XSetErrorHandler (ignoreXErrors);

    const auto started = Clock::now();
    const pid_t child = fork();

    if (child == 0)
    {
        execvp (argv[2], argv + 2);
        _exit (127);
    }

    long mapped = -1;
    long painted = -1;
    Window window = 0;

    while (painted < 0 && millisecondsSince (started) < 30000)
    {
        if (window == 0)
        {
            window = findWindow (display, DefaultRootWindow (display), argv[1]);

            if (window != 0)
                mapped = millisecondsSince (started);
        }

        if (window != 0 && distinctColours (display, window) > paintedColours)
            painted = millisecondsSince (started);
        else
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    kill (child, SIGTERM);
    int status = 0;
    rusage usage {};
    wait4 (child, &status, 0, &usage);
    XCloseDisplay (display);

    std::printf ("mapped_ms=%ld painted_ms=%ld peak_rss_kib=%ld\n", mapped, painted, usage.ru_maxrss);
    return painted >= 0 ? 0 : 1;
}
