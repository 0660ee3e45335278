// The hidapi C API over the one virtual bootloader of the process. Built as
// libhidapi_virtual.so: preloaded under the unchanged program, or linked into tests.

#include "VirtualHid.h"

#include "DeviceReport.h"
#include "DeviceSettings.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

struct hid_device_
{
    bool nonBlocking = false;
    const wchar_t* lastError = L"Success";
    hid_device_info info {};
    std::string path;
    std::wstring manufacturer, product, serial;
    std::uint32_t plugging = 0;   // the plugging-in of the device it was opened on
};

namespace
{
    constexpr unsigned short vendorId = 0x04D8;
    constexpr unsigned short productId = 0xF045;
    // The program claims a device by locking its path (a hidraw node on Linux), so the
    // path must be a file every process can open and lock, and one of its own: each process
    // has its own virtual device. On Windows the claim is a named mutex, and any name does.
   #if defined (_WIN32)
    constexpr const char* devicePath = "virtual:04d8:f045";
   #else
    constexpr const char* devicePath = "/proc/self/stat";
   #endif
    constexpr const wchar_t* manufacturerName = L"Corvella";
    constexpr const wchar_t* productName = L"Virtual bootloader";
    constexpr const wchar_t* serialNumber = L"0001";

    // A blocking read on a device that never answers would hang a test for ever.
    constexpr int maxBlockingReadMs = 10000;

    constexpr const wchar_t* noError = L"Success";
    constexpr const wchar_t* notFound = L"No virtual bootloader with the requested VID/PID";
    constexpr const wchar_t* badHandle = L"Not an open virtual bootloader handle";
    constexpr const wchar_t* unpluggedError = L"The virtual bootloader is unplugged";
    constexpr const wchar_t* refusedError = L"The virtual bootloader refused the write";
    constexpr const wchar_t* writesFailError = L"Writes refused (VBOOT_WRITES_FAIL)";
    constexpr const wchar_t* notSupported = L"Not supported by the virtual bootloader";
    constexpr const wchar_t* openRefused = L"Failed to open the virtual bootloader (VBOOT_OPEN_ERRNO)";

    std::uint32_t nowMs() noexcept
    {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        return static_cast<std::uint32_t> (std::chrono::duration_cast<std::chrono::milliseconds> (now).count());
    }

    class VirtualHidState final
    {
    public:
        VirtualHidState()
        {
            if (! readVirtualDeviceSettings ([] (const char* name) { return std::getenv (name); }, settings, settingsError))
            {
                // A demo with a mistyped setting must not look like a healthy run.
                std::fprintf (stderr, "libhidapi_virtual: %s; the virtual bootloader is absent\n", settingsError.c_str());
                settings.present = false;
            }

            device = std::make_unique<VirtualBootloader> (settings.faults);
        }

        hid_device* findHandle (hid_device* dev) const
        {
            return handles.count (dev) != 0 ? dev : nullptr;
        }

        /** findHandle for a call on a handle: an unknown one is also noted as the last error. */
        hid_device* handleOrError (hid_device* dev)
        {
            auto* handle = findHandle (dev);

            if (handle == nullptr)
                globalError = badHandle;

            return handle;
        }

        hid_device* openHandle()
        {
            auto handle = std::make_unique<hid_device_>();
            handle->path = devicePath;
            handle->plugging = plugging;
            handle->manufacturer = manufacturerName;
            handle->product = productName;
            handle->serial = serialNumber;
            fillInfo (handle->info, handle->path.data(), handle->manufacturer.data(), handle->product.data(),
                      handle->serial.data());

            auto* raw = handle.get();
            handles.emplace (raw, std::move (handle));

            const auto nowOpen = open.load() + 1;
            open.store (nowOpen);
            mostOpen.store (std::max (mostOpen.load(), nowOpen));
            opens.store (opens.load() + 1);
            globalError = noError;
            return raw;
        }

