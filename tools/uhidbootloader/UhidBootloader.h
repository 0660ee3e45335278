#pragma once

#include "CompressorUpdateMode.h"
#include "DeviceReport.h"
#include "VirtualBootloader.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

/** What crossed the kernel's HID interface, as opposed to what the model made of it. */
struct UhidTransportStats
{
    bool created = false;
    bool destroyedByUnplug = false;
    std::uint32_t pluggedInAgain = 0;                    ///< devices created again after an unplug
    std::map<std::size_t, std::uint32_t> outputLengths;  ///< output report length -> how often
    std::uint32_t outputsNotReportZero = 0;              ///< first byte was not report number 0
    std::uint32_t outputsNotOutputType = 0;              ///< feature reports and the like
    std::uint32_t inputsSent = 0;
    std::uint32_t inputsFailed = 0;
    std::uint32_t reportRequestsRefused = 0;             ///< GET_REPORT and SET_REPORT
    std::uint32_t starts = 0;
    std::uint32_t stops = 0;
    std::uint32_t opens = 0;                             ///< first opener of the hidraw node
    std::uint32_t closes = 0;                            ///< last closer of the hidraw node
    std::uint32_t unknownEvents = 0;
};

/** Serves one VirtualBootloader as a real kernel HID device through the uhid interface:
    bus USB, the compressor's bootloader IDs (CompressorUpdateMode.h), 64-byte input and output reports, no report IDs.

    The kernel hands each output report over exactly as the host wrote it, report number
    included and without padding, which is what the model takes; its replies go back as
    input reports. When the model's unplug fault strikes, the kernel device is destroyed,
    so the host sees a real disconnect; plugInAgain brings a device back.

    The descriptor is any file that speaks the uhid event protocol: /dev/uhid, or one end of
    a SOCK_SEQPACKET socket pair in tests. It is not owned. Not thread-safe.
*/
class UhidBootloader final
{
public:
    static constexpr std::uint16_t vendorId = CompressorUpdateMode::vendorId;
    static constexpr std::uint16_t productId = CompressorUpdateMode::productId;

    UhidBootloader (int uhidFd, const VirtualBootloaderFaults& faults);

    /** Asks the kernel for the device. Returns false when the request cannot be written. */
    [[nodiscard]] bool create();

    /** Reads and handles one event; call it when the descriptor is readable. Returns false
        when the descriptor cannot be read (the caller then stops serving). */
    [[nodiscard]] bool receive (std::uint32_t nowMs);

    /** Sends every reply the model has ready at nowMs, and destroys the device once the
        model has been unplugged. Returns false when the kernel refuses an input report. */
    [[nodiscard]] bool sendReadyInputs (std::uint32_t nowMs);

    /** True while the model holds replies that are not yet due: the caller should come
        back within a millisecond instead of waiting for the next event. */
    [[nodiscard]] bool hasPendingInputs() const noexcept;

    /** Removes the kernel device, if it exists. */
    void destroy();

    /** After the unplug fault has removed the device: creates it again, as a cable plugged
        back in, with a new model that has the same faults but no unplug, so the host sees a
        new device and can update it. Returns false when the device was not unplugged or the
        request cannot be written. */
    [[nodiscard]] bool plugInAgain();

    [[nodiscard]] const VirtualBootloader& getDevice() const noexcept { return device; }
    [[nodiscard]] const UhidTransportStats& getTransportStats() const noexcept { return transport; }

    /** The model's report (as the hidapi front end writes it) followed by the transport's
        own lines, one "name=value" each. */
    [[nodiscard]] std::string formatReport (const ExpectedImage& expected) const;

private:
    void handleOutput (const std::uint8_t* data, std::size_t length, std::uint8_t reportType, std::uint32_t nowMs);
    [[nodiscard]] bool writeEvent (const void* event, std::size_t length);

    int fd;
    VirtualBootloaderFaults deviceFaults;
    VirtualBootloader device;
    UhidTransportStats transport;
};
