#include "DisplayCheck.h"

#include "Texts.h"

#if JUCE_LINUX

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <unistd.h>

namespace
{
    // The framework opens Xlib at run time under this name, not through the linker; the check
    // loads the same library, so a machine without it gets a sentence instead of a crash too.
    constexpr auto xlibName = "libX11.so.6";

    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);

    /** Runs call() with stderr going into a pipe and returns what was written there, on one
        line. Xlib prints its own reason for a refused connection ("Authorization required, ...")
        without the display's name; it becomes part of the program's one line instead. */
    juce::String captureStandardError (const std::function<void()>& call)
    {
        int pipeEnds[2];

        if (pipe (pipeEnds) != 0)
        {
            call();
            return {};
        }

        // Neither end may block: a reason longer than the pipe holds is cut, not waited for.
        fcntl (pipeEnds[0], F_SETFL, O_NONBLOCK);
        fcntl (pipeEnds[1], F_SETFL, O_NONBLOCK);

        std::fflush (stderr);
        const auto savedError = dup (STDERR_FILENO);

        if (savedError < 0 || dup2 (pipeEnds[1], STDERR_FILENO) < 0)
        {
            if (savedError >= 0)
                close (savedError);

            close (pipeEnds[0]);
            close (pipeEnds[1]);
            call();
            return {};
        }

        close (pipeEnds[1]);
        call();
        std::fflush (stderr);
        dup2 (savedError, STDERR_FILENO);
        close (savedError);

        char text[512];
        const auto length = read (pipeEnds[0], text, sizeof (text));
        close (pipeEnds[0]);

        if (length <= 0)
            return {};

        return juce::String::fromUTF8 (text, (int) length)
            .replaceCharacters ("\r\n", "  ")
            .trim();
    }
}

juce::String DisplayCheck::findProblem()
{
    const auto* displayName = std::getenv ("DISPLAY");

    if (displayName == nullptr || *displayName == 0)
        return Texts::get (TextId::desktopNeeded, { { "problem", Texts::get (TextId::displayNotSet) } });

    const auto name = juce::String::fromUTF8 (displayName);

    juce::DynamicLibrary xlib;

    if (! xlib.open (xlibName))
        return Texts::get (TextId::displayLibraryMissing, { { "display", name }, { "library", xlibName } });

    const auto openDisplay = reinterpret_cast<OpenDisplay> (xlib.getFunction ("XOpenDisplay"));
    const auto closeDisplay = reinterpret_cast<CloseDisplay> (xlib.getFunction ("XCloseDisplay"));

    if (openDisplay == nullptr || closeDisplay == nullptr)
        return Texts::get (TextId::displayLibraryLacksOpen, { { "display", name }, { "library", xlibName } });

    void* display = nullptr;
    const auto xlibSays = captureStandardError ([&] { display = openDisplay (displayName); });

    if (display == nullptr)
        return Texts::get (TextId::desktopNeeded,
                           { { "problem", Texts::get (TextId::displayNotOpened,
                                                      { { "display", name },
                                                        { "reason", xlibSays.isNotEmpty() ? xlibSays : Texts::get (TextId::displayNoAnswer) } }) } });

    closeDisplay (display);
    return {};
}

#elif JUCE_WINDOWS

#include <windows.h>

namespace
{
    juce::String nameOf (HANDLE object)
    {
        wchar_t name[256] = {};
        DWORD length = 0;

        if (! GetUserObjectInformationW (object, UOI_NAME, name, sizeof (name) - sizeof (wchar_t), &length))
            return "?";

        return juce::String (name);
    }

    /** Makes and destroys a window of the kind the framework's message loop needs: top-level,
        hidden, no style. Returns why it could not, or an empty string. */
    juce::String findWindowProblem()
    {
        constexpr auto className = L"CorvellaWindowCheck";
        const auto instance = GetModuleHandleW (nullptr);
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof (windowClass);
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = className;

        if (RegisterClassExW (&windowClass) == 0)
            return Texts::get (TextId::windowClassRefused, { { "number", juce::String ((int) GetLastError()) } });

        SetLastError (0);
        const auto window = CreateWindowExW (0, className, L"", 0, 0, 0, 0, 0,
                                             nullptr, nullptr, instance, nullptr);
        const auto error = GetLastError();

        if (window != nullptr)
            DestroyWindow (window);

        UnregisterClassW (className, instance);

        if (window != nullptr)
            return {};

        // Wine gives no reason: its X driver could not open the display.
        const auto underWine = GetProcAddress (GetModuleHandleW (L"ntdll.dll"), "wine_get_version") != nullptr;

        return Texts::get (TextId::windowNotMade,
                           { { "desktop", nameOf (GetProcessWindowStation()) + "\\" + nameOf (GetThreadDesktop (GetCurrentThreadId())) },
                             { "error", error != 0 ? Texts::get (TextId::windowErrorNumber, { { "number", juce::String ((int) error) } })
                                                   : juce::String() },
                             { "wine", underWine ? Texts::get (TextId::windowWineWithoutDisplay) : juce::String() } });
    }
}

juce::String DisplayCheck::findProblem()
{
    if (const auto problem = findWindowProblem(); problem.isNotEmpty())
        return Texts::get (TextId::desktopNeeded, { { "problem", problem } });

    // A service, or a task that runs whether a user is signed in or not, has a window station
    // of its own that no screen shows: the window would be made, and wait there unseen.
    const auto station = GetProcessWindowStation();
    USEROBJECTFLAGS flags = {};

    if (GetUserObjectInformationW (station, UOI_FLAGS, &flags, sizeof (flags), nullptr)
        && (flags.dwFlags & WSF_VISIBLE) == 0)
        return Texts::get (TextId::windowStationHidden, { { "station", nameOf (station) } });

    return {};
}

juce::String DisplayCheck::findMessageLoopProblem()
{
    const auto problem = findWindowProblem();
    return problem.isEmpty() ? problem : Texts::get (TextId::hiddenWindowNeeded, { { "problem", problem } });
}

#endif