        /** The errno an open of the device fails with (counted as refused), or 0: it opens. */
        int refuseOpen()
        {
            if (settings.openErrno == 0)
                return 0;

            refusedOpens.store (refusedOpens.load() + 1);
            globalError = openRefused;
            return settings.openErrno;
        }

        void closeHandle (hid_device* dev)
        {
            if (handles.erase (dev) == 0)
                return;

            open.store (open.load() - 1);
            closes.store (closes.load() + 1);
        }

        bool matches (unsigned short vid, unsigned short pid) const noexcept
        {
            return settings.present && (vid == 0 || vid == vendorId) && (pid == 0 || pid == productId);
        }

        static void fillInfo (hid_device_info& info, char* path, wchar_t* manufacturer, wchar_t* product, wchar_t* serial)
        {
            info = {};
            info.path = path;
            info.vendor_id = vendorId;
            info.product_id = productId;
            info.serial_number = serial;
            info.release_number = 0x0100;
            info.manufacturer_string = manufacturer;
            info.product_string = product;
            info.usage_page = 0xFF00;
            info.usage = 0x0001;
            info.interface_number = 0;
            info.next = nullptr;
            info.bus_type = HID_API_BUS_USB;
        }

        std::string report()
        {
            if (! expectedLoaded)
            {
                expected = loadExpectedImage (settings.expectedHexPath);
                expectedLoaded = true;
            }

            DeviceHandleCounts counts;
            counts.open = open.load();
            counts.mostOpenAtOnce = mostOpen.load();
            counts.opens = opens.load();
            counts.closes = closes.load();

            auto text = formatDeviceReport (*device, settings.present, counts, expected);

            text += "openErrno=" + std::to_string (settings.openErrno) + "\n";
            text += "refusedOpens=" + std::to_string (refusedOpens.load()) + "\n";
            text += "writeCalls=" + std::to_string (writeCalls) + "\n";

            if (! settingsError.empty())
                text += "settingsError=" + settingsError + "\n";

            return text;
        }

        void writeConfiguredReport()
        {
            if (! settings.reportPath.empty() && ! writeReportFile (settings.reportPath, report()))
                std::fprintf (stderr, "libhidapi_virtual: cannot write %s\n", settings.reportPath.c_str());
        }

        /** Whether the handle reaches the device: not after it was unplugged and plugged in
            again, which makes a new device node. */
        bool reachesDevice (const hid_device_& handle) const noexcept
        {
            return handle.plugging == plugging;
        }

        std::mutex lock;
        VirtualDeviceSettings settings;
        std::uint32_t plugging = 0;
        std::uint32_t writeCalls = 0;   // hid_write calls since the last reset
        std::string settingsError;
        std::unique_ptr<VirtualBootloader> device;
        std::map<hid_device*, std::unique_ptr<hid_device_>> handles;
        const wchar_t* globalError = noError;
        ExpectedImage expected;
        bool expectedLoaded = false;

        // Changed under the lock, read without it.
        std::atomic<int> open { 0 };
        std::atomic<int> mostOpen { 0 };
        std::atomic<std::uint32_t> opens { 0 };
        std::atomic<std::uint32_t> closes { 0 };
        std::atomic<std::uint32_t> refusedOpens { 0 };
        std::atomic<int> enumerations { 0 };
    };

    // Never destroyed: the program's threads may still call in while the process exits, and
    // the report at exit needs the device after ordinary static objects are gone.
    std::atomic<bool> stateCreated { false };

    VirtualHidState& state()
    {
        static auto* const instance = []
        {
            auto* created = new VirtualHidState();
            stateCreated = true;
            return created;
        }();

        return *instance;
    }

    wchar_t* copyWide (const wchar_t* text)
    {
        const auto length = std::wcslen (text) + 1;
        auto* copy = static_cast<wchar_t*> (std::calloc (length, sizeof (wchar_t)));

        if (copy != nullptr)
            std::wmemcpy (copy, text, length);

        return copy;
    }

