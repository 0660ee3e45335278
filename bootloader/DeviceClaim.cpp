#include "DeviceClaim.h"

#include <juce_core/juce_core.h>

#if defined (_WIN32)
 #include <windows.h>
#else
 #include <cerrno>
 #include <cstdint>
 #include <fcntl.h>
 #include <sys/file.h>
 #include <unistd.h>
#endif

#if defined (_WIN32)

std::unique_ptr<DeviceClaim> DeviceClaim::acquire (const std::string& path, DeviceOpenFailure& failure)
{
    // A device path holds backslashes, which a mutex name may not; its hash names it instead.
    const auto key = juce::String::toHexString (juce::String (juce::CharPointer_UTF8 (path.c_str())).hashCode64());
    const auto name = "Global\\CorvellaBootloader-" + key;
    auto* mutex = CreateMutexW (nullptr, FALSE, name.toWideCharPointer());

    if (mutex == nullptr)
    {
        // A mutex another user made, with that user's default security, exists but cannot be
        // opened by this one: that user's copy holds the device.
        const auto error = GetLastError();

        if (error == ERROR_ACCESS_DENIED)
            failure = { DeviceOpenFailure::Reason::claimed, 0, {} };
        else
            failure = { DeviceOpenFailure::Reason::otherError, 0, "CreateMutex failed, error " + std::to_string (error) };

        return nullptr;
    }

    // An abandoned mutex was held by a copy that ended without releasing it: it is free.
    const auto waited = WaitForSingleObject (mutex, 0);

    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED)
    {
        CloseHandle (mutex);
        failure = { DeviceOpenFailure::Reason::claimed, 0, {} };
        return nullptr;
    }

    return std::unique_ptr<DeviceClaim> (new DeviceClaim (mutex));
}

DeviceClaim::~DeviceClaim()
{
    ReleaseMutex (handle);
    CloseHandle (handle);
}

#else

namespace
{
    void* fromDescriptor (int fd)    { return reinterpret_cast<void*> (static_cast<std::intptr_t> (fd)); }
    int toDescriptor (void* handle)  { return static_cast<int> (reinterpret_cast<std::intptr_t> (handle)); }
}

std::unique_ptr<DeviceClaim> DeviceClaim::acquire (const std::string& path, DeviceOpenFailure& failure)
{
    // Read access is enough for the lock, and every user who may open the device has it.
    const auto fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    if (fd < 0)
    {
        const auto errorNumber = errno;

        switch (errorNumber)
        {
            case EACCES:
            case EPERM:   failure = { DeviceOpenFailure::Reason::accessDenied, errorNumber, {} }; break;

            // The node went away after it was listed: unplugged, or out of update mode.
            case ENOENT:
            case ENODEV:
            case ENXIO:   failure = { DeviceOpenFailure::Reason::notFound, errorNumber, {} }; break;

            default:      failure = { DeviceOpenFailure::Reason::otherError, errorNumber, {} }; break;
        }

        return nullptr;
    }

    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        const auto errorNumber = errno;
        ::close (fd);

        failure = errorNumber == EWOULDBLOCK ? DeviceOpenFailure { DeviceOpenFailure::Reason::claimed, 0, {} }
                                             : DeviceOpenFailure { DeviceOpenFailure::Reason::otherError, errorNumber, {} };
        return nullptr;
    }

    return std::unique_ptr<DeviceClaim> (new DeviceClaim (fromDescriptor (fd)));
}

DeviceClaim::~DeviceClaim()
{
    // Closing the only descriptor of the lock releases it.
    ::close (toDescriptor (handle));
}

#endif
