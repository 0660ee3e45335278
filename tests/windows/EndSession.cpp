// end_session: tells a window what Windows tells every program's window at a log-off, for the
// tests of the Windows program under Wine.
//
//   end_session.exe query TITLE   sends WM_QUERYENDSESSION and prints "answer=1" (it may end)
//                                 or "answer=0" (it declines), then the window's shutdown block
//                                 reason as "reason=TEXT", or "reason-unavailable=WHY" when
//                                 the system cannot say
//   end_session.exe end TITLE     sends WM_ENDSESSION with TRUE (the session ends anyway, as
//                                 after "Log off anyway") and prints "ended" once it returns
//
// Status 1 when no window has the title, or when it does not answer within 30 s.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>

int main (int argc, char** argv)
{
    if (argc != 3 || (std::strcmp (argv[1], "query") != 0 && std::strcmp (argv[1], "end") != 0))
    {
        std::fprintf (stderr, "usage: end_session.exe query|end TITLE\n");
        return 2;
    }

    auto* window = FindWindowA (nullptr, argv[2]);

    if (window == nullptr)
    {
        std::fprintf (stderr, "end_session: no window \"%s\"\n", argv[2]);
        return 1;
    }

    constexpr UINT answerWithinMs = 30000;
    const bool asking = std::strcmp (argv[1], "query") == 0;
    DWORD_PTR answer = 0;

    if (SendMessageTimeoutW (window, asking ? WM_QUERYENDSESSION : WM_ENDSESSION, asking ? 0 : TRUE,
                             ENDSESSION_LOGOFF, SMTO_NORMAL, answerWithinMs, &answer) == 0)
    {
        std::fprintf (stderr, "end_session: no answer (error %lu)\n", GetLastError());
        return 1;
    }

    if (! asking)
    {
        std::printf ("ended\n");
        return 0;
    }

    std::printf ("answer=%d\n", answer != 0 ? 1 : 0);

    // Looked up, not linked: Wine 8 has no such function.
    using Query = BOOL (WINAPI*) (HWND, LPWSTR, DWORD*);
    const auto query = reinterpret_cast<Query> (reinterpret_cast<void*> (
        GetProcAddress (GetModuleHandleW (L"user32.dll"), "ShutdownBlockReasonQuery")));

    if (query == nullptr)
    {
        std::printf ("reason-unavailable=no ShutdownBlockReasonQuery\n");
        return 0;
    }

    WCHAR reason[MAX_STR_BLOCKREASON] {};
    DWORD length = MAX_STR_BLOCKREASON;

    if (query (window, reason, &length))
        std::printf ("reason=%ls\n", reason);
    else
        std::printf ("reason-unavailable=%lu\n", GetLastError());

    return 0;
}
