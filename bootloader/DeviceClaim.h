#pragma once

#include "DeviceOpenFailure.h"

#include <memory>
#include <string>

/** An exclusive claim on one bootloader device, held from before the first write until the
    device is closed, so that two copies of the program (or two users) never update the same
    device at once: a second update would erase the device under the first.

    On Linux it is an exclusive advisory lock (flock) on the device node: every process that
    opens the node shares it, and the lock goes with the process that holds it. On Windows it
    is a named mutex keyed on the device path, in the global namespace so that it covers
    every session; the thread that takes it must release it, so a claim is made and dropped on
    the bootloader thread. Two claims in one process exclude each other as well.
*/
class DeviceClaim final
{
public:
    /** Claims the device at path. Returns nullptr when it is not to be had: failure then says
        why (claimed by another holder, or the node could not be opened for the lock). */
    [[nodiscard]] static std::unique_ptr<DeviceClaim> acquire (const std::string& path, DeviceOpenFailure& failure);

    /** Releases the claim. */
    ~DeviceClaim();

    DeviceClaim (const DeviceClaim&) = delete;
    DeviceClaim& operator= (const DeviceClaim&) = delete;

private:
    using Handle = void*;   // a file descriptor (as a pointer-sized value) or a mutex handle

    explicit DeviceClaim (Handle heldHandle) : handle (heldHandle) {}

    Handle handle;
};
