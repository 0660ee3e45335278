// wine_repaint: keeps asking a window to repaint itself, for the tests of the Windows
// program under Wine.
//
//   wine_repaint.exe TITLE
//
// The framework's Windows code repaints a window at the display's vertical blank, which it
// waits for through DXGI; Wine 8 answers that wait with "not implemented", so under Wine a
// window of the framework shows its first frame and then only what a WM_PAINT brings. This
// tool brings one every 100 ms, as long as the window exists, so that the tests see each
// screen as it is. On Windows itself the program needs no help.
//
// Ends 5 s after the window has gone (status 0), or after 120 s without it ever appearing
// (status 1); in any case after an hour.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: wine_repaint.exe TITLE\n");
        return 2;
    }

    constexpr DWORD periodMs = 100;
    constexpr DWORD goneForMs = 5000;
    constexpr DWORD neverSeenMs = 120000;
    constexpr DWORD longestRunMs = 3600000;

    const auto started = GetTickCount();
    auto lastSeen = started;
    bool seen = false;

    while (GetTickCount() - started < longestRunMs)
    {
        if (auto* window = FindWindowA (nullptr, argv[1]))
        {
            seen = true;
            lastSeen = GetTickCount();
            RedrawWindow (window, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
        }
        else if (GetTickCount() - lastSeen > (seen ? goneForMs : neverSeenMs))
        {
            return seen ? 0 : 1;
        }

        Sleep (periodMs);
    }

    return 0;
}
