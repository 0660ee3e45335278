/* What a deployment tool does with an installed program's entry, for the installer tests:

     registered_command run KEY VALUE   reads the command line VALUE of HKLM\KEY (the 64-bit
                                        view), prints it, runs it as it stands
                                        (CreateProcess with no program name and no shell),
                                        waits for that process and ends with its exit status
     registered_command hold FILE       opens FILE as Windows opens a running program's file
                                        (others may read it, not write it), prints "holding"
                                        and keeps it open until it is ended

   A failure of its own ends it with status 100 and a line on stderr. */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

static int failed (const char* what)
{
    fprintf (stderr, "registered_command: %s (error %lu)\n", what, GetLastError());
    return 100;
}

static int run (const wchar_t* key, const wchar_t* value)
{
    wchar_t command[4096];
    DWORD size = sizeof (command);

    if (RegGetValueW (HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, NULL, command, &size) != ERROR_SUCCESS)
        return failed ("cannot read the registered command");

    printf ("command: %ls\n", command);
    fflush (stdout);

    STARTUPINFOW startup = { sizeof (startup) };
    PROCESS_INFORMATION process;

    if (! CreateProcessW (NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process))
        return failed ("cannot start the registered command");

    DWORD status = 100;
    WaitForSingleObject (process.hProcess, INFINITE);
    GetExitCodeProcess (process.hProcess, &status);
    CloseHandle (process.hThread);
    CloseHandle (process.hProcess);
    return (int) status;
}

static int hold (const wchar_t* file)
{
    const HANDLE handle = CreateFileW (file, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);

    if (handle == INVALID_HANDLE_VALUE)
        return failed ("cannot open the file to hold");

    printf ("holding\n");
    fflush (stdout);
    Sleep (INFINITE);
    return 0;
}

int wmain (int argc, wchar_t* argv[])
{
    if (argc == 4 && wcscmp (argv[1], L"run") == 0)
        return run (argv[2], argv[3]);

    if (argc == 3 && wcscmp (argv[1], L"hold") == 0)
        return hold (argv[2]);

    fprintf (stderr, "usage: registered_command run KEY VALUE | hold FILE\n");
    return 100;
}
