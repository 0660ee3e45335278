#include "StopSignals.h"

#include "Texts.h"

#if JUCE_WINDOWS
 #include <windows.h>
#else
 #include <csignal>
 #include <ctime>
 #include <pthread.h>
#endif

#include <atomic>
#include <functional>

#if JUCE_WINDOWS
namespace
{
    std::atomic<int> requests { 0 };
    std::atomic<DWORD> lastEvent { 0 };
    HANDLE finishedEvent = nullptr;
    HANDLE requestEvent = nullptr;   // set with each request, for waitForRequests
    HWND sessionWindow = nullptr;
    std::function<void()> whenSessionEnds;

    // Windows gives a close, log-off or shutdown handler 5 s before it ends the process.
    constexpr DWORD endingWaitMs = 4500;
    constexpr auto sessionWindowClass = L"CorvellaSessionWatch";

    TextId nameOf (DWORD event) noexcept
    {
        switch (event)
        {
            case CTRL_C_EVENT:         return TextId::stopRequestCtrlC;
            case CTRL_BREAK_EVENT:     return TextId::stopRequestCtrlBreak;
            case CTRL_CLOSE_EVENT:     return TextId::stopRequestConsoleClosed;
            case CTRL_LOGOFF_EVENT:    return TextId::stopRequestLogOff;
            case CTRL_SHUTDOWN_EVENT:  return TextId::stopRequestShutdown;
            default:                   break;
        }

        return TextId::stopRequestConsoleEvent;
    }

    // Runs on a thread of its own that the system starts; the main thread's loop takes the
    // request.
    BOOL WINAPI onConsoleEvent (DWORD event)
    {
        lastEvent = event;
        ++requests;
        SetEvent (requestEvent);

        if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
            WaitForSingleObject (finishedEvent, endingWaitMs);

        return TRUE;
    }

    // A console program that has loaded user32 (the framework has) gets no log-off or shutdown
    // console event: the session's end comes to its top-level windows instead. This hidden one
    // holds it off with a reason the system shows; if the user ends the session anyway, the
    // update stops in order before the message returns, after which Windows may end the
    // process. The framework's message loop on this thread dispatches its messages.
    LRESULT CALLBACK onSessionMessage (HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_QUERYENDSESSION)
        {
            ShutdownBlockReasonCreate (window, Texts::get (TextId::sessionEndWaitReason).toWideCharPointer());
            return FALSE;
        }

        if (message == WM_ENDSESSION)
        {
            if (wParam == FALSE)
            {
                ShutdownBlockReasonDestroy (window);
                return 0;
            }

            lastEvent = (lParam & ENDSESSION_LOGOFF) != 0 ? CTRL_LOGOFF_EVENT : CTRL_SHUTDOWN_EVENT;
            ++requests;
            SetEvent (requestEvent);

            if (whenSessionEnds)
                whenSessionEnds();

            return 0;
        }

        return DefWindowProcW (window, message, wParam, lParam);
    }
}

StopSignals::StopSignals()
{
    requests = 0;
    finishedEvent = CreateEventW (nullptr, TRUE, FALSE, nullptr);
    requestEvent = CreateEventW (nullptr, FALSE, FALSE, nullptr);
    SetConsoleCtrlHandler (onConsoleEvent, TRUE);

    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = onSessionMessage;
    windowClass.hInstance = GetModuleHandleW (nullptr);
    windowClass.lpszClassName = sessionWindowClass;
    RegisterClassW (&windowClass);
    sessionWindow = CreateWindowExW (0, sessionWindowClass, L"CV_FU_TCompressor-cli", WS_POPUP, 0, 0, 0, 0,
                                     nullptr, nullptr, windowClass.hInstance, nullptr);
}

StopSignals::~StopSignals()
{
    whenSessionEnds = nullptr;

    if (sessionWindow != nullptr)
        DestroyWindow (sessionWindow);

    sessionWindow = nullptr;
    UnregisterClassW (sessionWindowClass, GetModuleHandleW (nullptr));
    SetConsoleCtrlHandler (onConsoleEvent, FALSE);
    finished();
    CloseHandle (finishedEvent);
    finishedEvent = nullptr;
    CloseHandle (requestEvent);
    requestEvent = nullptr;
}

int StopSignals::takeRequests()
{
    const auto taken = requests.exchange (0);

    if (taken > 0)
        lastName = nameOf (lastEvent.load());

    return taken;
}

int StopSignals::waitForRequests (int timeoutMs)
{
    if (requests.load() == 0)
        MsgWaitForMultipleObjects (1, &requestEvent, FALSE, (DWORD) timeoutMs, QS_ALLINPUT);

    return takeRequests();
}

void StopSignals::finished()
{
    if (finishedEvent != nullptr)
        SetEvent (finishedEvent);
}

void StopSignals::onSessionEnding (std::function<void()> stopNow)
{
    whenSessionEnds = std::move (stopNow);
}

#else
namespace
{
    sigset_t stopSet() noexcept
    {
        sigset_t set;
        sigemptyset (&set);
        sigaddset (&set, SIGINT);
        sigaddset (&set, SIGTERM);
        sigaddset (&set, SIGHUP);
        return set;
    }

    TextId nameOf (int signal) noexcept
    {
        switch (signal)
        {
            case SIGINT:   return TextId::stopRequestSigint;
            case SIGTERM:  return TextId::stopRequestSigterm;
            case SIGHUP:   return TextId::stopRequestSighup;
            default:       break;
        }

        return TextId::stopRequestSignal;
    }

    sigset_t maskBefore;
    struct sigaction pipeBefore;
}

StopSignals::StopSignals()
{
    const auto set = stopSet();
    pthread_sigmask (SIG_BLOCK, &set, &maskBefore);

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset (&ignore.sa_mask);
    sigaction (SIGPIPE, &ignore, &pipeBefore);
}

// What is still pending is taken first: unblocked, it would end the process on the spot.
StopSignals::~StopSignals()
{
    [[maybe_unused]] const auto left = takeRequests();
    sigaction (SIGPIPE, &pipeBefore, nullptr);
    pthread_sigmask (SIG_SETMASK, &maskBefore, nullptr);
}

int StopSignals::takeRequests()
{
    const auto set = stopSet();
    const timespec now {};
    int taken = 0;

    for (;;)
    {
        siginfo_t info {};
        const auto signal = sigtimedwait (&set, &info, &now);

        if (signal <= 0)
            break;

        lastName = nameOf (signal);
        ++taken;
    }

    return taken;
}

int StopSignals::waitForRequests (int timeoutMs)
{
    const auto set = stopSet();
    const timespec wait { timeoutMs / 1000, (long) (timeoutMs % 1000) * 1000000L };
    siginfo_t info {};
    const auto signal = sigtimedwait (&set, &info, &wait);

    if (signal <= 0)
        return 0;

    lastName = nameOf (signal);
    return 1 + takeRequests();
}

void StopSignals::finished()
{
}

void StopSignals::onSessionEnding (std::function<void()>)
{
}
#endif
