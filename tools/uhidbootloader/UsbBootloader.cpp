/*
 * Presents a VirtualBootloader to a USB host as a HID device, through FunctionFS and a configfs
 * gadget. create describes the function, opens its endpoints, sets up AIO and binds the gadget to
 * a controller. The caller then polls one descriptor and alternates receive, which collects
 * finished transfers and control events, with sendReadyInputs, which queues new transfers. Each
 * direction has one buffer and so at most one transfer in flight, tracked by readQueued and
 * writeQueued. Control events drive enabled, without which nothing is queued.
 */
#include "UsbBootloader.h"

#include "BootloaderReportDescriptor.h"

#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace
{
    constexpr std::uint64_t outTag = 1;
    constexpr std::uint64_t inTag = 2;
    constexpr std::uint8_t hidClassDescriptor = 0x21;
    constexpr std::uint8_t hidReportDescriptor = 0x22;
    constexpr std::uint8_t hidSetIdle = 0x0a;

    void put16 (std::vector<std::uint8_t>& out, std::uint32_t value)
    {
        out.push_back (static_cast<std::uint8_t> (value));
        out.push_back (static_cast<std::uint8_t> (value >> 8));
    }

    void put32 (std::vector<std::uint8_t>& out, std::uint32_t value)
    {
        put16 (out, value & 0xffff);
        put16 (out, value >> 16);
    }

    // Fills in bytes 4 to 7, the length field after the magic, so the blob must be complete and at
    // least 8 bytes long. The 16-byte strings blob gets 0x10, 0, 0, 0.
    void setLength32 (std::vector<std::uint8_t>& blob)
    {
        const auto length = static_cast<std::uint32_t> (blob.size());
        for (int i = 0; i < 4; ++i)
            blob[static_cast<std::size_t> (4 + i)] = static_cast<std::uint8_t> (length >> (8 * i));
    }

    // The leading 9 is the descriptor's own length and must match the bytes pushed: 2 + 2 + 1 + 1
    // + 1 + 2. The last two carry the report descriptor's size, 25, as 0x19, 0x00.
    std::vector<std::uint8_t> hidDescriptor()
    {
        std::vector<std::uint8_t> d { 9, hidClassDescriptor };
        put16 (d, 0x0111);                   // bcdHID
        d.push_back (0);                     // no country
        d.push_back (1);                     // one class descriptor: the report descriptor
        d.push_back (hidReportDescriptor);
        put16 (d, static_cast<std::uint32_t> (bootloaderReportDescriptor.size()));
        return d;
    }

    // The interface, its HID descriptor and the two interrupt endpoints, as one speed's set.
    void putFunctionDescriptors (std::vector<std::uint8_t>& out)
    {
        const std::uint8_t interface[] { USB_DT_INTERFACE_SIZE, USB_DT_INTERFACE, 0, 0, 2, USB_CLASS_HID, 0, 0, 0 };
        out.insert (out.end(), std::begin (interface), std::end (interface));

        const auto hid = hidDescriptor();
        out.insert (out.end(), hid.begin(), hid.end());

        // The addresses come out as 0x81 and 0x02. FunctionFS numbers its endpoint files in the
        // order of these descriptors, so create finds the input endpoint in ep1 and the output
        // endpoint in ep2; the two places must agree.
        for (const std::uint8_t address : { std::uint8_t (1 | USB_DIR_IN), std::uint8_t (2 | USB_DIR_OUT) })
        {
            out.insert (out.end(), { USB_DT_ENDPOINT_SIZE, USB_DT_ENDPOINT, address, USB_ENDPOINT_XFER_INT });
            put16 (out, VirtualBootloader::reportSize);
            out.push_back (1);               // bInterval: every frame
        }
    }

    // By name, not in directory order, so that with two controllers the one taken is known.
    std::string firstDeviceController()
    {
        std::string name;

        if (auto* dir = opendir ("/sys/class/udc"))
        {
            // Names compare as plain text, so udc.10 comes before udc.2. If nothing is found the
            // name stays empty, which create reports as ENODEV.
            while (const auto* entry = readdir (dir))
                if (entry->d_name[0] != '.' && (name.empty() || name > entry->d_name))
                    name = entry->d_name;

            closedir (dir);
        }

        return name;
    }

    bool writeText (const std::string& path, const std::string& text)
    {
        const int fd = ::open (path.c_str(), O_WRONLY | O_CLOEXEC);

        if (fd < 0)
            return false;

        const auto written = ::write (fd, text.data(), text.size());
        // close may change errno, so the value from the write is put back for fail to describe.
        const auto saved = errno;
        ::close (fd);
        errno = saved;
        return written == static_cast<ssize_t> (text.size());
    }

    void closeDescriptor (int& fd)
    {
        if (fd >= 0)
            ::close (fd);

        fd = -1;
    }
}

