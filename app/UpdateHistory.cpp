/*
 * Keeps a history of firmware updates as one JSON object per line, appended by writeRecord() and
 * read back by forEachRecord(). An update leaves a "started" record and later a "result" record,
 * tied together by an update id. findUnfinished() replays the lines in file order: a start that no
 * result has closed, and whose process no longer runs, is an update that broke off. Writers in
 * several processes take turns through a file lock, and a write that fails is cut back to the old
 * size while the lock is held. Readers take no lock, so they have to cope with half-written and
 * damaged lines.
 */
#include "UpdateHistory.h"

#include "FirmwareImageIdentity.h"
#include "JsonLine.h"
#include "Texts.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX
 #endif
 #define WIN32_LEAN_AND_MEAN
 #include <windows.h>
#else
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/file.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

namespace
{
    juce::String fromUtf8 (const std::string& text)
    {
        return JsonLine::fromUtf8 (text.data(), text.size());
    }

    // The start decides which field counts. If it has a serial number, a result without one, or
    // with another, does not match even on the same path; the path is compared only for a start
    // that has no serial number.
    bool sameDevice (const UpdateHistory::Unfinished& start, const juce::var& result)
    {
        // A device path is reused by the next device plugged in; a serial number names one unit.
        if (start.serialNumber.isNotEmpty())
            return result["serialNumber"].toString() == start.serialNumber;

        return result["devicePath"].toString() == start.devicePath;
    }

   #if JUCE_WINDOWS

    juce::String errorText (DWORD error)
    {
        // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
        // here, so LocalFree() must release it; after a failure it is still null, which
        // LocalFree() accepts. FORMAT_MESSAGE_IGNORE_INSERTS is needed because some system
        // messages hold placeholders such as %1 and no arguments are passed for them.
        wchar_t* text = nullptr;
        const auto length = FormatMessageW (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                            nullptr, error, 0, reinterpret_cast<wchar_t*> (&text), 0, nullptr);
        const auto message = length > 0 ? juce::String (text, (size_t) length).trim() : juce::String();
        LocalFree (text);
        return Texts::get (TextId::systemErrorNumbered, { { "reason", message.isEmpty() ? Texts::get (TextId::systemErrorUnnamed) : message },
                                                          { "number", juce::String ((juce::int64) error) } });
    }

    // Owns one handle and closes it at the end of the scope. Both empty values are checked because
    // CreateFileW() fails with INVALID_HANDLE_VALUE and OpenProcess() with null. Do not copy one:
    // both copies would close the same handle.
    struct Handle
    {
        HANDLE handle = INVALID_HANDLE_VALUE;
        ~Handle()   { if (handle != INVALID_HANDLE_VALUE && handle != nullptr) CloseHandle (handle); }
    };

    juce::int64 creationTimeOf (HANDLE process)
    {
        FILETIME created {}, exited {}, kernel {}, user {};

        if (! GetProcessTimes (process, &created, &exited, &kernel, &user))
            return 0;

        // The two 32-bit halves make one count of 100 ns steps: a high half of 1 and a low half of
        // 5 give 4294967301. Only equality matters to stillRuns().
        return (juce::int64) (((juce::uint64) created.dwHighDateTime << 32) | created.dwLowDateTime);
    }

    // A process id alone is not enough, since Windows hands it out again once a process is gone;
    // together with the creation time it names one process. stillRuns() reads the same two
    // properties back, so their names must agree.
    juce::var thisProcess()
    {
        auto process = std::make_unique<juce::DynamicObject>();
        process->setProperty ("pid", (juce::int64) GetCurrentProcessId());
        process->setProperty ("creationTime", creationTimeOf (GetCurrentProcess()));
        return juce::var (process.release());
    }

