#include "HidDeviceLink.h"

#include <juce_core/juce_core.h>
#include <hidapi/hidapi.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace
{
    /** What a failed open of a device that was enumerated means, from the errno it left.
        hidapi's hidraw backend leaves the errno of its open(2) of the /dev/hidraw node. */
    DeviceOpenFailure failedOpen (int errorNumber)
    {
        using Reason = DeviceOpenFailure::Reason;

       #if defined (_WIN32)
        // hidapi's Windows backend does not set errno, so the reason is unknown there: a
        // failed open reads as no device, as it always has.
        juce::ignoreUnused (errorNumber);
        return { Reason::notFound, 0 };
       #else
        switch (errorNumber)
        {
            case EACCES:
            case EPERM:   return { Reason::accessDenied, errorNumber };
            case EBUSY:   return { Reason::busy, errorNumber };

            // The node went away between the enumeration and the open: unplugged, or the
            // device left its update mode.
            case ENOENT:
            case ENODEV:
            case ENXIO:   return { Reason::notFound, errorNumber };

            default:      return { Reason::otherError, errorNumber };
        }
       #endif
    }
}

std::unique_ptr<HidDeviceLink> HidDeviceLink::openFirst (unsigned short vendorId, unsigned short productId,
                                                        DeviceOpenFailure& failure)
{
    hid_device* opened = nullptr;
    failure = {};

    if (auto* list = hid_enumerate (vendorId, productId))
    {
        // Only the first matching entry is tried: one device in update mode is expected.
        for (auto* entry = list; entry != nullptr; entry = entry->next)
        {
            if (entry->vendor_id == vendorId && entry->product_id == productId)
            {
                if (entry->path != nullptr)
                {
                    errno = 0;
                    opened = hid_open_path (entry->path);

                    // Read at once: freeing the list may change errno.
                    if (opened == nullptr)
                        failure = failedOpen (errno);
                }

                break;
            }
        }

        hid_free_enumeration (list);
    }

    if (opened == nullptr)
        return nullptr;

    hid_set_nonblocking (opened, 1);
    return std::unique_ptr<HidDeviceLink> (new HidDeviceLink (opened));
}

HidDeviceLink::HidDeviceLink (hid_device* openDevice) : device (openDevice) {}

HidDeviceLink::~HidDeviceLink()
{
    hid_close (device);
    hid_exit();
}

int HidDeviceLink::read (std::uint8_t* buffer, std::size_t maxLength)
{
    return hid_read (device, buffer, maxLength);
}

int HidDeviceLink::write (const std::uint8_t* data, std::size_t length)
{
    std::array<std::uint8_t, reportSize + 1> report {};

    // The codec never builds a frame longer than one report; refuse rather than cut one.
    if (length == 0 || length > report.size())
        return -1;

    std::memcpy (report.data(), data, length);
    return hid_write (device, report.data(), report.size());
}

std::uint32_t HidDeviceLink::nowMs()
{
    return juce::Time::getMillisecondCounter();
}
