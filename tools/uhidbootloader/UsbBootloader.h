#pragma once

#include "DeviceReport.h"
#include "VirtualBootloader.h"

#include <linux/aio_abi.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

/** What crossed the USB function's endpoints, as opposed to what the model made of it. */
struct UsbTransportStats
{
    bool bound = false;                                  ///< the gadget is on the device controller now
    bool destroyedByUnplug = false;
    std::uint32_t pluggedInAgain = 0;
    std::map<std::size_t, std::uint32_t> outputLengths;  ///< OUT transfer length -> how often
    std::uint32_t outputsFailed = 0;                     ///< OUT reads that ended in an error (unbind, reset)
    std::uint32_t inputsSent = 0;
    std::uint32_t inputsFailed = 0;
    std::uint32_t setupRequests = 0;                     ///< control requests to the interface
    std::uint32_t reportDescriptorRequests = 0;
    std::uint32_t setupStalled = 0;                      ///< requests the bootloader does not know
    std::uint32_t enables = 0;                           ///< configurations set by the host
    std::uint32_t disables = 0;
    std::uint32_t busyRefusals = 0;                      ///< times the OUT endpoint went unread while the model was busy
    std::uint32_t longestRefusalMs = 0;
};

/** Serves one VirtualBootloader as a full-speed USB HID device through FunctionFS: one HID
    interface with 64-byte interrupt IN and OUT endpoints (bInterval 1) and the bootloader's
    report descriptor, in a configfs gadget whose vendor and product the caller has set.

    As a real bootloader does, it reads its OUT endpoint only while the model is not busy:
    while it erases or works through a slow command the host controller keeps retrying and
    the host's write blocks (and fails after the host's own time-out, the report lost).
    A transfer on the OUT endpoint is report number 0, the only output report; the model is
    handed it with that number in front, as hid_write gives it. When the model's unplug
    fault strikes, the gadget leaves the device controller (the host sees a disconnect);
    plugInAgain puts it back with a new model.

    The endpoints are served with kernel AIO and an eventfd, so that one poll on
    getPollDescriptor covers the control endpoint's events and both data endpoints. Not
    thread-safe.
*/
class UsbBootloader final
{
public:
    /** functionFsDir: where the FunctionFS instance is mounted (ep0 is there); gadgetDir: the
        configfs gadget that holds that function, whose UDC file binds it; deviceController:
        the device controller (a name in /sys/class/udc) it binds to, or empty for the first
        by name. Two devices at once each need a controller of their own. */
    UsbBootloader (std::string functionFsDir, std::string gadgetDir, std::string deviceController,
                   const VirtualBootloaderFaults& faults);
    ~UsbBootloader();

    UsbBootloader (const UsbBootloader&) = delete;
    UsbBootloader& operator= (const UsbBootloader&) = delete;

    /** Writes the descriptors, opens the endpoints and binds the gadget to its device
        controller. Returns false with errno set when any step fails; error() says which. */
    [[nodiscard]] bool create();

    [[nodiscard]] const std::string& error() const noexcept { return lastError; }

    /** Readable when the control endpoint has events or a transfer has completed. */
    [[nodiscard]] int getPollDescriptor() const noexcept { return pollFd; }

    /** Handles the control endpoint's events and the completed transfers. Returns false when
        the control endpoint cannot be read. */
    [[nodiscard]] bool receive (std::uint32_t nowMs);

    /** Queues the next reply the model has ready on the IN endpoint, takes the next report
        on the OUT endpoint once the model is not busy, and unbinds the gadget once the model
        has been unplugged. Always true: a transfer that cannot be queued is counted and tried
        again at the next pass. */
    [[nodiscard]] bool sendReadyInputs (std::uint32_t nowMs);

    /** True while something is due without an event: a reply, or the end of a busy spell. */
    [[nodiscard]] bool hasPendingInputs() const noexcept;

    /** Unbinds the gadget, if it is bound. */
    void destroy();

    /** After the unplug fault: binds the gadget again with a new model that has the same
        faults but no unplug. Returns false when the device was not unplugged or cannot be
        bound. */
    [[nodiscard]] bool plugInAgain();

    [[nodiscard]] const VirtualBootloader& getDevice() const noexcept { return device; }
    [[nodiscard]] const UsbTransportStats& getTransportStats() const noexcept { return transport; }

    [[nodiscard]] std::string formatReport (const ExpectedImage& expected) const;

private:
    [[nodiscard]] bool fail (const std::string& what);
    [[nodiscard]] bool writeDescriptors();
    [[nodiscard]] bool bind();
    [[nodiscard]] bool submit (int fd, std::uint16_t opcode, std::uint8_t* buffer, std::size_t length, std::uint64_t tag);
    void reapTransfers (std::uint32_t nowMs);
    [[nodiscard]] bool readControlEvents();
    void answerSetup (const std::uint8_t* request);
    void noteBusy (std::uint32_t nowMs);

    std::string functionFsDir, gadgetDir, udcName, lastError;
    VirtualBootloaderFaults deviceFaults;
    VirtualBootloader device;
    UsbTransportStats transport;

    int ep0 = -1, epIn = -1, epOut = -1, eventFd = -1, pollFd = -1;
    aio_context_t aio = 0;
    bool enabled = false, readQueued = false, writeQueued = false, refusing = false;
    std::uint32_t refusingSinceMs = 0;
    std::uint8_t outBuffer[VirtualBootloader::reportSize] {};
    std::uint8_t inBuffer[VirtualBootloader::reportSize] {};
    std::size_t inLength = 0;
};