UsbBootloader::UsbBootloader (std::string functionFs, std::string gadget, std::string deviceController,
                              const VirtualBootloaderFaults& faults)
    : functionFsDir (std::move (functionFs)), gadgetDir (std::move (gadget)), udcName (std::move (deviceController)),
      deviceFaults (faults), device (faults)
{
}

// The order matters: the kernel may use inBuffer and outBuffer while a transfer runs, so unbinding
// and io_destroy come before the object goes.
UsbBootloader::~UsbBootloader()
{
    destroy();

    // Unbinding ended every transfer; io_destroy waits for their completions.
    if (aio != 0)
        syscall (SYS_io_destroy, aio);

    for (auto* fd : { &pollFd, &eventFd, &epOut, &epIn, &ep0 })
        closeDescriptor (*fd);
}

// Call it straight after the failing call: it saves errno before building the text can change it.
bool UsbBootloader::fail (const std::string& what)
{
    const auto saved = errno;
    lastError = what + ": " + std::strerror (saved);
    errno = saved;
    return false;
}

// FunctionFS takes the descriptors first and the strings second, each in a single write, and only
// then offers the endpoint files that create opens next.
bool UsbBootloader::writeDescriptors()
{
    std::vector<std::uint8_t> descriptors;
    put32 (descriptors, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    // Replaced by setLength32 once the blob is finished: 20 header bytes and two sets of 32 give
    // 84.
    put32 (descriptors, 0);
    put32 (descriptors, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    // Counts the interface, the HID descriptor and two endpoints, and must change together with
    // putFunctionDescriptors.
    put32 (descriptors, 4);   // descriptors in the full-speed set
    put32 (descriptors, 4);   // and in the high-speed one, the same
    putFunctionDescriptors (descriptors);
    putFunctionDescriptors (descriptors);
    setLength32 (descriptors);

    std::vector<std::uint8_t> strings;
    put32 (strings, FUNCTIONFS_STRINGS_MAGIC);
    put32 (strings, 0);
    put32 (strings, 0);       // no strings
    put32 (strings, 0);       // in no language
    setLength32 (strings);

    for (const auto* blob : { &descriptors, &strings })
        if (::write (ep0, blob->data(), blob->size()) != static_cast<ssize_t> (blob->size()))
            return fail ("FunctionFS refused the descriptors");

    return true;
}

// Binding comes last because it shows the device to the host, and by then all that answers the
// host must be in place. A failure leaves the descriptors opened so far to the destructor.
bool UsbBootloader::create()
{
    ep0 = ::open ((functionFsDir + "/ep0").c_str(), O_RDWR | O_CLOEXEC);

    if (ep0 < 0)
        return fail ("cannot open " + functionFsDir + "/ep0");

    if (! writeDescriptors())
        return false;

    // Non-blocking: a transfer queued while the function is disabled fails at once instead
    // of waiting for the host; the control endpoint is read when poll says so.
    epIn = ::open ((functionFsDir + "/ep1").c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    epOut = ::open ((functionFsDir + "/ep2").c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);

    if (epIn < 0 || epOut < 0)
        return fail ("cannot open the endpoints in " + functionFsDir);

    // receive reads ep0 even when only a finished transfer woke the caller; a blocking read would
    // then hang until the next control event.
    if (fcntl (ep0, F_SETFL, fcntl (ep0, F_GETFL) | O_NONBLOCK) != 0)
        return fail ("cannot make ep0 non-blocking");

    eventFd = eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    pollFd = epoll_create1 (EPOLL_CLOEXEC);

    if (eventFd < 0 || pollFd < 0 || syscall (SYS_io_setup, 4, &aio) != 0)
        return fail ("cannot set up AIO");

    // Makes pollFd readable when either a control event or a finished transfer is waiting, so the
    // caller can poll a single descriptor.
    for (const int fd : { ep0, eventFd })
    {
        epoll_event watch {};
        watch.events = EPOLLIN;
        watch.data.fd = fd;

        if (epoll_ctl (pollFd, EPOLL_CTL_ADD, fd, &watch) != 0)
            return fail ("cannot watch the endpoints");
    }

    if (udcName.empty())
        udcName = firstDeviceController();

    if (udcName.empty())
    {
        errno = ENODEV;
        return fail ("no USB device controller in /sys/class/udc");
    }

    return bind();
}

// Leaves enabled alone: the device is only attached here, and transfers wait for
// FUNCTIONFS_ENABLE, which comes once the host has configured it.
bool UsbBootloader::bind()
{
    if (! writeText (gadgetDir + "/UDC", udcName + "\n"))
        return fail ("cannot bind " + gadgetDir + " to " + udcName);

    transport.bound = true;
    return true;
}

// Clears enabled at once instead of waiting for the kernel's event, so nothing more is queued.
// readQueued and writeQueued stay set until reapTransfers collects the ended transfers.
void UsbBootloader::destroy()
{
    if (! transport.bound)
        return;

    // An empty name unbinds: the pull-up goes and the host sees the device leave.
    (void) writeText (gadgetDir + "/UDC", "\n");
    transport.bound = false;
    enabled = false;
}

// A second call returns false because the device is bound again. If bind fails, bound stays false
// and the call can be repeated.
bool UsbBootloader::plugInAgain()
{
    if (! transport.destroyedByUnplug || transport.bound)
        return false;

    auto faults = deviceFaults;
    faults.unplugAfter = 0;
    device = VirtualBootloader (faults);
    // Otherwise the next noteBusy would count the time spent unplugged as part of the old device's
    // refusal.
    refusing = false;

    if (! bind())
        return false;

    ++transport.pluggedInAgain;
    return true;
}

// The kernel copies the request but uses the buffer until the transfer completes, so the buffer
// must outlive this call and stay untouched. The tag comes back with the completion and tells
// reapTransfers the direction.
bool UsbBootloader::submit (int fd, std::uint16_t opcode, std::uint8_t* buffer, std::size_t length, std::uint64_t tag)
{
    iocb request {};
    request.aio_data = tag;
    request.aio_lio_opcode = opcode;
    request.aio_fildes = static_cast<std::uint32_t> (fd);
    request.aio_buf = reinterpret_cast<std::uint64_t> (buffer);
    request.aio_nbytes = length;
    request.aio_flags = IOCB_FLAG_RESFD;
    request.aio_resfd = static_cast<std::uint32_t> (eventFd);

    iocb* requests[] { &request };
    return syscall (SYS_io_submit, aio, 1, requests) == 1;
}

void UsbBootloader::reapTransfers (std::uint32_t nowMs)
{
    // Resets the counter before collecting: a transfer that completes in between raises it again
    // and wakes the next poll, whereas resetting afterwards could lose that wake-up.
    std::uint64_t completions = 0;
    (void) ::read (eventFd, &completions, sizeof (completions));

    io_event events[4] {};
    timespec noWait {};
    long count = 0;

    while ((count = syscall (SYS_io_getevents, aio, 0, 4, events, &noWait)) > 0)
    {
        for (long i = 0; i < count; ++i)
        {
            const auto result = events[i].res;

            if (events[i].data == outTag)
            {
                // Cleared even when the transfer failed, so that sendReadyInputs can queue the
                // next read.
                readQueued = false;

                if (result <= 0)
                {
                    ++transport.outputsFailed;
                    continue;
                }

                const auto length = static_cast<std::size_t> (result);
                ++transport.outputLengths[length];

                // The only output report has number 0, which USB does not carry.
                std::uint8_t report[VirtualBootloader::maxWriteLength] {};
                // report[0] stays 0 as the report number, so a 64-byte transfer reaches the model
                // as 65 bytes.
                std::copy (outBuffer, outBuffer + std::min (length, VirtualBootloader::reportSize), report + 1);
                (void) device.write (report, std::min (length, VirtualBootloader::reportSize) + 1, nowMs);
            }
            else if (events[i].data == inTag)
            {
                writeQueued = false;

                if (result == static_cast<std::int64_t> (inLength))
                    ++transport.inputsSent;
                else
                    ++transport.inputsFailed;
            }
        }
    }
}

bool UsbBootloader::readControlEvents()
{
    usb_functionfs_event events[4] {};
    const auto received = ::read (ep0, events, sizeof (events));

    if (received < 0)
        return errno == EAGAIN || errno == EINTR;

    // The kernel returns whole events: 24 bytes are two of 12. Events that do not fit stay queued
    // and keep ep0 readable.
    for (std::size_t i = 0; i < static_cast<std::size_t> (received) / sizeof (events[0]); ++i)
    {
        switch (events[i].type)
        {
            case FUNCTIONFS_ENABLE:  enabled = true;  ++transport.enables;  break;
            case FUNCTIONFS_DISABLE: enabled = false; ++transport.disables; break;
            case FUNCTIONFS_UNBIND:  enabled = false; break;
            case FUNCTIONFS_SETUP:   answerSetup (reinterpret_cast<const std::uint8_t*> (&events[i].u.setup)); break;
            default: break;
        }
    }

    return true;
}

// The host's HID driver asks for the report descriptor and sets the idle rate; it may ask
// for reports, which the bootloader does not give on the control endpoint.
void UsbBootloader::answerSetup (const std::uint8_t* request)
{
    ++transport.setupRequests;
    const auto requestType = request[0];
    const auto code = request[1];
    const auto descriptorType = request[3];
    // The length the host asks for, low byte first. It caps the reply: a request for 9 of the 25
    // report descriptor bytes gets 9.
    const auto wanted = static_cast<std::size_t> (request[6] | (request[7] << 8));
    const bool toHost = (requestType & USB_DIR_IN) != 0;

    if (requestType == (USB_DIR_IN | USB_RECIP_INTERFACE) && code == USB_REQ_GET_DESCRIPTOR
        && (descriptorType == hidReportDescriptor || descriptorType == hidClassDescriptor))
    {
        std::vector<std::uint8_t> reply;

        if (descriptorType == hidReportDescriptor)
        {
            ++transport.reportDescriptorRequests;
            reply.assign (bootloaderReportDescriptor.begin(), bootloaderReportDescriptor.end());
        }
        else
        {
            reply = hidDescriptor();
        }

        (void) ::write (ep0, reply.data(), std::min (wanted, reply.size()));
        return;
    }

    if (requestType == (USB_TYPE_CLASS | USB_RECIP_INTERFACE) && code == hidSetIdle)
    {
        (void) ::read (ep0, nullptr, 0);   // the status stage: accepted
        return;
    }

    // A transfer against the request's direction stalls it.
    ++transport.setupStalled;
    std::uint8_t none = 0;

    // GET_REPORT, request type 0xa1, has the direction bit set and so is met with a read;
    // SET_REPORT, 0x21, with a write.
    if (toHost)
        (void) ::read (ep0, &none, 0);
    else
        (void) ::write (ep0, &none, 0);
}

bool UsbBootloader::receive (std::uint32_t nowMs)
{
    reapTransfers (nowMs);
    return readControlEvents();
}

// Tracks the changes between busy and ready. Busy first seen at 1000 ms and gone at 1250 ms makes
// one refusal of 250 ms. One still running is not yet in longestRefusalMs.
void UsbBootloader::noteBusy (std::uint32_t nowMs)
{
    const bool busy = device.busyAt (nowMs);

    if (busy && ! refusing)
    {
        refusing = true;
        refusingSinceMs = nowMs;
        ++transport.busyRefusals;
    }
    else if (! busy && refusing)
    {
        refusing = false;
        transport.longestRefusalMs = std::max (transport.longestRefusalMs, nowMs - refusingSinceMs);
    }
}

bool UsbBootloader::sendReadyInputs (std::uint32_t nowMs)
{
    if (device.isUnplugged())
    {
        // destroyedByUnplug is set here and not in destroy, so plugInAgain refuses after an
        // ordinary removal.
        if (transport.bound)
        {
            destroy();
            transport.destroyedByUnplug = true;
        }

        return true;
    }

    if (! enabled)
        return true;

    // The kernel reads inBuffer while a transfer is in flight, so the model's next reply waits
    // until reapTransfers clears the flag.
    if (! writeQueued)
    {
        const auto length = device.read (inBuffer, sizeof (inBuffer), nowMs);

        if (length > 0)
        {
            inLength = static_cast<std::size_t> (length);
            writeQueued = submit (epIn, IOCB_CMD_PWRITE, inBuffer, inLength, inTag);

            if (! writeQueued)
                ++transport.inputsFailed;
        }
    }

    // Must run before the check below, because it updates refusing. With no read queued the
    // controller answers the host's output with NAK, so the host has to wait until the model is
    // ready.
    noteBusy (nowMs);

    if (! readQueued && ! refusing)
    {
        readQueued = submit (epOut, IOCB_CMD_PREAD, outBuffer, sizeof (outBuffer), outTag);

        // Refused when the function was disabled a moment ago and its event is still on its
        // way: tried again at the next pass.
        if (! readQueued)
            ++transport.outputsFailed;
    }

    return true;
}

// Also true while a read is still to be queued: neither the end of a busy period nor a refused
// submission raises an event, so the caller must come back by itself.
bool UsbBootloader::hasPendingInputs() const noexcept
{
    return device.getPendingReads() > 0 || (enabled && ! readQueued);
}

std::string UsbBootloader::formatReport (const ExpectedImage& expected) const
{
    std::ostringstream out;
    // A USB device never sees the host open or close its node.
    out << formatDeviceReport (device, true, {}, expected);

    out << "transport=usb\n"
        << "outputLengths=";

    const char* separator = "";
    // Ascending by length: one report of 8 bytes and three of 64 give 8x1,64x3.
    for (const auto& [length, count] : transport.outputLengths)
    {
        out << separator << length << 'x' << count;
        separator = ",";
    }

    const auto longest = transport.outputLengths.empty() ? std::size_t { 0 } : transport.outputLengths.rbegin()->first;
    const auto stillRefusing = refusing ? 1 : 0;

    out << '\n'
        << "longestOutput=" << longest << '\n'
        << "outputsFailed=" << transport.outputsFailed << '\n'
        << "inputsSent=" << transport.inputsSent << '\n'
        << "inputsFailed=" << transport.inputsFailed << '\n'
        << "setupRequests=" << transport.setupRequests << '\n'
        << "reportDescriptorRequests=" << transport.reportDescriptorRequests << '\n'
        << "setupStalled=" << transport.setupStalled << '\n'
        << "configurationsEnabled=" << transport.enables << '\n'
        << "configurationsDisabled=" << transport.disables << '\n'
        << "busyRefusals=" << transport.busyRefusals << '\n'
        << "longestRefusalMs=" << transport.longestRefusalMs << '\n'
        << "refusingNow=" << stillRefusing << '\n'
        << "destroyedByUnplug=" << (transport.destroyedByUnplug ? 1 : 0) << '\n'
        << "pluggedInAgain=" << transport.pluggedInAgain << '\n';

    return out.str();
}
