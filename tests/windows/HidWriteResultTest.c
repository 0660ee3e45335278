/* hid_write of the hidapi.dll we ship, compiled from the same patched source, with WriteFile
   replaced by one that completes the write the way a case's driver would: at once, later,
   or not at all. Everything else (the event, GetOverlappedResult) is Windows' own, or Wine's.
   Prints one line per case and exits non-zero when any case differs. */
#include <windows.h>
#include <stdio.h>

static BOOL WINAPI caseWriteFile(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
#define WriteFile caseWriteFile
#include "hid.c"
#undef WriteFile

/* NTSTATUS values as a driver leaves them in the OVERLAPPED structure. */
#define CASE_STATUS_SUCCESS ((ULONG_PTR) 0x00000000)
#define CASE_STATUS_PENDING ((ULONG_PTR) 0x00000103)
#define CASE_STATUS_DEVICE_FAILURE ((ULONG_PTR) 0xC0000001)

enum Completion
{
    atOnce,          /* WriteFile returns TRUE: the write is done */
    later,           /* ERROR_IO_PENDING, then the driver completes it */
    failsAtOnce,     /* WriteFile returns FALSE with an error of its own */
    failsLater,      /* ERROR_IO_PENDING, then the driver fails it */
    never            /* ERROR_IO_PENDING, and the device never takes it */
};

struct Case
{
    const char* name;
    enum Completion completion;
    size_t lengthGiven;
    int expected;
};

static enum Completion currentCompletion;
static DWORD lengthSeen;

static BOOL WINAPI caseWriteFile (HANDLE file, LPCVOID data, DWORD length, LPDWORD written, LPOVERLAPPED ol)
{
    (void) file;
    (void) data;
    (void) written;
    lengthSeen = length;

    switch (currentCompletion)
    {
        case atOnce:
            ol->Internal = CASE_STATUS_SUCCESS;
            ol->InternalHigh = length;
            SetEvent (ol->hEvent);
            return TRUE;

        case later:
        case failsLater:
            ol->Internal = currentCompletion == later ? CASE_STATUS_SUCCESS : CASE_STATUS_DEVICE_FAILURE;
            ol->InternalHigh = currentCompletion == later ? length : 0;
            SetEvent (ol->hEvent);
            SetLastError (ERROR_IO_PENDING);
            return FALSE;

        case failsAtOnce:
            SetLastError (ERROR_GEN_FAILURE);
            return FALSE;

        case never:
            ol->Internal = CASE_STATUS_PENDING;
            ol->InternalHigh = 0;
            SetLastError (ERROR_IO_PENDING);
            return FALSE;
    }

    return FALSE;
}

int main (void)
{
    /* The bootloader's output report: 64 bytes and the report number. */
    static const struct Case cases[] = {
        { "a whole report that completes at once", atOnce, 65, 65 },
        { "a short report, padded, that completes at once", atOnce, 9, 65 },
        { "a whole report that completes later", later, 65, 65 },
        { "a report that fails at once", failsAtOnce, 65, -1 },
        { "a report that the device fails later", failsLater, 65, -1 },
        { "a report the device never takes", never, 65, -1 },
    };
    unsigned char report[65] = { 0 };
    int failures = 0;
    size_t i;

    for (i = 0; i < sizeof (cases) / sizeof (cases[0]); ++i)
    {
        const struct Case* c = &cases[i];
        hid_device* dev = new_hid_device();
        int result;
        const wchar_t* error;

        dev->device_handle = (HANDLE) (ULONG_PTR) 0x1234; /* only ever handed to the stand-in and to GetOverlappedResult */
        dev->output_report_length = 65;
        currentCompletion = c->completion;
        lengthSeen = 0;

        result = hid_write (dev, report, c->lengthGiven);
        error = hid_error (dev);

        /* A failure must come with a reason other than "Success". */
        if (result != c->expected || lengthSeen != 65 || (result < 0 && wcscmp (error, L"Success") == 0))
        {
            printf ("FAIL %s: hid_write returned %d (expected %d), WriteFile was given %lu bytes (expected 65), hid_error: %ls\n",
                    c->name, result, c->expected, (unsigned long) lengthSeen, error);
            ++failures;
        }
        else
        {
            printf ("ok   %s: hid_write returned %d, hid_error: %ls\n", c->name, result, error);
        }

        dev->device_handle = INVALID_HANDLE_VALUE;
        free_hid_device (dev);
    }

    printf ("%d passed, %d failed\n", (int) (sizeof (cases) / sizeof (cases[0])) - failures, failures);
    return failures == 0 ? 0 : 1;
}