    int copyString (hid_device* dev, const std::wstring hid_device_::*field, wchar_t* out, size_t maxLength)
    {
        auto& s = state();
        const std::lock_guard<std::mutex> guard (s.lock);
        auto* handle = s.handleOrError (dev);

        if (handle == nullptr)
            return -1;

        if (out == nullptr || maxLength == 0)
            return -1;

        std::wcsncpy (out, (handle->*field).c_str(), maxLength - 1);
        out[maxLength - 1] = L'\0';
        return 0;
    }

    int notSupportedOn (hid_device* dev)
    {
        auto& s = state();
        const std::lock_guard<std::mutex> guard (s.lock);

        if (auto* handle = s.handleOrError (dev))
            handle->lastError = notSupported;

        return -1;
    }

    // At process exit, in case the program never closed its handle. A process that never
    // used the device leaves an earlier report alone.
    __attribute__ ((destructor)) void writeReportAtExit()
    {
        if (! stateCreated)
            return;

        auto& s = state();
        const std::lock_guard<std::mutex> guard (s.lock);
        s.writeConfiguredReport();
    }
}

namespace VirtualHid
{
void reset (const VirtualBootloaderFaults& faults, bool present)
{
    auto& s = state();
    const std::lock_guard<std::mutex> guard (s.lock);
    s.settings.faults = faults;
    s.settings.present = present;
    s.settings.openErrno = 0;
    s.settings.writesFail = false;
    s.settings.blockWriteNth = 0;
    s.settings.blockWriteMs = 0;
    s.writeCalls = 0;
    s.device = std::make_unique<VirtualBootloader> (faults);
    s.mostOpen.store (s.open.load());
    s.opens.store (0);
    s.closes.store (0);
    s.refusedOpens.store (0);
}

void setOpenError (int errorNumber)
{
    auto& s = state();
    const std::lock_guard<std::mutex> guard (s.lock);
    s.settings.openErrno = errorNumber;
}

void setPresent (bool present)
{
    auto& s = state();
    const std::lock_guard<std::mutex> guard (s.lock);
    s.settings.present = present;
}

void unplug()
{
    auto& s = state();
    const std::lock_guard<std::mutex> guard (s.lock);
    s.device->unplug();
}

void replug (const VirtualBootloaderFaults& faults)
{
    auto& s = state();
    const std::lock_guard<std::mutex> guard (s.lock);
    ++s.plugging;
    s.settings.faults = faults;
    s.settings.present = true;
    s.device = std::make_unique<VirtualBootloader> (faults);
}

void setWritesFail (bool fail)
{
    auto& s = state();
    const std::lock_guard<std::mutex> guard (s.lock);
    s.settings.writesFail = fail;
}

void holdWrite (std::uint32_t nth, std::uint32_t ms)
{
    auto& s = state();
    const std::lock_guard<std::mutex> guard (s.lock);
    s.settings.blockWriteNth = nth;
    s.settings.blockWriteMs = ms;
}

std::uint32_t writeCalls()
{
    auto& s = state();
    const std::lock_guard<std::mutex> guard (s.lock);
    return s.writeCalls;
}

void withDevice (const std::function<void (VirtualBootloader&)>& fn)
{
    auto& s = state();
    const std::lock_guard<std::mutex> guard (s.lock);
    fn (*s.device);
}

VirtualBootloaderStats stats()
{
    auto& s = state();
    const std::lock_guard<std::mutex> guard (s.lock);
    return s.device->getStats();
}

FlashMap flash()
{
    auto& s = state();
    const std::lock_guard<std::mutex> guard (s.lock);
    return s.device->getFlash();
}

int openHandles() noexcept                { return state().open.load(); }
int mostOpenAtOnce() noexcept             { return state().mostOpen.load(); }
std::uint32_t totalOpens() noexcept       { return state().opens.load(); }
std::uint32_t totalCloses() noexcept      { return state().closes.load(); }
std::uint32_t refusedOpens() noexcept     { return state().refusedOpens.load(); }
int liveEnumerations() noexcept           { return state().enumerations.load(); }

bool writeReport (const std::string& path)
{
    auto& s = state();
    const std::lock_guard<std::mutex> guard (s.lock);
    return writeReportFile (path, s.report());
}
}

