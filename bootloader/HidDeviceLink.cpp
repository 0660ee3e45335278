#include "HidDeviceLink.h"

#include "DeviceText.h"

#include <juce_core/juce_core.h>
#include <hidapi/hidapi.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace
{
    /** hidapi keeps its last error of an enumeration or open in one global, which hid_exit
        frees: the calls that touch it must not overlap, and the wizard enumerates on the
        message thread while an update's thread may open or close a device. */
    std::mutex& libraryLock()
    {
        static std::mutex lock;
        return lock;
    }

    /** One listing from hidapi's entry. The serial number and the product string are the
        device's own words, exactly as it wrote them: cleaned here, once, for every use after. */
    HidDeviceLink::Listing listingOf (const hid_device_info& entry)
    {
        return { entry.path, DeviceText::clean (entry.serial_number), DeviceText::clean (entry.product_string) };
    }

    /** hidapi's words about the last failure on dev (or, for nullptr, of the last open),
        as UTF-8; empty when it has none. Cleaned as well, since they go into the same lines
        and JSON as the device's strings, but not cut to a descriptor's length. */
    std::string libraryError (hid_device* dev)
    {
        constexpr std::size_t longestError = 1024;
        auto text = DeviceText::clean (hid_error (dev), longestError);

        // hidapi answers "Success" when it has nothing to say.
        return text == "Success" ? std::string() : text;
    }

    /** What a failed open of a device that was enumerated means. hidapi's hidraw backend
        leaves the errno of its open(2) of the /dev/hidraw node; an EBUSY there comes from
        the USB bus, not from another program, so it gets the general reason like anything
        else that cannot be told apart. hidapi's Windows backend sets no errno. */
    DeviceOpenFailure failedOpen (int errorNumber)
    {
        using Reason = DeviceOpenFailure::Reason;

       #if defined (_WIN32)
        juce::ignoreUnused (errorNumber);
        return { Reason::otherError, 0, libraryError (nullptr) };
       #else
        switch (errorNumber)
        {
            case EACCES:
            case EPERM:   return { Reason::accessDenied, errorNumber, {} };

            // The node went away between the enumeration and the open: unplugged, or the
            // device left its update mode.
            case ENOENT:
            case ENODEV:
            case ENXIO:   return { Reason::notFound, errorNumber, {} };

            default:      return { Reason::otherError, errorNumber, libraryError (nullptr) };
        }
       #endif
    }
}

std::vector<HidDeviceLink::Listing> HidDeviceLink::list (unsigned short vendorId, unsigned short productId)
{
    std::vector<Listing> found;
    const std::lock_guard<std::mutex> guard (libraryLock());

    if (auto* devices = hid_enumerate (vendorId, productId))
    {
        for (auto* entry = devices; entry != nullptr; entry = entry->next)
            if (entry->vendor_id == vendorId && entry->product_id == productId && entry->path != nullptr)
                found.push_back (listingOf (*entry));

        hid_free_enumeration (devices);
    }

    return found;
}

std::unique_ptr<HidDeviceLink> HidDeviceLink::open (unsigned short vendorId, unsigned short productId,
                                                   const std::string& wantedPath, DeviceOpenFailure& failure)
{
    const std::lock_guard<std::mutex> guard (libraryLock());
    hid_device* opened = nullptr;
    std::unique_ptr<DeviceClaim> claim;
    Listing listing;
    failure = {};

    if (auto* list = hid_enumerate (vendorId, productId))
    {
        // Only one entry is tried: the one at the path asked for, or else the first, since one
        // device in update mode is expected.
        for (auto* entry = list; entry != nullptr; entry = entry->next)
        {
            if (entry->vendor_id == vendorId && entry->product_id == productId
                && (wantedPath.empty() || (entry->path != nullptr && wantedPath == entry->path)))
            {
                if (entry->path != nullptr)
                {
                    listing = listingOf (*entry);

                    // Claimed before it is opened: a copy that finds it claimed never
                    // writes to it.
                    claim = DeviceClaim::acquire (entry->path, failure);

                    if (claim != nullptr)
                    {
                        errno = 0;
                        opened = hid_open_path (entry->path);

                        // Read at once: freeing the list may change errno.
                        if (opened == nullptr)
                            failure = failedOpen (errno);
                    }
                }

                break;
            }
        }

        hid_free_enumeration (list);
    }

    if (opened == nullptr)
    {
        // Found but not opened: the failure names the device it was about.
        failure.devicePath = listing.path;
        failure.serialNumber = listing.serialNumber;
        return nullptr;
    }

    hid_set_nonblocking (opened, 1);
    return std::unique_ptr<HidDeviceLink> (new HidDeviceLink (opened, std::move (claim), std::move (listing)));
}

HidDeviceLink::HidDeviceLink (hid_device* openDevice, std::unique_ptr<DeviceClaim> heldClaim, Listing listing)
    : claim (std::move (heldClaim)), device (openDevice),
      path (std::move (listing.path)), serialNumber (std::move (listing.serialNumber))
{
}

HidDeviceLink::~HidDeviceLink()
{
    hid_close (device);

    const std::lock_guard<std::mutex> guard (libraryLock());
    hid_exit();
    claim.reset();
}

int HidDeviceLink::read (std::uint8_t* buffer, std::size_t maxLength)
{
    return hid_read (device, buffer, maxLength);
}

// hidapi waits on the device itself: poll(2) on the hidraw node on Linux, the overlapped
// read's event on Windows (a read that times out stays pending there and is picked up by the
// next call), so a report that arrives ends the wait at once.
int HidDeviceLink::readTimeout (std::uint8_t* buffer, std::size_t maxLength, int timeoutMs)
{
    return hid_read_timeout (device, buffer, maxLength, timeoutMs);
}

int HidDeviceLink::write (const std::uint8_t* data, std::size_t length)
{
    // The codec never builds a frame longer than one report; refuse rather than cut one.
    if (length == 0 || length > report.size() || writeFailed)
        return -1;

    report.fill (0);
    std::memcpy (report.data(), data, length);
    auto result = hid_write (device, report.data(), report.size());

   #if defined (_WIN32)
    // hidapi 0.13's Windows backend returns -1 without an error of its own when WriteFile
    // completes at once, which Windows may do even on an overlapped handle: the report went
    // out, and the handle's OVERLAPPED is free. Every real failure leaves its words.
    if (result < 0 && libraryError (device).empty())
        result = static_cast<int> (report.size());

    writeFailed = result < 0;
   #endif

    return result;
}

std::string HidDeviceLink::describeLastError()
{
    return libraryError (device);
}

std::uint32_t HidDeviceLink::nowMs()
{
    return juce::Time::getMillisecondCounter();
}