    bool stillRuns (const juce::var& identity)
    {
        const auto pid = (juce::int64) identity["pid"];

        // A record without a process identity yields pid 0 here and so counts as ended.
        if (pid <= 0)
            return false;

        const Handle process { OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD) pid) };

        // A process of another user's that this one may not look at is still a process.
        if (process.handle == nullptr)
            return GetLastError() == ERROR_ACCESS_DENIED;

        DWORD exitCode = 0;

        // A process that has exited can still be opened while someone holds a handle to it, hence
        // the look at the exit code. The creation time then rules out a newer process that was
        // given the same id.
        return GetExitCodeProcess (process.handle, &exitCode) && exitCode == STILL_ACTIVE
            && creationTimeOf (process.handle) == (juce::int64) identity["creationTime"];
    }

    // The folders are made with the default security, which they inherit from the user's
    // local application data; the program's own folder must be a folder, not a link.
    bool makeFolder (const juce::File& historyFile, juce::String& problem)
    {
        const auto folder = historyFile.getParentDirectory();
        juce::Array<juce::File> missing;

        // Walks up to the first folder that exists and puts each missing one in front, so that
        // parents are made before their children: if only a exists of a/b/c, the list is a/b, then
        // a/b/c. The root is its own parent, which ends the walk.
        for (auto f = folder; ! f.exists() && f.getParentDirectory() != f; f = f.getParentDirectory())
            missing.insert (0, f);

        for (const auto& f : missing)
        {
            // Another process may make the same folder between the check above and this call, so
            // finding it there is no failure.
            if (! CreateDirectoryW (f.getFullPathName().toWideCharPointer(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            {
                problem = Texts::get (TextId::historyCannotMake, { { "path", f.getFullPathName() }, { "reason", errorText (GetLastError()) } });
                return false;
            }
        }

        // Looked at only after the making: "already exists" is accepted above for a plain file of
        // that name too, and this is where such a file is turned down.
        const auto attributes = GetFileAttributesW (folder.getFullPathName().toWideCharPointer());

        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        {
            problem = Texts::get (TextId::historyNotAFolder, { { "path", folder.getFullPathName() } });
            return false;
        }

        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        {
            problem = Texts::get (TextId::historyFolderIsReparsePoint, { { "path", folder.getFullPathName() },
                                                                         { "file", historyFile.getFullPathName() } });
            return false;
        }

        return true;
    }

    // Appends one finished line, with its line break, and returns true only once it has been
    // flushed. The order matters: open, check what was opened, lock, measure, write, flush. On
    // false, problem holds the text for the user.
    bool writeRecord (const juce::File& file, const std::string& line, juce::String& problem)
    {
        if (! makeFolder (file, problem))
            return false;

        const auto path = file.getFullPathName();

        // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end. Another
        // process may read, write or delete the file meanwhile.
        const Handle history { CreateFileW (path.toWideCharPointer(),
                                            FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr) };

        if (history.handle == INVALID_HANDLE_VALUE)
        {
            problem = Texts::get (TextId::historyCannotOpen, { { "path", path }, { "reason", errorText (GetLastError()) } });
            return false;
        }

        // Kept beyond the checks below: its volume serial number and file index let cutBack()
        // recognise this very file again.
        BY_HANDLE_FILE_INFORMATION information {};

        if (! GetFileInformationByHandle (history.handle, &information) || GetFileType (history.handle) != FILE_TYPE_DISK)
        {
            problem = Texts::get (TextId::historyNotRegularFile, { { "path", path } });
            return false;
        }

        if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        {
            problem = Texts::get (TextId::historyIsReparsePoint, { { "path", path } });
            return false;
        }

        // Windows locks are mandatory for the bytes they cover: the lock is a byte far past any
        // record, so that readers and the appends themselves are never in its way.
        OVERLAPPED lockAt {};
        // Every writer has to lock this same byte; one that locked another would not be kept out.
        // Windows allows a lock past the end of a file.
        lockAt.Offset = 0xfffffffeu;
        lockAt.OffsetHigh = 0x7fffffffu;
        bool locked = false;

        // Polls in steps of 5 ms and counts only its own sleeps. With a limit of 20 ms it would
        // try at 0, 5, 10, 15 and 20, five times in all. An error other than a lock held elsewhere
        // ends the wait at once.
        for (int waited = 0; ! locked; waited += 5)
        {
            locked = LockFileEx (history.handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &lockAt) != 0;

            if (! locked && (GetLastError() != ERROR_LOCK_VIOLATION || waited >= UpdateHistory::lockWaitMs))
            {
                problem = Texts::get (TextId::historyCannotLock, { { "path", path }, { "reason", errorText (GetLastError()) } });
                return false;
            }

            if (! locked)
                Sleep (5);
        }

        const auto unlock = [&] { UnlockFileEx (history.handle, 0, 1, 0, &lockAt); };
        // Measured only under the lock, so no other writer that uses the lock can move the end
        // afterwards. It is also the length the file is cut back to.
        LARGE_INTEGER size {};

        if (! GetFileSizeEx (history.handle, &size))
        {
            problem = Texts::get (TextId::historyNotWritten, { { "path", path }, { "reason", errorText (GetLastError()) } });
            unlock();
            return false;
        }

        // A record cut off by a crash must not swallow this one.
        std::string bytes;
        // Starting as a line break means that an empty file, or a failed read of the last byte,
        // adds no extra one.
        char last = '\n';
        DWORD got = 0;
        OVERLAPPED lastByte {};
        // The offset is split into two 32-bit halves; for a file of 120 bytes it is 119. With an
        // empty file the subtraction gives -1, but the size check below then skips the read.
        lastByte.Offset = (DWORD) (size.QuadPart - 1);
        lastByte.OffsetHigh = (DWORD) ((size.QuadPart - 1) >> 32);

        if (size.QuadPart > 0 && ReadFile (history.handle, &last, 1, &got, &lastByte) && got == 1 && last != '\n')
            bytes += '\n';

        bytes += line;

        DWORD written = 0;
        // The added line break and the record go out in one write, so one byte count tells whether
        // both arrived.
        const auto wrote = WriteFile (history.handle, bytes.data(), (DWORD) bytes.size(), &written, nullptr) != 0;
        // Saved at once, because later system calls may replace the last error.
        const auto error = GetLastError();

        if (wrote && written == bytes.size())
        {
            // A failed flush counts as a failed append: the message is set here and the complete
            // record is cut off again below, so that false does not leave a record behind.
            if (FlushFileBuffers (history.handle))
            {
                unlock();
                return true;
            }

            problem = Texts::get (TextId::historyNotWritten, { { "path", path }, { "reason", errorText (GetLastError()) } });
        }
        else if (written == 0)
        {
            problem = Texts::get (TextId::historyNotWritten, { { "path", path }, { "reason", errorText (error) } });
        }
        else
        {
            problem = Texts::get (TextId::historyCutBack, { { "path", path }, { "written", juce::String ((juce::int64) written) },
                                                            { "size", juce::String ((juce::int64) bytes.size()) } });
        }

        // Cutting back needs FILE_WRITE_DATA: a second handle, on the same file (its volume and
        // index), not on whatever the path names by now.
        const auto cutBack = [&]
        {
            const Handle again { CreateFileW (path.toWideCharPointer(), FILE_WRITE_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr) };
            BY_HANDLE_FILE_INFORMATION same {};
            FILE_END_OF_FILE_INFO end {};
            end.EndOfFile = size;

            return again.handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle (again.handle, &same)
                && same.dwVolumeSerialNumber == information.dwVolumeSerialNumber
                && same.nFileIndexHigh == information.nFileIndexHigh && same.nFileIndexLow == information.nFileIndexLow
                && SetFileInformationByHandle (again.handle, FileEndOfFileInfo, &end, sizeof (end));
        };

        // Cuts back while the lock is still held; after unlocking, another writer could have
        // appended, and its record would be lost too. Example: 120 bytes before, 100 of 300
        // written, so the file goes from 220 back to 120. If that fails, this message replaces the
        // earlier one, as a fragment is left.
        if (written > 0 && ! cutBack())
            problem = Texts::get (TextId::historyCutOffLeft, { { "path", path }, { "reason", errorText (GetLastError()) } });

        unlock();
        return false;
    }

   #else

    juce::String errorText (int error)
    {
        return std::strerror (error);
    }

    // Owns one file descriptor and closes it at the end of the scope. 0 is a valid descriptor, so
    // only negative values mean none.
    struct Descriptor
    {
        int fd = -1;
        ~Descriptor()   { if (fd >= 0) ::close (fd); }
    };

    // A file of /proc, whose size is not known before it is read.
    std::string readSmallFile (const std::string& path)
    {
        std::string content;
        const Descriptor file { ::open (path.c_str(), O_RDONLY | O_CLOEXEC) };

        if (file.fd < 0)
            return content;

        char chunk[1024];

        // Reads until the end, an error or 64 KiB, whichever comes first; an error just leaves
        // what was read so far, which callers must be ready to find incomplete.
        for (ssize_t got; (got = ::read (file.fd, chunk, sizeof (chunk))) > 0 && content.size() < 65536;)
            content.append (chunk, (size_t) got);

        return content;
    }

    // The kernel makes a new id at each boot. Process ids and start times counted from boot mean
    // nothing across a restart, so they are compared only when this id is the same.
    juce::String bootId()
    {
        return fromUtf8 (readSmallFile ("/proc/sys/kernel/random/boot_id")).trim();
    }

    // A process's state and start time (in clock ticks since boot): fields 3 and 22 of its
    // stat file. The name before them is in parentheses and may hold spaces and parentheses.
    struct ProcessStat
    {
        bool exists = false;
        char state = 0;
        juce::int64 startTime = -1;
    };

    ProcessStat statOf (juce::int64 pid)
    {
        ProcessStat stat;
        const auto content = readSmallFile ("/proc/" + std::to_string (pid) + "/stat");
        // The last closing parenthesis ends the name, whatever the name holds: in "812 (my (odd)
        // app) S 1 ..." the search from the right finds the one before S.
        const auto nameEnd = content.rfind (')');

        if (nameEnd == std::string::npos)
            return stat;

        // The split starts at field 3, so fields[n] is field n + 3: fields[0] is the state and
        // fields[19] the start time, field 22. Hence at least 20 are needed.
        const auto fields = juce::StringArray::fromTokens (fromUtf8 (content.substr (nameEnd + 1)).trim(), " ", {});

        if (fields.size() < 20)
            return stat;

        stat.exists = true;
        stat.state = (char) fields[0][0];
        stat.startTime = fields[19].getLargeIntValue();
        return stat;
    }

    // Three values name one process: the id, the boot it ran in and its start time within that
    // boot. stillRuns() compares all of them.
    juce::var thisProcess()
    {
        auto process = std::make_unique<juce::DynamicObject>();
        process->setProperty ("pid", (juce::int64) ::getpid());
        process->setProperty ("bootId", bootId());
        process->setProperty ("startTime", statOf (::getpid()).startTime);
        return juce::var (process.release());
    }

    bool stillRuns (const juce::var& identity)
    {
        const auto pid = (juce::int64) identity["pid"];

        // Comes before the look into /proc: after a restart, pid 812 may belong to any program. A
        // record without an identity has pid 0 and counts as ended.
        if (pid <= 0 || identity["bootId"].toString() != bootId())
            return false;

        const auto stat = statOf (pid);

        // A zombie has ended; only its parent has not yet collected its status.
        return stat.exists && stat.state != 'Z' && stat.state != 'X'
            && stat.startTime == (juce::int64) identity["startTime"];
    }

    // The folders above the program's own are made where missing, for this user alone; a link
    // among them (a home or state folder moved elsewhere) is followed. The program's own
    // folder must be a folder: it is opened without following a link, and the file in it.
    int openFolder (const juce::File& historyFile, juce::String& problem)
    {
        const auto folder = historyFile.getParentDirectory();
        const auto above = folder.getParentDirectory();
        juce::Array<juce::File> missing;

        for (auto f = above; ! f.exists() && f.getParentDirectory() != f; f = f.getParentDirectory())
            missing.insert (0, f);

        for (const auto& f : missing)
        {
            if (::mkdir (f.getFullPathName().toRawUTF8(), 0700) != 0 && errno != EEXIST)
            {
                problem = Texts::get (TextId::historyCannotMake, { { "path", f.getFullPathName() }, { "reason", errorText (errno) } });
                return -1;
            }
        }

        // The parent is held open so that making the folder, opening it and looking at it below
        // all act in the same directory, even if its path is renamed meanwhile.
        const Descriptor aboveFolder { ::open (above.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
        const auto name = folder.getFileName();

        if (aboveFolder.fd < 0 || (::mkdirat (aboveFolder.fd, name.toRawUTF8(), 0700) != 0 && errno != EEXIST))
        {
            problem = Texts::get (TextId::historyCannotMake, { { "path", folder.getFullPathName() }, { "reason", errorText (errno) } });
            return -1;
        }

        const auto folderFd = ::openat (aboveFolder.fd, name.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);

        // The caller owns this descriptor and must close it; writeRecord() puts it straight into a
        // Descriptor.
        if (folderFd >= 0)
            return folderFd;

        // Saved before fstatat() can overwrite it. The open also fails for things other than a
        // link, so the second look is needed to choose the message.
        const auto error = errno;
        struct stat status {};

        if (::fstatat (aboveFolder.fd, name.toRawUTF8(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK (status.st_mode))
            problem = Texts::get (TextId::historyFolderIsLink, { { "path", folder.getFullPathName() },
                                                                 { "file", historyFile.getFullPathName() } });
        else
            problem = Texts::get (TextId::historyCannotMake, { { "path", folder.getFullPathName() }, { "reason", errorText (error) } });

        return -1;
    }

    // Tries every 2 ms until the limit: with 10 ms, at 0, 2, 4, 6, 8 and 10. On false, errno still
    // holds the reason, and the caller reads it to tell a lock that stayed taken from one that
    // cannot be had. Since each writeRecord() call opens the file anew, flock() also keeps two
    // threads of one process apart.
    bool lockWithin (int fd, int limitMs)
    {
        for (int waited = 0;; waited += 2)
        {
            if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
                return true;

            if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= limitMs)
                return false;

            juce::Thread::sleep (2);
        }
    }

    // Does the same job as the Windows version, but a single descriptor serves for reading the
    // last byte, appending and cutting back. The folder's descriptor stays open to the end, for
    // the open by name and the final sync.
    bool writeRecord (const juce::File& file, const std::string& line, juce::String& problem)
    {
        const Descriptor folder { openFolder (file, problem) };

        if (folder.fd < 0)
            return false;

        const auto path = file.getFullPathName();
        // O_NOFOLLOW makes a link fail with ELOOP, which gets its own message below. O_NONBLOCK
        // keeps the open from waiting on a special file, which the check for a regular file then
        // refuses. The mode 0600 applies only when the file is made here.
        const Descriptor history { ::openat (folder.fd, file.getFileName().toRawUTF8(),
                                             O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600) };

        if (history.fd < 0)
        {
            const auto error = errno;
            problem = error == ELOOP  ? Texts::get (TextId::historyIsLink, { { "path", path } })
                    : error == EISDIR ? Texts::get (TextId::historyIsFolder, { { "path", path } })
                                      : Texts::get (TextId::historyCannotOpen, { { "path", path }, { "reason", errorText (error) } });
            return false;
        }

        struct stat status {};

        if (::fstat (history.fd, &status) != 0 || ! S_ISREG (status.st_mode))
        {
            problem = Texts::get (TextId::historyNotRegularFile, { { "path", path } });
            return false;
        }

        // The lock goes with the descriptor: closing it on any return below releases it.
        if (! lockWithin (history.fd, UpdateHistory::lockWaitMs))
        {
            problem = errno == EWOULDBLOCK ? Texts::get (TextId::historyStayedLocked, { { "path", path } })
                                           : Texts::get (TextId::historyCannotLock, { { "path", path }, { "reason", errorText (errno) } });
            return false;
        }

        // The size is read again because another writer may have appended while this one waited
        // for the lock. Cutting back to the earlier size would remove that writer's record.
        if (::fstat (history.fd, &status) != 0)
        {
            problem = Texts::get (TextId::historyNotWritten, { { "path", path }, { "reason", errorText (errno) } });
            return false;
        }

        const auto before = status.st_size;

        // A record cut off by a crash or a failed cut-back must not swallow this one.
        std::string bytes;
        char last = '\n';

        if (before > 0 && ::pread (history.fd, &last, 1, before - 1) == 1 && last != '\n')
            bytes += '\n';

        bytes += line;

        ssize_t written = 0;

        // Repeating is harmless only because -1 with EINTR means that nothing was written. A short
        // write is not continued; it is cut back below.
        do
            written = ::write (history.fd, bytes.data(), bytes.size());
        while (written < 0 && errno == EINTR);

        // Has a meaning only when written is negative; after a short write the byte counts are
        // reported instead.
        const auto error = errno;

        if (written == (ssize_t) bytes.size())
        {
            // A record must outlive a crash or a power cut right after the update it tells of;
            // an update takes seconds, one sync is nothing beside it.
            if (::fdatasync (history.fd) == 0)
            {
                // A size of 0 stands for a file just made; one that was there but empty merely
                // gets a sync it did not need.
                if (before == 0)
                    ::fsync (folder.fd);   // the new file's name; its record is on the disk already

                return true;
            }

            problem = Texts::get (TextId::historyNotWritten, { { "path", path }, { "reason", errorText (errno) } });
        }
        else if (written < 0)
        {
            problem = Texts::get (TextId::historyNotWritten, { { "path", path }, { "reason", errorText (error) } });
        }
        else
        {
            problem = Texts::get (TextId::historyCutBack, { { "path", path }, { "written", juce::String ((juce::int64) written) },
                                                            { "size", juce::String ((juce::int64) bytes.size()) } });
        }

        // Also reached when the whole line was written but the sync failed, so a false return
        // leaves no record unless the cut itself fails. The lock is still held here, as history
        // closes only on return.
        if (written > 0 && ::ftruncate (history.fd, before) != 0)
            problem = Texts::get (TextId::historyCutOffLeft, { { "path", path }, { "reason", errorText (errno) } });

        return false;
    }

   #endif
}

// Only works out the path; the folders and the file are made by the first append().
juce::File UpdateHistory::defaultFile()
{
   #if JUCE_WINDOWS
    return juce::File::getSpecialLocation (juce::File::windowsLocalAppData)
               .getChildFile ("Corvella").getChildFile ("CV_FU_TCompressor").getChildFile ("history.jsonl");
   #else
    // The XDG base directory rules: a relative $XDG_STATE_HOME is to be ignored.
    const auto stateHome = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});
    // An unset variable gives an empty text, which is not absolute either. So /data/state leads to
    // /data/state/cv-fu-tcompressor/history.jsonl, while "state" or nothing leads to .local/state
    // in the home folder.
    const auto base = juce::File::isAbsolutePath (stateHome)
                          ? juce::File (stateHome)
                          : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/state");

    return base.getChildFile ("cv-fu-tcompressor").getChildFile ("history.jsonl");
   #endif
}

UpdateHistory::UpdateHistory (juce::File historyFile)
    : file (std::move (historyFile))
{
}

juce::String UpdateHistory::newUpdateId()
{
    std::random_device random;
    // Two 32-bit draws fill 64 bits, the first in the upper half. Padding keeps this part at 16
    // digits: 0xab becomes 00000000000000ab. The time in front comes from the clock in
    // milliseconds, so ids made within the same one differ by the random part.
    const auto bits = ((juce::uint64) random() << 32) ^ (juce::uint64) random();

    return juce::String::toHexString (juce::Time::currentTimeMillis()) + "-"
         + juce::String::toHexString ((juce::int64) bits).paddedLeft ('0', 16);
}

namespace
{
    // The fields every record begins with.
    std::unique_ptr<juce::DynamicObject> recordOf (const char* event, const juce::String& from, const juce::String& updateId,
                                                   const BootLoader::Figures& figures)
    {
        auto record = std::make_unique<juce::DynamicObject>();
        record->setProperty ("version", UpdateHistory::recordVersion);
        record->setProperty ("event", event);
        record->setProperty ("time", juce::Time::getCurrentTime().toISO8601 (true));
        record->setProperty ("from", from);

        // Left out rather than written empty. findUnfinished() reads a missing id as empty and
        // does not pair records by it.
        if (updateId.isNotEmpty())
            record->setProperty ("updateId", updateId);

        record->setProperty ("programVersion", CORVELLA_PROGRAM_VERSION);
        record->setProperty ("imageSha256", FirmwareImageIdentity::sha256);
        record->setProperty ("imageIsStandIn", FirmwareImageIdentity::isStandIn);
        record->setProperty ("devicePath", fromUtf8 (figures.devicePath));
        record->setProperty ("serialNumber", fromUtf8 (figures.serialNumber));
        return record;
    }
}

// Stores the identity of the calling process, so it must be made in the process that runs the
// update: findUnfinished() holds the start back for as long as that process runs.
juce::var UpdateHistory::makeStartRecord (const juce::String& from, const juce::String& updateId, const BootLoader::Figures& figures)
{
    auto record = recordOf ("started", from, updateId, figures);
    record->setProperty ("process", thisProcess());
    return juce::var (record.release());
}

// Pass the id used for the start record. Without it, this result can close a start only through
// the device, and only if the outcome is updated.
juce::var UpdateHistory::makeRecord (const juce::String& from, UpdateOutcome outcome, const BootLoader::Figures& figures,
                                     const juce::String& updateId)
{
    auto record = recordOf ("result", from, updateId, figures);
    record->setProperty ("result", UpdateOutcomes::name (outcome));
    record->setProperty ("durationMs", (juce::int64) figures.durationMs);
    record->setProperty ("commandsSent", (juce::int64) figures.commandsSent);
    record->setProperty ("resends", (juce::int64) figures.resends);
    record->setProperty ("lastAnswered", UpdateOutcomes::commandName (figures.lastAnswered));
    record->setProperty ("lastStatus", figures.lastStatus);
    return juce::var (record.release());
}

bool UpdateHistory::append (const juce::var& record, juce::String& problem)
{
    // The line break belongs to the record: the reader splits at it, and a file that does not end
    // in one is taken by the next writer to hold a cut-off record.
    const auto line = JsonLine::toString (record) + "\n";
    return writeRecord (file, line.toStdString(), problem);
}

// Streams the file, calling visit for each line that parses as an object, in file order. An error
// can turn up midway, after visit has already seen some records, so callers that need the complete
// history must check the returned status.
UpdateHistory::Reading UpdateHistory::forEachRecord (const std::function<void (const juce::var&)>& visit) const
{
    Reading reading;

    if (! file.exists())
    {
        reading.status = Reading::Status::noFile;
        return reading;
    }

    // Assumed until the end is reached, so each early return below only has to fill in the
    // problem.
    reading.status = Reading::Status::unreadable;

    if (file.isDirectory())
    {
        reading.problem = Texts::get (TextId::historyReadFolder);
        return reading;
    }

   #if ! JUCE_WINDOWS
    // A fifo or a device would block the reader or never end.
    struct stat status {};

    if (::stat (file.getFullPathName().toRawUTF8(), &status) == 0 && ! S_ISREG (status.st_mode))
    {
        reading.problem = Texts::get (TextId::historyReadNotRegularFile);
        return reading;
    }
   #endif

    juce::FileInputStream in (file);

    if (in.failedToOpen())
    {
        reading.problem = in.getStatus().getErrorMessage();
        return reading;
    }

    std::vector<char> chunk (64 * 1024);
    std::string line;
    bool tooLong = false;

    // Ends the line gathered so far and resets the state for the next. A blank line is skipped
    // without being counted; one that is too long or does not parse adds one to damagedLines and
    // does not stop the reading.
    const auto endLine = [&]
    {
        if (tooLong)
        {
            ++reading.damagedLines;
        }
        else if (line.find_first_not_of (" \t\r") != std::string::npos)
        {
            if (const auto record = JsonLine::parseObject (line.data(), line.size()); record.isObject())
                visit (record);
            else
                ++reading.damagedLines;
        }

        line.clear();
        tooLong = false;
    };

    // A line may span chunks: if one ends in {"ev and the next begins with ent", both pieces are
    // joined in line, and endLine() runs only at the line break.
    for (int got; (got = in.read (chunk.data(), (int) chunk.size())) > 0;)
    {
        const auto* p = chunk.data();
        const auto* end = p + got;

        while (p < end)
        {
            const auto* newline = static_cast<const char*> (std::memchr (p, '\n', (size_t) (end - p)));
            const auto* pieceEnd = newline != nullptr ? newline : end;

            if (! tooLong)
            {
                line.append (p, pieceEnd);

                // Once over the limit, the text is dropped and the rest skipped up to the next
                // line break. This bounds the memory when a damaged file has no line breaks, and
                // the whole stretch counts as one damaged line.
                if (line.size() > longestLine)
                {
                    tooLong = true;
                    line.clear();
                }
            }

            if (newline != nullptr)
                endLine();

            p = newline != nullptr ? newline + 1 : end;
        }
    }

    // read() ends the loop in the same way for an error and for the end of the file; only the
    // status tells them apart.
    if (in.getStatus().failed())
    {
        reading.problem = in.getStatus().getErrorMessage();
        return reading;
    }

    // The last line without its line break: another process may be writing it just now.
    if (tooLong || ! line.empty())
        endLine();

    // Means that the end was reached, not that every line was good; damagedLines tells that.
    reading.status = Reading::Status::read;
    return reading;
}

// The lines are written anew from the parsed records, so spacing may differ from the file. Damaged
// lines are missing, and after a read error the list holds only what came before it.
juce::StringArray UpdateHistory::readLines() const
{
    juce::StringArray lines;
    [[maybe_unused]] const auto reading = forEachRecord ([&] (const juce::var& record) { lines.add (JsonLine::toString (record)); });
    return lines;
}

// Gathers starts and strikes them out as results follow, then drops those whose process still
// runs. A read error is not reported: the answer then rests on the records read up to there.
std::vector<UpdateHistory::Unfinished> UpdateHistory::findUnfinished() const
{
    // The process identity is needed only for the last check and is not part of what callers get.
    struct Start
    {
        Unfinished update;
        juce::var process;
    };

    std::vector<Start> starts;

    [[maybe_unused]] const auto reading = forEachRecord ([&] (const juce::var& record)
    {
        const auto event = record["event"].toString();

        if (event == "started")
        {
            // Filled by position, so the order here must follow the order of the fields in
            // Unfinished.
            starts.push_back ({ { record["time"].toString(), record["from"].toString(), record["devicePath"].toString(),
                                  record["serialNumber"].toString(), record["updateId"].toString() },
                                record["process"] });
            return;
        }

        // Version 1 records have no event: they are all results.
        if (event.isNotEmpty() && event != "result")
            return;

        const auto updateId = record["updateId"].toString();
        const auto updated = record["result"].toString() == UpdateOutcomes::name (UpdateOutcome::updated);

        // A result closes its own start by id, whatever the outcome, since that update did end. A
        // successful one also closes earlier starts of the same device, which has been updated
        // since. Example: start A breaks off, then start B on the same unit ends as updated: both
        // go. Had B failed, only B would go and A would still be reported.
        starts.erase (std::remove_if (starts.begin(), starts.end(), [&] (const Start& start)
                                      {
                                          return (updateId.isNotEmpty() && start.update.updateId == updateId)
                                              || (updated && sameDevice (start.update, record));
                                      }),
                      starts.end());
    });

    std::vector<Unfinished> unfinished;

    // Asked last, and only for starts left open, as each check queries the system. A start whose
    // process is alive may be an update still at work, perhaps in another instance of the program.
    for (const auto& start : starts)
        if (! stillRuns (start.process))
            unfinished.push_back (start.update);

    return unfinished;
}