extern "C"
{
int HID_API_EXPORT HID_API_CALL hid_init (void)
{
    state();
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_exit (void)
{
    return 0;
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_enumerate (unsigned short vendor_id, unsigned short product_id)
{
    auto& s = state();
    const std::lock_guard<std::mutex> guard (s.lock);

    if (! s.matches (vendor_id, product_id))
    {
        s.globalError = notFound;
        return nullptr;
    }

    // Plain C allocation: the caller hands the list back to hid_free_enumeration.
    auto* info = static_cast<hid_device_info*> (std::calloc (1, sizeof (hid_device_info)));

    if (info == nullptr)
        return nullptr;

    VirtualHidState::fillInfo (*info, strdup (devicePath), copyWide (manufacturerName), copyWide (productName),
                               copyWide (serialNumber));
    s.enumerations.store (s.enumerations.load() + 1);
    s.globalError = noError;
    return info;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration (struct hid_device_info* devs)
{
    // Bounded by the list we built; a foreign list would have been unsafe to walk anyway.
    for (int i = 0; devs != nullptr && i < 1000; ++i)
    {
        auto* next = devs->next;
        std::free (devs->path);
        std::free (devs->serial_number);
        std::free (devs->manufacturer_string);
        std::free (devs->product_string);
        std::free (devs);
        devs = next;

        auto& s = state();
        const std::lock_guard<std::mutex> guard (s.lock);
        s.enumerations.store (s.enumerations.load() - 1);
    }
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open (unsigned short vendor_id, unsigned short product_id,
                                                  const wchar_t* serial_number)
{
    auto& s = state();
    int refusal = 0;

    {
        const std::lock_guard<std::mutex> guard (s.lock);

        if (! s.matches (vendor_id, product_id)
            || (serial_number != nullptr && std::wcscmp (serial_number, serialNumber) != 0))
        {
            s.globalError = notFound;
            return nullptr;
        }

        if ((refusal = s.refuseOpen()) == 0)
            return s.openHandle();
    }

    // Set last, as hidapi's hidraw backend leaves it: the errno of its failed open(2).
    errno = refusal;
    return nullptr;
}

HID_API_EXPORT hid_device* HID_API_CALL hid_open_path (const char* path)
{
    auto& s = state();
    int refusal = 0;

    {
        const std::lock_guard<std::mutex> guard (s.lock);

        if (path == nullptr || ! s.settings.present || std::strcmp (path, devicePath) != 0)
        {
            s.globalError = notFound;
            return nullptr;
        }

        if ((refusal = s.refuseOpen()) == 0)
            return s.openHandle();
    }

    errno = refusal;
    return nullptr;
}

int HID_API_EXPORT HID_API_CALL hid_write (hid_device* dev, const unsigned char* data, size_t length)
{
    auto& s = state();
    std::uint32_t holdMs = 0;

    {
        const std::lock_guard<std::mutex> guard (s.lock);

        if (s.handleOrError (dev) == nullptr)
            return -1;

        if (++s.writeCalls == s.settings.blockWriteNth)
            holdMs = s.settings.blockWriteMs;
    }

    // As a HID driver that holds a write for a while; the device is not locked meanwhile.
    if (holdMs != 0)
        std::this_thread::sleep_for (std::chrono::milliseconds (holdMs));

    const std::lock_guard<std::mutex> guard (s.lock);
    auto* handle = s.handleOrError (dev);

    if (handle == nullptr)
        return -1;

    if (s.settings.writesFail)
    {
        handle->lastError = writesFailError;
        return -1;
    }

    if (! s.reachesDevice (*handle))
    {
        handle->lastError = unpluggedError;
        return -1;
    }

    const auto written = s.device->write (data, length, nowMs());
    handle->lastError = written >= 0 ? noError : (s.device->isUnplugged() ? unpluggedError : refusedError);
    return written;
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout (hid_device* dev, unsigned char* data, size_t length, int milliseconds)
{
    auto& s = state();
    const auto start = nowMs();
    const auto limit = milliseconds < 0 || milliseconds > maxBlockingReadMs ? maxBlockingReadMs : milliseconds;

    for (;;)
    {
        {
            const std::lock_guard<std::mutex> guard (s.lock);
            auto* handle = s.handleOrError (dev);

            if (handle == nullptr)
                return -1;

            const auto result = s.reachesDevice (*handle) ? s.device->read (data, length, nowMs()) : -1;
            handle->lastError = result >= 0 ? noError : unpluggedError;

            if (result != 0)
                return result;
        }

        if (static_cast<int> (nowMs() - start) >= limit)
            return 0;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

int HID_API_EXPORT HID_API_CALL hid_read (hid_device* dev, unsigned char* data, size_t length)
{
    bool nonBlocking = false;

    {
        auto& s = state();
        const std::lock_guard<std::mutex> guard (s.lock);
        auto* handle = s.handleOrError (dev);

        if (handle == nullptr)
            return -1;

        nonBlocking = handle->nonBlocking;
    }

    return hid_read_timeout (dev, data, length, nonBlocking ? 0 : -1);
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking (hid_device* dev, int nonblock)
{
    auto& s = state();
    const std::lock_guard<std::mutex> guard (s.lock);
    auto* handle = s.handleOrError (dev);

    if (handle == nullptr)
        return -1;

    handle->nonBlocking = nonblock != 0;
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_send_feature_report (hid_device* dev, const unsigned char*, size_t)
{
    return notSupportedOn (dev);
}

int HID_API_EXPORT HID_API_CALL hid_get_feature_report (hid_device* dev, unsigned char*, size_t)
{
    return notSupportedOn (dev);
}

int HID_API_EXPORT HID_API_CALL hid_get_input_report (hid_device* dev, unsigned char*, size_t)
{
    return notSupportedOn (dev);
}

void HID_API_EXPORT HID_API_CALL hid_close (hid_device* dev)
{
    auto& s = state();
    const std::lock_guard<std::mutex> guard (s.lock);

    if (s.findHandle (dev) == nullptr)
        return;

    s.closeHandle (dev);
    s.writeConfiguredReport();
}

int HID_API_EXPORT_CALL hid_get_manufacturer_string (hid_device* dev, wchar_t* string, size_t maxlen)
{
    return copyString (dev, &hid_device_::manufacturer, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_product_string (hid_device* dev, wchar_t* string, size_t maxlen)
{
    return copyString (dev, &hid_device_::product, string, maxlen);
}

int HID_API_EXPORT_CALL hid_get_serial_number_string (hid_device* dev, wchar_t* string, size_t maxlen)
{
    return copyString (dev, &hid_device_::serial, string, maxlen);
}

struct hid_device_info HID_API_EXPORT* HID_API_CALL hid_get_device_info (hid_device* dev)
{
    auto& s = state();
    const std::lock_guard<std::mutex> guard (s.lock);
    auto* handle = s.handleOrError (dev);

    if (handle == nullptr)
        return nullptr;

    return &handle->info;
}

int HID_API_EXPORT_CALL hid_get_indexed_string (hid_device* dev, int, wchar_t*, size_t)
{
    return notSupportedOn (dev);
}

HID_API_EXPORT const wchar_t* HID_API_CALL hid_error (hid_device* dev)
{
    auto& s = state();
    const std::lock_guard<std::mutex> guard (s.lock);

    if (dev == nullptr)
        return s.globalError;

    auto* handle = s.findHandle (dev);
    return handle != nullptr ? handle->lastError : badHandle;
}

HID_API_EXPORT const struct hid_api_version* HID_API_CALL hid_version (void)
{
    static const hid_api_version version { HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH };
    return &version;
}

HID_API_EXPORT const char* HID_API_CALL hid_version_str (void)
{
    return HID_API_VERSION_STR;
}
}
