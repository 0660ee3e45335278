// screen_probe: looks at the program's window on an X display, for the window and system
// tests and the demo.
// It tells screens apart by the pixels of a region, with no text recognition: a region's
// hash changes when the button's label or the panel's text changes.
//
//   screen_probe find WIDTH HEIGHT TIMEOUT_MS          prints "WINDOW X Y" of the first viewable
//                                                       top-level window of that size
//   screen_probe hash WINDOW X Y W H                    prints the hash of the settled region
//                                                       (waiting up to 10 s for it to settle)
//   screen_probe wait WINDOW X Y W H is|not|drawn HASH TIMEOUT_MS
//                                                       waits until the settled region's hash is
//                                                       (or is not) HASH, or until it holds more
//                                                       than one colour (drawn: HASH is ignored);
//                                                       prints "HASH MS"
//   screen_probe shot WINDOW FILE                       saves the window as a PNG
//   screen_probe close WINDOW                           asks the window to close, as a window
//                                                       manager's close button does
//   screen_probe prepare                                creates the window-manager atoms that
//                                                       every desktop has (see below)
//
// A region is settled when every grab over 100 ms (one every 50 ms) agrees, so a half-painted
// screen is never taken for a new one. SCREEN_PROBE_SCALE_PERCENT (from 100, what the tests
// measure of the machine's slowness) stretches that span and every time-out alike: on a busy
// machine one paint can take longer than 100 ms. Exit code 0 on success, 1 on a time-out or
// an X error, 2 on bad usage.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
    constexpr int pollMs = 50;

    long scaled (long ms)
    {
        static const long percent = []
        {
            const char* text = std::getenv ("SCREEN_PROBE_SCALE_PERCENT");
            const long value = text != nullptr ? std::strtol (text, nullptr, 10) : 0;
            return value >= 100 && value <= 10000 ? value : 100L;
        }();

        return ms * percent / 100;
    }

    long settleMs()
    {
        return scaled (100);
    }

    using Clock = std::chrono::steady_clock;

    struct DisplayCloser { void operator() (Display* d) const { XCloseDisplay (d); } };
    struct ImageDestroyer { void operator() (XImage* i) const { XDestroyImage (i); } };
    using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;
    using ImagePtr = std::unique_ptr<XImage, ImageDestroyer>;

    bool xErrorSeen = false;

    int recordXError (Display*, XErrorEvent*)
    {
        // A window that disappears between two calls is an answer ("not there"), not a crash.
        xErrorSeen = true;
        return 0;
    }

    long elapsedMs (Clock::time_point since)
    {
        return static_cast<long> (std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - since).count());
    }

    bool parseNumber (const char* text, long& value)
    {
        char* end = nullptr;
        errno = 0;
        value = std::strtol (text, &end, 0);
        return *text != '\0' && *end == '\0' && errno == 0;
    }

    struct WindowArea
    {
        Window window = 0;
        int x = 0, y = 0, width = 0, height = 0;
    };

    ImagePtr grab (Display* display, const WindowArea& r)
    {
        xErrorSeen = false;
        ImagePtr image (XGetImage (display, r.window, r.x, r.y, static_cast<unsigned> (r.width),
                                   static_cast<unsigned> (r.height), AllPlanes, ZPixmap));
        XSync (display, False);
        return xErrorSeen ? nullptr : std::move (image);
    }

    // FNV-1a over the RGB value of every pixel, so padding bytes and the unused alpha
    // byte of a 32-bit pixel never count.
    bool hashRegion (Display* display, const WindowArea& r, std::uint64_t& hash, bool& uniform)
    {
        const auto image = grab (display, r);

        if (image == nullptr)
            return false;

        hash = 0xcbf29ce484222325ull;
        const auto first = XGetPixel (image.get(), 0, 0) & 0xffffff;
        uniform = true;

        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x)
            {
                const auto pixel = XGetPixel (image.get(), x, y) & 0xffffff;
                uniform = uniform && pixel == first;

                for (int shift = 0; shift < 24; shift += 8)
                {
                    hash ^= (pixel >> shift) & 0xff;
                    hash *= 0x100000001b3ull;
                }
            }

        return true;
    }

    bool settledHash (Display* display, const WindowArea& r, std::uint64_t& hash, bool& uniform)
    {
        std::uint64_t first = 0;

        if (! hashRegion (display, r, first, uniform))
            return false;

        for (long waited = 0; waited < settleMs(); waited += pollMs)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (pollMs));

            if (! hashRegion (display, r, hash, uniform) || hash != first)
                return false;
        }

        return true;
    }

    std::string hex (std::uint64_t value)
    {
        char text[17];
        std::snprintf (text, sizeof (text), "%016llx", static_cast<unsigned long long> (value));
        return text;
    }

    int find (Display* display, long width, long height, long timeoutMs)
    {
        timeoutMs = scaled (timeoutMs);
        const auto start = Clock::now();

        do
        {
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned count = 0;

            if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) != 0)
            {
                for (unsigned i = 0; i < count; ++i)
                {
                    XWindowAttributes a {};
                    xErrorSeen = false;

                    if (XGetWindowAttributes (display, children[i], &a) != 0 && ! xErrorSeen
                        && a.map_state == IsViewable && a.width == width && a.height == height)
                    {
                        std::printf ("%lu %d %d\n", children[i], a.x, a.y);
                        XFree (children);
                        return 0;
                    }
                }

                XFree (children);
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (pollMs));
        }
        while (elapsedMs (start) < timeoutMs);

        std::fprintf (stderr, "screen_probe: no %ldx%ld window within %ld ms\n", width, height, timeoutMs);
        return 1;
    }

    enum class Until { is, isNot, drawn };

    int wait (Display* display, const WindowArea& r, Until until, std::uint64_t target, long timeoutMs)
    {
        timeoutMs = scaled (timeoutMs);
        const auto start = Clock::now();
        std::uint64_t hash = 0;
        bool uniform = true;

        do
        {
            const auto met = [&]
            {
                switch (until)
                {
                    case Until::is:    return hash == target;
                    case Until::isNot: return hash != target;
                    case Until::drawn: return ! uniform;
                }

                return false;
            };

            if (settledHash (display, r, hash, uniform) && met())
            {
                std::printf ("%s %ld\n", hex (hash).c_str(), elapsedMs (start));
                return 0;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (pollMs));
        }
        while (elapsedMs (start) < timeoutMs);

        std::printf ("%s %ld\n", hex (hash).c_str(), elapsedMs (start));
        std::fprintf (stderr, "screen_probe: region not as awaited after %ld ms\n", timeoutMs);
        return 1;
    }

    // The framework looks up the window-manager atoms at start-up without creating them, and
    // ignores a close request if they did not exist then. On a desktop the window manager
    // has always made them; on a bare virtual display this does it, before the program
    // starts (the display must then run with -noreset so they outlive this client).
    int prepare (Display* display)
    {
        for (const auto* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "_MOTIF_WM_HINTS" })
            if (XInternAtom (display, name, False) == None)
                return 1;

        XSync (display, False);
        return 0;
    }

    int close (Display* display, Window window)
    {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long> (XInternAtom (display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;

        xErrorSeen = false;
        XSendEvent (display, window, False, NoEventMask, &event);
        XSync (display, False);
        return xErrorSeen ? 1 : 0;
    }

    int shot (Display* display, Window window, const char* path)
    {
        XWindowAttributes a {};

        if (XGetWindowAttributes (display, window, &a) == 0)
            return 1;

        const auto image = grab (display, { window, 0, 0, a.width, a.height });

        if (image == nullptr)
            return 1;

        std::unique_ptr<FILE, int (*) (FILE*)> file (std::fopen (path, "wb"), std::fclose);

        if (file == nullptr)
            return 1;

        auto* png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        auto* info = png != nullptr ? png_create_info_struct (png) : nullptr;

        std::vector<png_byte> row (static_cast<std::size_t> (a.width) * 3);

        if (info == nullptr || setjmp (png_jmpbuf (png)) != 0)
        {
            png_destroy_write_struct (&png, &info);
            return 1;
        }

        png_init_io (png, file.get());
        png_set_IHDR (png, info, static_cast<png_uint_32> (a.width), static_cast<png_uint_32> (a.height), 8,
                      PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info (png, info);

        for (int y = 0; y < a.height; ++y)
        {
            for (int x = 0; x < a.width; ++x)
            {
                const auto pixel = XGetPixel (image.get(), x, y);
                const auto at = static_cast<std::size_t> (x) * 3;
                row[at] = static_cast<png_byte> ((pixel >> 16) & 0xff);
                row[at + 1] = static_cast<png_byte> ((pixel >> 8) & 0xff);
                row[at + 2] = static_cast<png_byte> (pixel & 0xff);
            }

            png_write_row (png, row.data());
        }

        png_write_end (png, nullptr);
        png_destroy_write_struct (&png, &info);
        return 0;
    }

    bool parseRegion (char** args, WindowArea& r)
    {
        long window = 0, x = 0, y = 0, w = 0, h = 0;

        if (! (parseNumber (args[0], window) && parseNumber (args[1], x) && parseNumber (args[2], y)
               && parseNumber (args[3], w) && parseNumber (args[4], h) && w > 0 && h > 0 && w <= 4096 && h <= 4096))
            return false;

        r = { static_cast<Window> (window), static_cast<int> (x), static_cast<int> (y), static_cast<int> (w), static_cast<int> (h) };
        return true;
    }

    int usage()
    {
        std::fprintf (stderr, "usage: screen_probe find W H TIMEOUT_MS | hash WINDOW X Y W H"
                              " | wait WINDOW X Y W H is|not|drawn HASH TIMEOUT_MS | shot WINDOW FILE | close WINDOW | prepare\n");
        return 2;
    }
}

int main (int argc, char** argv)
{
    if (argc < 2)
        return usage();

    const std::string command (argv[1]);
    DisplayPtr display (XOpenDisplay (nullptr));

    if (display == nullptr)
    {
        std::fprintf (stderr, "screen_probe: cannot open the display\n");
        return 1;
    }

    XSetErrorHandler (recordXError);

    if (command == "find" && argc == 5)
    {
        long w = 0, h = 0, timeout = 0;
        return parseNumber (argv[2], w) && parseNumber (argv[3], h) && parseNumber (argv[4], timeout)
                   ? find (display.get(), w, h, timeout) : usage();
    }

    WindowArea region;

    if (command == "hash" && argc == 7 && parseRegion (argv + 2, region))
    {
        std::uint64_t hash = 0;
        bool uniform = true;
        const auto start = Clock::now();

        while (! settledHash (display.get(), region, hash, uniform))
            if (elapsedMs (start) >= scaled (10000))
                return 1;

        std::printf ("%s\n", hex (hash).c_str());
        return 0;
    }

    if (command == "wait" && argc == 10 && parseRegion (argv + 2, region))
    {
        const std::string mode (argv[7]);
        char* end = nullptr;
        const auto target = std::strtoull (argv[8], &end, 16);
        long timeout = 0;

        if ((mode != "is" && mode != "not" && mode != "drawn") || ! parseNumber (argv[9], timeout))
            return usage();

        if (mode != "drawn" && *end != '\0')
            return usage();

        const auto until = mode == "is" ? Until::is : mode == "not" ? Until::isNot : Until::drawn;
        return wait (display.get(), region, until, target, timeout);
    }

    if (command == "shot" && argc == 4)
    {
        long window = 0;
        return parseNumber (argv[2], window) ? shot (display.get(), static_cast<Window> (window), argv[3]) : usage();
    }

    if (command == "prepare" && argc == 2)
        return prepare (display.get());

    if (command == "close" && argc == 3)
    {
        long window = 0;
        return parseNumber (argv[2], window) ? close (display.get(), static_cast<Window> (window)) : usage();
    }

    return usage();
}
