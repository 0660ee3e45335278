// A stand-in cfgmgr32.dll for the test of the Windows program against a real kernel HID
// device under Wine (tests/system/README.md). It is never shipped and never linked into the
// program: the test puts it beside its own copy of the program and has its Wine prefix
// prefer it to Wine's own.
//
// hidapi's Windows backend resolves six calls of cfgmgr32 when it starts, and lists the HID
// devices with two of them. Wine 8 has no CM_Get_Device_Interface_PropertyW at all, and its
// CM_Get_Device_Interface_List_SizeW and CM_Get_Device_Interface_ListW are stubs. These
// three are implemented here, as the Windows API documents them, from the device
// installation calls (SetupDi*) that Wine does implement; cfgmgr32.def passes the other
// three on.

#define _CFGMGR32_   // these functions are defined here, not imported
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace
{
    // DEVPKEY_Device_InstanceId: the instance ID of the device an interface belongs to,
    // the one property hidapi asks of an interface.
    constexpr DEVPROPKEY instanceIdKey { { 0x78c34fc8, 0x104a, 0x4aca, { 0x9e, 0xa4, 0x52, 0x4d, 0x52, 0x99, 0x6e, 0x57 } }, 256 };

    struct DeviceInterface
    {
        std::wstring path;
        std::wstring instanceId;
    };

    bool sameKey (const DEVPROPKEY& a, const DEVPROPKEY& b)
    {
        return IsEqualGUID (a.fmtid, b.fmtid) && a.pid == b.pid;
    }

    /** The interfaces of one class, optionally only those whose device is present. */
    CONFIGRET findInterfaces (const GUID& interfaceClass, bool presentOnly, std::vector<DeviceInterface>& found)
    {
        const DWORD flags = DIGCF_DEVICEINTERFACE | (presentOnly ? DIGCF_PRESENT : 0u);
        auto set = SetupDiGetClassDevsW (&interfaceClass, nullptr, nullptr, flags);

        if (set == INVALID_HANDLE_VALUE)
            return CR_FAILURE;

        SP_DEVICE_INTERFACE_DATA interfaceData {};
        interfaceData.cbSize = sizeof (interfaceData);
        DWORD index = 0;

        for (; SetupDiEnumDeviceInterfaces (set, nullptr, &interfaceClass, index, &interfaceData); ++index)
        {
            DWORD size = 0;
            SetupDiGetDeviceInterfaceDetailW (set, &interfaceData, nullptr, 0, &size, nullptr);

            if (size < sizeof (SP_DEVICE_INTERFACE_DETAIL_DATA_W))
                continue;

            // A DWORD-aligned buffer for the detail, whose path runs past its declared size.
            std::vector<DWORD> buffer ((size + sizeof (DWORD) - 1) / sizeof (DWORD));
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*> (buffer.data());
            detail->cbSize = sizeof (SP_DEVICE_INTERFACE_DETAIL_DATA_W);
            SP_DEVINFO_DATA device {};
            device.cbSize = sizeof (device);
            WCHAR instanceId[MAX_DEVICE_ID_LEN] {};

            if (SetupDiGetDeviceInterfaceDetailW (set, &interfaceData, detail, size, nullptr, &device)
                && SetupDiGetDeviceInstanceIdW (set, &device, instanceId, MAX_DEVICE_ID_LEN, nullptr))
                found.push_back ({ detail->DevicePath, instanceId });
        }

        const auto lastError = GetLastError();
        SetupDiDestroyDeviceInfoList (set);
        return lastError == ERROR_NO_MORE_ITEMS ? CR_SUCCESS : CR_FAILURE;
    }

    /** The interfaces a list call asks for, after checking its arguments. */
    CONFIGRET interfacesAskedFor (const GUID* interfaceClass, const WCHAR* deviceId, ULONG flags,
                                  std::vector<DeviceInterface>& found)
    {
        if (interfaceClass == nullptr)
            return CR_INVALID_POINTER;

        if ((flags & ~static_cast<ULONG> (CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES)) != 0)
            return CR_INVALID_FLAG;

        std::vector<DeviceInterface> all;
        const auto result = findInterfaces (*interfaceClass, (flags & CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES) == 0, all);

        for (auto& entry : all)
            if (deviceId == nullptr || *deviceId == L'\0' || _wcsicmp (entry.instanceId.c_str(), deviceId) == 0)
                found.push_back (entry);

        return result;
    }

    /** The characters of a list of paths, each ended by a null, the list by one more. */
    ULONG listLength (const std::vector<DeviceInterface>& interfaces)
    {
        ULONG length = 1;

        for (auto& entry : interfaces)
            length += static_cast<ULONG> (entry.path.size() + 1);

        return length;
    }

    /** An interface path ends with its class, "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}",
        possibly followed by a reference string after a backslash. */
    bool classOfPath (const WCHAR* path, GUID& interfaceClass)
    {
        const auto* hash = std::wcsrchr (path, L'#');

        if (hash == nullptr || hash[1] != L'{')
            return false;

        unsigned int parts[11] {};
        const int read = swscanf (hash + 1, L"{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}",
                                  &parts[0], &parts[1], &parts[2], &parts[3], &parts[4], &parts[5],
                                  &parts[6], &parts[7], &parts[8], &parts[9], &parts[10]);
        if (read != 11)
            return false;

        interfaceClass.Data1 = parts[0];
        interfaceClass.Data2 = static_cast<WORD> (parts[1]);
        interfaceClass.Data3 = static_cast<WORD> (parts[2]);

        for (int i = 0; i < 8; ++i)
            interfaceClass.Data4[i] = static_cast<BYTE> (parts[3 + i]);

        return true;
    }
}

