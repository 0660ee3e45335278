#pragma once

#include "DeviceLink.h"
#include "DeviceOpenFailure.h"

#include <memory>

struct hid_device_;

/** The bootloader device opened through hidapi, with the framework's monotonic
    millisecond counter as the clock.

    Output reports are always sent whole: the report number 0 followed by the frame and
    zero bytes up to the device's 64-byte report size. On Windows hidapi pads short
    reports itself; on Linux the hidraw backend sends exactly what it is given, and the
    kernel drops the leading report number 0 for a device without numbered reports, so
    the padding is done here to make every platform send the same 64 bytes.
*/
class HidDeviceLink final : public DeviceLink
{
public:
    static constexpr std::size_t reportSize = 64;

    /** Finds the first HID device with these IDs and opens it in non-blocking mode.
        Returns nullptr when there is none or it cannot be opened; failure then says which
        (on Windows a failed open always reads as notFound). */
    [[nodiscard]] static std::unique_ptr<HidDeviceLink> openFirst (unsigned short vendorId,
                                                                   unsigned short productId,
                                                                   DeviceOpenFailure& failure);
    ~HidDeviceLink() override;

    int read (std::uint8_t* buffer, std::size_t maxLength) override;
    int write (const std::uint8_t* data, std::size_t length) override;
    std::uint32_t nowMs() override;

private:
    explicit HidDeviceLink (hid_device_* openDevice);

    hid_device_* device;

    HidDeviceLink (const HidDeviceLink&) = delete;
    HidDeviceLink& operator= (const HidDeviceLink&) = delete;
};
