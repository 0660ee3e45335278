/*
 * Carries traffic between a uhid descriptor and the bootloader model. After create() has
 * succeeded, the owner calls receive() for incoming events and sendReadyInputs() to move the
 * model's replies back to the host. An output report goes from receive() through handleOutput()
 * into the model, and a reply leaves only when sendReadyInputs() reads it for the time it is
 * given. The created flag links create(), destroy() and plugInAgain(), and the counters gathered
 * on the way end up in formatReport().
 */
#include "UhidBootloader.h"

#include "BootloaderReportDescriptor.h"

#include <linux/input.h>
#include <linux/uhid.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <unistd.h>

namespace
{
    // Copies at most capacity - 1 characters and never touches the last byte, so the target must
    // be zeroed beforehand for a long text to end in a null. create() ensures this with its
    // value-initialised event.
    void copyName (std::uint8_t* target, std::size_t capacity, const char* text)
    {
        std::strncpy (reinterpret_cast<char*> (target), text, capacity - 1);
    }
}

// The faults are kept beside the model because plugInAgain() needs them to build the next one.
UhidBootloader::UhidBootloader (int uhidFd, const VirtualBootloaderFaults& faults)
    : fd (uhidFd), deviceFaults (faults), device (faults)
{
}

bool UhidBootloader::writeEvent (const void* event, std::size_t length)
{
    // Only an interrupted write is tried again, and the limit of 100 attempts keeps a steady
    // stream of signals from holding the caller here. A short write counts as a failure, since the
    // rest of an event sent separately would be read as an event of its own.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto written = ::write (fd, event, length);

        if (written == static_cast<ssize_t> (length))
            return true;

        if (written >= 0 || errno != EINTR)
            return false;
    }

    return false;
}

bool UhidBootloader::create()
{
    uhid_event event {};
    event.type = UHID_CREATE2;

    auto& request = event.u.create2;
    copyName (request.name, sizeof (request.name), "Corvella virtual bootloader");
    copyName (request.phys, sizeof (request.phys), "uhid-bootloader");
    request.rd_size = static_cast<std::uint16_t> (bootloaderReportDescriptor.size());
    request.bus = BUS_USB;
    request.vendor = vendorId;
    request.product = productId;
    request.version = 0x0100;
    std::copy (bootloaderReportDescriptor.begin(), bootloaderReportDescriptor.end(), request.rd_data);

    transport.created = writeEvent (&event, sizeof (event));
    return transport.created;
}

void UhidBootloader::destroy()
{
    // Makes a second call do nothing, so the kernel gets one destroy request for each device
    // created.
    if (! transport.created)
        return;

    uhid_event event {};
    event.type = UHID_DESTROY;

    // The device is gone for the host even when the kernel refuses the request: the
    // descriptor is then broken, and closing it removes the device too.
    (void) writeEvent (&event, sizeof (event));
    transport.created = false;
}

bool UhidBootloader::plugInAgain()
{
    // destroyedByUnplug stays set after the device has come back, so the created flag is what
    // turns down a second call.
    if (! transport.destroyedByUnplug || transport.created)
        return false;

    // The device that comes back is another device to the kernel and the host; its flash
    // starts empty, which the host's erase would make it anyway.
    auto faults = deviceFaults;
    // Only the local copy changes; deviceFaults keeps the faults as they were given.
    faults.unplugAfter = 0;
    device = VirtualBootloader (faults);

    // On failure created stays false, so the caller may try again, and the count below covers only
    // devices that did come back.
    if (! create())
        return false;

    ++transport.pluggedInAgain;
    return true;
}

bool UhidBootloader::receive (std::uint32_t nowMs)
{
    uhid_event event {};
    const auto received = ::read (fd, &event, sizeof (event));

    // An interrupted read, or one with nothing to fetch yet, is no reason to stop serving.
    if (received < 0)
        return errno == EINTR || errno == EAGAIN;

    // Without a whole type field there is nothing to dispatch on. A read of 0 bytes, as when the
    // other end of a socket pair is closed, ends here too.
    if (received < static_cast<ssize_t> (sizeof (event.type)))
        return false;

    switch (event.type)
    {
        case UHID_START: ++transport.starts; break;
        case UHID_STOP:  ++transport.stops;  break;
        case UHID_OPEN:  ++transport.opens;  break;
        case UHID_CLOSE: ++transport.closes; break;

        case UHID_OUTPUT:
        {
            const auto& output = event.u.output;
            // The size comes from the event, so it is limited to what the data array holds before
            // anything reads that far.
            handleOutput (output.data, std::min<std::size_t> (output.size, UHID_DATA_MAX), output.rtype, nowMs);
            break;
        }

        case UHID_GET_REPORT:
        {
            // The bootloader has no feature reports. Answering at once keeps a host that asks
            // from waiting for the kernel's time-out.
            ++transport.reportRequestsRefused;
            uhid_event reply {};
            reply.type = UHID_GET_REPORT_REPLY;
            // The reply repeats the request's id, by which the kernel matches the two.
            reply.u.get_report_reply.id = event.u.get_report.id;
            reply.u.get_report_reply.err = EIO;
            return writeEvent (&reply, sizeof (reply));
        }

        case UHID_SET_REPORT:
        {
            ++transport.reportRequestsRefused;
            uhid_event reply {};
            reply.type = UHID_SET_REPORT_REPLY;
            reply.u.set_report_reply.id = event.u.set_report.id;
            reply.u.set_report_reply.err = EIO;
            return writeEvent (&reply, sizeof (reply));
        }

        default: ++transport.unknownEvents; break;
    }

    return true;
}