extern "C"
{

CONFIGRET WINAPI CM_Get_Device_Interface_List_SizeW (PULONG length, LPGUID interfaceClass, DEVINSTID_W deviceId, ULONG flags)
{
    if (length == nullptr)
        return CR_INVALID_POINTER;

    *length = 0;
    std::vector<DeviceInterface> found;
    const auto result = interfacesAskedFor (interfaceClass, deviceId, flags, found);

    if (result == CR_SUCCESS)
        *length = listLength (found);

    return result;
}

CONFIGRET WINAPI CM_Get_Device_Interface_ListW (LPGUID interfaceClass, DEVINSTID_W deviceId, PWCHAR list, ULONG capacity, ULONG flags)
{
    if (list == nullptr || capacity == 0)
        return CR_INVALID_POINTER;

    std::vector<DeviceInterface> found;
    const auto result = interfacesAskedFor (interfaceClass, deviceId, flags, found);

    if (result != CR_SUCCESS)
        return result;

    if (listLength (found) > capacity)
        return CR_BUFFER_SMALL;

    auto* next = list;

    for (auto& entry : found)
    {
        std::wmemcpy (next, entry.path.c_str(), entry.path.size() + 1);
        next += entry.path.size() + 1;
    }

    *next = L'\0';
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_Device_Interface_PropertyW (LPCWSTR interfacePath, const DEVPROPKEY* key, DEVPROPTYPE* type,
                                                    PBYTE buffer, PULONG bufferSize, ULONG flags)
{
    if (interfacePath == nullptr || key == nullptr || type == nullptr || bufferSize == nullptr
        || (buffer == nullptr && *bufferSize != 0))
        return CR_INVALID_POINTER;

    if (flags != 0)
        return CR_INVALID_FLAG;

    GUID interfaceClass {};
    std::vector<DeviceInterface> all;

    if (! classOfPath (interfacePath, interfaceClass) || findInterfaces (interfaceClass, false, all) != CR_SUCCESS)
        return CR_NO_SUCH_DEVICE_INTERFACE;

    const DeviceInterface* match = nullptr;

    for (auto& entry : all)
        if (_wcsicmp (entry.path.c_str(), interfacePath) == 0)
            match = &entry;

    if (match == nullptr)
        return CR_NO_SUCH_DEVICE_INTERFACE;

    if (! sameKey (*key, instanceIdKey))
    {
        *type = DEVPROP_TYPE_EMPTY;
        *bufferSize = 0;
        return CR_NO_SUCH_VALUE;
    }

    const auto bytes = static_cast<ULONG> ((match->instanceId.size() + 1) * sizeof (WCHAR));
    *type = DEVPROP_TYPE_STRING;

    if (buffer == nullptr || *bufferSize < bytes)
    {
        *bufferSize = bytes;
        return CR_BUFFER_SMALL;
    }

    std::memcpy (buffer, match->instanceId.c_str(), bytes);
    *bufferSize = bytes;
    return CR_SUCCESS;
}

}
