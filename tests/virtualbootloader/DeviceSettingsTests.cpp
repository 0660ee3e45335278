#include "DeviceSettings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace
{
    bool readFrom (const std::map<std::string, std::string>& environment, VirtualDeviceSettings& settings,
                   std::string& error)
    {
        return readVirtualDeviceSettings ([&environment] (const char* name) -> const char*
                                          {
                                              const auto found = environment.find (name);
                                              return found != environment.end() ? found->second.c_str() : nullptr;
                                          },
                                          settings, error);
    }
}

TEST (DeviceSettings, EveryKnobIsReadFromItsVariable)
{
    VirtualDeviceSettings settings;
    std::string error;

    ASSERT_TRUE (readFrom ({ { "VBOOT_ABSENT", "0" }, { "VBOOT_SILENT", "yes" }, { "VBOOT_IDENTITY", "04a2" },
                             { "VBOOT_DROP_EVERY", "7" }, { "VBOOT_CORRUPT_EVERY", "11" }, { "VBOOT_SPLIT_READS", "3" },
                             { "VBOOT_SPLIT_AFTER_DLE", "1" }, { "VBOOT_NOISE_BYTES", "9" }, { "VBOOT_UNPLUG_AFTER", "100" },
                             { "VBOOT_LATENCY_MS", "150" }, { "VBOOT_REPORT", "/tmp/r" }, { "VBOOT_EXPECT_HEX", "/tmp/i.hex" } },
                           settings, error)) << error;

    const auto& f = settings.faults;
    EXPECT_TRUE (settings.present);
    EXPECT_TRUE (f.silent);
    EXPECT_EQ (f.identity, (std::array<std::uint8_t, 2> { 0x04, 0xA2 }));
    EXPECT_EQ (f.dropEvery, 7u);
    EXPECT_EQ (f.corruptEvery, 11u);
    EXPECT_EQ (f.splitReadSize, 3u);
    EXPECT_TRUE (f.splitAfterEscape);
    EXPECT_EQ (f.noiseBytes, 9u);
    EXPECT_EQ (f.unplugAfter, 100u);
    EXPECT_EQ (f.latencyMs, 150u);
    EXPECT_EQ (settings.reportPath, "/tmp/r");
    EXPECT_EQ (settings.expectedHexPath, "/tmp/i.hex");
}

TEST (DeviceSettings, NothingSetGivesAHealthyPresentDevice)
{
    VirtualDeviceSettings settings;
    std::string error;

    ASSERT_TRUE (readFrom ({ { "VBOOT_DROP_EVERY", "" } }, settings, error));
    EXPECT_TRUE (settings.present);
    EXPECT_EQ (settings.faults.dropEvery, 0u);
    EXPECT_EQ (settings.faults.identity, (std::array<std::uint8_t, 2> { 4, 1 }));
    EXPECT_TRUE (settings.reportPath.empty());
}

TEST (DeviceSettings, UnusableValuesAreNamed)
{
    struct Case { const char* name; const char* value; };
    const Case cases[] = {
        { "VBOOT_ABSENT", "maybe" }, { "VBOOT_DROP_EVERY", "often" }, { "VBOOT_DROP_EVERY", "-1" },
        { "VBOOT_LATENCY_MS", "10ms" }, { "VBOOT_NOISE_BYTES", "100000001" }, { "VBOOT_IDENTITY", "041" },
        { "VBOOT_IDENTITY", "04xy" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + "=" + c.value);
        VirtualDeviceSettings settings;
        std::string error;

        EXPECT_FALSE (readFrom ({ { c.name, c.value } }, settings, error));
        EXPECT_EQ (error.rfind (c.name, 0), 0u) << error;
    }
}
