#include "DeviceSettings.h"

#include <cstdlib>

namespace
{
    // Large enough for any sensible test, small enough that sums and times stay in 32 bits.
    constexpr unsigned long maxCount = 100000000;

    bool parseFlag (const char* text, bool& value)
    {
        const std::string s (text);

        if (s == "1" || s == "yes" || s == "true") { value = true;  return true; }
        if (s == "0" || s == "no" || s == "false") { value = false; return true; }
        return false;
    }

    bool parseCount (const char* text, std::uint32_t& value)
    {
        if (*text < '0' || *text > '9')
            return false;

        char* end = nullptr;
        const auto parsed = std::strtoul (text, &end, 10);

        if (*end != '\0' || parsed > maxCount)
            return false;

        value = static_cast<std::uint32_t> (parsed);
        return true;
    }

    bool parseIdentity (const char* text, std::array<std::uint8_t, 2>& identity)
    {
        const std::string s (text);

        if (s.size() != 4 || s.find_first_not_of ("0123456789abcdefABCDEF") != std::string::npos)
            return false;

        const auto value = std::strtoul (text, nullptr, 16);
        identity = { static_cast<std::uint8_t> (value >> 8), static_cast<std::uint8_t> (value & 0xff) };
        return true;
    }
}

bool readVirtualDeviceSettings (const std::function<const char* (const char*)>& lookup,
                                VirtualDeviceSettings& settings, std::string& error)
{
    error.clear();

    const auto note = [&error] (const char* name, const char* problem)
    {
        error += (error.empty() ? "" : "; ") + std::string (name) + ": " + problem;
    };

    const auto get = [&lookup] (const char* name) -> const char*
    {
        const auto* value = lookup (name);
        return value != nullptr && *value != '\0' ? value : nullptr;
    };

    const auto flag = [&] (const char* name, bool& value)
    {
        if (const auto* text = get (name))
            if (! parseFlag (text, value))
                note (name, "expected 1 or 0");
    };

    const auto count = [&] (const char* name, std::uint32_t& value)
    {
        if (const auto* text = get (name))
            if (! parseCount (text, value))
                note (name, "expected a whole number from 0 to 100000000");
    };

    auto absent = ! settings.present;
    flag ("VBOOT_ABSENT", absent);
    settings.present = ! absent;

    auto& faults = settings.faults;
    flag ("VBOOT_SILENT", faults.silent);
    flag ("VBOOT_SPLIT_AFTER_DLE", faults.splitAfterEscape);
    count ("VBOOT_DROP_EVERY", faults.dropEvery);
    count ("VBOOT_CORRUPT_EVERY", faults.corruptEvery);
    count ("VBOOT_SPLIT_READS", faults.splitReadSize);
    count ("VBOOT_NOISE_BYTES", faults.noiseBytes);
    count ("VBOOT_UNPLUG_AFTER", faults.unplugAfter);
    count ("VBOOT_LATENCY_MS", faults.latencyMs);

    if (const auto* text = get ("VBOOT_IDENTITY"))
        if (! parseIdentity (text, faults.identity))
            note ("VBOOT_IDENTITY", "expected four hex digits, such as 0401");

    if (const auto* text = get ("VBOOT_REPORT"))
        settings.reportPath = text;

    if (const auto* text = get ("VBOOT_EXPECT_HEX"))
        settings.expectedHexPath = text;

    return error.empty();
}