void UhidBootloader::handleOutput (const std::uint8_t* data, std::size_t length,
                                   std::uint8_t reportType, std::uint32_t nowMs)
{
    // Counted before the type check, so the lengths include reports that are turned away below.
    ++transport.outputLengths[length];

    if (reportType != UHID_OUTPUT_REPORT)
    {
        ++transport.outputsNotOutputType;
        return;
    }

    // This only counts; the report still goes to the model. An empty report has no first byte to
    // look at and is not counted here.
    if (length > 0 && data[0] != 0)
        ++transport.outputsNotReportZero;

    // The model checks the report number and the length itself and counts what it refuses;
    // the result for the host is decided by the kernel, which has already accepted the write.
    (void) device.write (data, length, nowMs);
}

bool UhidBootloader::hasPendingInputs() const noexcept
{
    return device.getPendingReads() > 0;
}

bool UhidBootloader::sendReadyInputs (std::uint32_t nowMs)
{
    // Once the model is unplugged no more replies are sent. Later calls find created already false
    // and return true without destroying anything again.
    if (device.isUnplugged())
    {
        if (transport.created)
        {
            destroy();
            transport.destroyedByUnplug = true;
        }

        return true;
    }

    // Bounded by the model's queue: it holds at most maxPendingReads pieces.
    for (std::size_t n = 0; n <= VirtualBootloader::maxPendingReads; ++n)
    {
        uhid_event event {};
        event.type = UHID_INPUT2;

        const auto length = device.read (event.u.input2.data, VirtualBootloader::reportSize, nowMs);

        // Nothing more is due at nowMs, which is the normal way out of the loop.
        if (length <= 0)
            return true;

        event.u.input2.size = static_cast<std::uint16_t> (length);

        // A reply with no kernel device to carry it counts as failed, just like a refused write,
        // and ends the round.
        if (! transport.created || ! writeEvent (&event, sizeof (event)))
        {
            ++transport.inputsFailed;
            return false;
        }

        ++transport.inputsSent;
    }

    return true;
}

std::string UhidBootloader::formatReport (const ExpectedImage& expected) const
{
    DeviceHandleCounts handles;
    handles.opens = transport.opens;
    handles.closes = transport.closes;
    // Both counts are converted before subtracting, so a close without an open gives -1 instead of
    // a huge unsigned number.
    handles.open = static_cast<int> (transport.opens) - static_cast<int> (transport.closes);
    // The kernel reports only the first open and the last close of the hidraw node.
    handles.mostOpenAtOnce = transport.opens > 0 ? 1 : 0;

    std::ostringstream out;
    out << formatDeviceReport (device, true, handles, expected);

    out << "transport=uhid\n"
        << "outputLengths=";

    // The separator is empty for the first entry only. One report of 8 bytes and three of 65 give
    // "8x1,65x3".
    const char* separator = "";
    for (const auto& [length, count] : transport.outputLengths)
    {
        out << separator << length << 'x' << count;
        separator = ",";
    }

    // The map is sorted by length, so its last key is the longest; an empty map has no last entry
    // and gives 0.
    const auto longest = transport.outputLengths.empty() ? std::size_t { 0 } : transport.outputLengths.rbegin()->first;

    out << '\n'
        << "longestOutput=" << longest << '\n'
        << "outputsLongerThanReport=" << (longest > VirtualBootloader::maxWriteLength ? 1 : 0) << '\n'
        << "outputsNotReportZero=" << transport.outputsNotReportZero << '\n'
        << "outputsNotOutputType=" << transport.outputsNotOutputType << '\n'
        << "inputsSent=" << transport.inputsSent << '\n'
        << "inputsFailed=" << transport.inputsFailed << '\n'
        << "reportRequestsRefused=" << transport.reportRequestsRefused << '\n'
        << "kernelStarts=" << transport.starts << '\n'
        << "kernelStops=" << transport.stops << '\n'
        << "destroyedByUnplug=" << (transport.destroyedByUnplug ? 1 : 0) << '\n'
        << "pluggedInAgain=" << transport.pluggedInAgain << '\n'
        << "unknownEvents=" << transport.unknownEvents << '\n';

    return out.str();
}
