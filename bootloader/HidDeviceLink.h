#pragma once

#include "DeviceClaim.h"
#include "DeviceLink.h"
#include "DeviceOpenFailure.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

struct hid_device_;

/** The bootloader device opened through hidapi, with the framework's monotonic
    millisecond counter as the clock.

    Output reports are always sent whole: the report number 0 followed by the frame and
    zero bytes up to the device's 64-byte report size. On Windows hidapi pads short
    reports itself; on Linux the hidraw backend sends exactly what it is given, and the
    kernel drops the leading report number 0 for a device without numbered reports, so
    the padding is done here to make every platform send the same 64 bytes.

    The device is claimed (DeviceClaim) before it is opened and until it is closed.
*/
class HidDeviceLink final : public DeviceLink
{
public:
    static constexpr std::size_t reportSize = 64;

    /** One attached bootloader, as the HID layer lists it. The strings are empty where the
        device has none. */
    struct Listing
    {
        std::string path;
        std::string serialNumber;
        std::string productName;
    };

    /** Every attached HID device with these IDs, in the HID layer's order (open with an
        empty path opens the first). Opens nothing. */
    [[nodiscard]] static std::vector<Listing> list (unsigned short vendorId, unsigned short productId);

    /** Finds the HID device with these IDs at path (the first one listed, for an empty
        path), claims it and opens it in non-blocking mode. Returns nullptr when there is
        none, another holder has claimed it or it cannot be opened; failure then says which. */
    [[nodiscard]] static std::unique_ptr<HidDeviceLink> open (unsigned short vendorId,
                                                              unsigned short productId,
                                                              const std::string& path,
                                                              DeviceOpenFailure& failure);

    /** The path of the device opened. */
    [[nodiscard]] const std::string& getPath() const noexcept           { return path; }

    /** Its serial number as the HID layer listed it; empty when it has none. */
    [[nodiscard]] const std::string& getSerialNumber() const noexcept   { return serialNumber; }
    ~HidDeviceLink() override;

    int read (std::uint8_t* buffer, std::size_t maxLength) override;
    int readTimeout (std::uint8_t* buffer, std::size_t maxLength, int timeoutMs) override;
    int write (const std::uint8_t* data, std::size_t length) override;
    std::string describeLastError() override;
    std::uint32_t nowMs() override;

private:
    HidDeviceLink (hid_device_* openDevice, std::unique_ptr<DeviceClaim> heldClaim, Listing listing);

    std::unique_ptr<DeviceClaim> claim;   // released after the device is closed
    hid_device_* device;
    std::string path, serialNumber;

    // hidapi's Windows backend writes a whole report straight from the caller's buffer with
    // an overlapped write, and returns after a second without cancelling it. So the buffer
    // lives as long as the handle, and after a failed write nothing more is written on the
    // handle, whose one OVERLAPPED may still be in use.
    std::array<std::uint8_t, reportSize + 1> report {};
    bool writeFailed = false;

    HidDeviceLink (const HidDeviceLink&) = delete;
    HidDeviceLink& operator= (const HidDeviceLink&) = delete;
};
