/*
 * Checks how named text settings become a VirtualDeviceSettings and how faults are written back as
 * such settings. The tests pass a map through readFrom in place of the process environment, so
 * they neither depend on it nor change it. Unusable values must give false and an error that
 * starts with the variable's name. Device strings have their own escape syntax, tested directly on
 * parseDeviceString and then through the serial number and product settings. The round trip feeds
 * the output of formatFaultSettings back through the reader and compares the faults.
 */
#include "DeviceSettings.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace
{
    // Answers lookups as getenv does: a null pointer for a name that is not in the map, otherwise
    // a pointer into the map's own string, which is valid only as long as the map is.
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

    // A slow command is written as command:nth:milliseconds, with commas between several. The
    // command may be a name or a number: check becomes code 1, any becomes 0, and 7 stays 7.
    ASSERT_TRUE (readFrom ({ { "VBOOT_ABSENT", "0" }, { "VBOOT_SILENT", "yes" }, { "VBOOT_IDENTITY", "04a2" },
                             { "VBOOT_DROP_EVERY", "7" }, { "VBOOT_CORRUPT_EVERY", "11" }, { "VBOOT_SPLIT_READS", "3" },
                             { "VBOOT_SPLIT_AFTER_DLE", "1" }, { "VBOOT_NOISE_BYTES", "9" }, { "VBOOT_UNPLUG_AFTER", "100" },
                             { "VBOOT_LATENCY_MS", "150" }, { "VBOOT_REPORT", "/tmp/r" }, { "VBOOT_EXPECT_HEX", "/tmp/i.hex" },
                             { "VBOOT_ERASE_MS", "6000" }, { "VBOOT_SLOW_COMMANDS", "check:1:250,any:17:40,7:2:9" },
                             { "VBOOT_WHILE_BUSY", "lose" }, { "VBOOT_LOSE_WRITES", "1852,3" }, { "VBOOT_DUPLICATES", "redo" },
                             { "VBOOT_OPEN_ERRNO", "EBUSY" } },
                           settings, error)) << error;

    const auto& f = settings.faults;
    // The setting says absent and the field says present, so "0" has to come out as true.
    EXPECT_TRUE (settings.present);
    EXPECT_TRUE (f.silent);
    // The identity is two bytes written as four hex digits without a separator.
    EXPECT_EQ (f.identity, (std::array<std::uint8_t, 2> { 0x04, 0xA2 }));
    EXPECT_EQ (f.dropEvery, 7u);
    EXPECT_EQ (f.corruptEvery, 11u);
    EXPECT_EQ (f.splitReadSize, 3u);
    EXPECT_TRUE (f.splitAfterEscape);
    EXPECT_EQ (f.noiseBytes, 9u);
    EXPECT_EQ (f.unplugAfter, 100u);
    EXPECT_EQ (f.latencyMs, 150u);
    EXPECT_EQ (f.eraseMs, 6000u);
    ASSERT_EQ (f.slowCommands.size(), 3u);
    EXPECT_EQ ((std::vector<std::uint32_t> { f.slowCommands[0].code, f.slowCommands[0].nth, f.slowCommands[0].ms }),
               (std::vector<std::uint32_t> { 1, 1, 250 }));
    EXPECT_EQ ((std::vector<std::uint32_t> { f.slowCommands[1].code, f.slowCommands[1].nth, f.slowCommands[1].ms }),
               (std::vector<std::uint32_t> { 0, 17, 40 }));
    EXPECT_EQ ((std::vector<std::uint32_t> { f.slowCommands[2].code, f.slowCommands[2].nth, f.slowCommands[2].ms }),
               (std::vector<std::uint32_t> { 7, 2, 9 }));
    EXPECT_EQ (f.whileBusy, WhileBusy::lose);
    // The order written is kept: the numbers are not sorted.
    EXPECT_EQ (f.lostWrites, (std::vector<std::uint32_t> { 1852, 3 }));
    EXPECT_EQ (f.duplicates, DuplicateWrite::redo);
    EXPECT_EQ (settings.reportPath, "/tmp/r");
    EXPECT_EQ (settings.expectedHexPath, "/tmp/i.hex");
    // The name is turned into this platform's own errno value.
    EXPECT_EQ (settings.openErrno, EBUSY);

    ASSERT_TRUE (readFrom ({ { "VBOOT_OPEN_ERRNO", "13" } }, settings, error)) << error;
    EXPECT_EQ (settings.openErrno, 13) << "a number is taken as it is";
}

TEST (DeviceSettings, NothingSetGivesAHealthyPresentDevice)
{
    VirtualDeviceSettings settings;
    std::string error;

    // A variable that is set but empty counts as not set; it is not refused as a bad number.
    ASSERT_TRUE (readFrom ({ { "VBOOT_DROP_EVERY", "" } }, settings, error));
    EXPECT_TRUE (settings.present);
    EXPECT_EQ (settings.faults.dropEvery, 0u);
    // The default identity is the one with which the clean run of the command exchange tests goes
    // through to the end.
    EXPECT_EQ (settings.faults.identity, (std::array<std::uint8_t, 2> { 4, 1 }));
    EXPECT_TRUE (settings.reportPath.empty());
}

TEST (DeviceSettings, UnusableValuesAreNamed)
{
    struct Case { const char* name; const char* value; };
    // Numbers must fill the whole value, so "10ms" and "6s" fail. Occurrences and writes count
    // from 1, which rules out 0 in both lists. An empty list element is refused, also after a
    // trailing comma, and errno names must match exactly, including case.
    const Case cases[] = {
        { "VBOOT_ABSENT", "maybe" }, { "VBOOT_DROP_EVERY", "often" }, { "VBOOT_DROP_EVERY", "-1" },
        { "VBOOT_LATENCY_MS", "10ms" }, { "VBOOT_NOISE_BYTES", "100000001" }, { "VBOOT_IDENTITY", "041" },
        { "VBOOT_IDENTITY", "04xy" }, { "VBOOT_ERASE_MS", "6s" }, { "VBOOT_SLOW_COMMANDS", "check:1" },
        { "VBOOT_SLOW_COMMANDS", "reset:1:250" }, { "VBOOT_SLOW_COMMANDS", "check:0:250" },
        { "VBOOT_SLOW_COMMANDS", "256:1:250" }, { "VBOOT_SLOW_COMMANDS", "check:1:250," },
        { "VBOOT_WHILE_BUSY", "drop" }, { "VBOOT_LOSE_WRITES", "0" }, { "VBOOT_LOSE_WRITES", "3,,4" },
        { "VBOOT_LOSE_WRITES", "3;4" }, { "VBOOT_DUPLICATES", "twice" }, { "VBOOT_OPEN_ERRNO", "EACCESS" },
        { "VBOOT_OPEN_ERRNO", "eacces" }, { "VBOOT_OPEN_ERRNO", "4096" }, { "VBOOT_OPEN_ERRNO", "-13" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + "=" + c.value);
        VirtualDeviceSettings settings;
        std::string error;

        EXPECT_FALSE (readFrom ({ { c.name, c.value } }, settings, error));
        // rfind with position 0 can only match at the start, so this asks whether the error begins
        // with the variable's name.
        EXPECT_EQ (error.rfind (c.name, 0), 0u) << error;
    }
}

TEST (DeviceSettings, FaultsWrittenAsSettingsReadBackTheSame)
{
    // Builds a set of faults from the healthy defaults with only the named fields changed.
    const auto with = [] (auto change) { VirtualBootloaderFaults f; change (f); return f; };

    // Between them the cases use both values of duplicates other than the default only in part:
    // redo is read in the first test, ignore is covered here. The first case has no faults and
    // must give an empty text and an empty environment.
    const VirtualBootloaderFaults cases[] = {
        {},
        with ([] (auto& f) { f.silent = true; f.identity = { 0x0a, 0xf2 }; f.dropEvery = 3; f.corruptEvery = 4; }),
        with ([] (auto& f) { f.splitReadSize = 5; f.splitAfterEscape = true; f.noiseBytes = 9; f.unplugAfter = 20; }),
        with ([] (auto& f) { f.latencyMs = 2; f.eraseMs = 6000; f.whileBusy = WhileBusy::lose; }),
        with ([] (auto& f) { f.slowCommands = { { 1, 1, 250 }, { 0, 30, 5100 }, { 9, 1, 1 } }; }),
        with ([] (auto& f) { f.lostWrites = { 1852 }; f.duplicates = DuplicateWrite::ignore; }),
    };

    for (const auto& faults : cases)
    {
        const auto text = formatFaultSettings (faults);
        SCOPED_TRACE (text);

        // "A=1 B=2" as an environment.
        std::map<std::string, std::string> environment;
        std::istringstream words (text);
        // Splitting at white space is enough because none of the written fault values contains a
        // space. VBOOT_ERASE_MS=6000 becomes the name before the equals sign and the value after
        // it.
        for (std::string word; words >> word;)
            environment[word.substr (0, word.find ('='))] = word.substr (word.find ('=') + 1);

        VirtualDeviceSettings settings;
        std::string error;
        ASSERT_TRUE (readFrom (environment, settings, error)) << error;
        // Equal texts alone would not reveal a fault that the formatter leaves out, since it would
        // be missing both times. That is why fields are compared directly as well.
        EXPECT_EQ (formatFaultSettings (settings.faults), text);

        const auto& f = settings.faults;
        EXPECT_EQ (f.silent, faults.silent);
        EXPECT_EQ (f.identity, faults.identity);
        EXPECT_EQ (f.dropEvery, faults.dropEvery);
        EXPECT_EQ (f.splitAfterEscape, faults.splitAfterEscape);
        EXPECT_EQ (f.latencyMs, faults.latencyMs);
        EXPECT_EQ (f.eraseMs, faults.eraseMs);
        EXPECT_EQ (f.whileBusy, faults.whileBusy);
        EXPECT_EQ (f.lostWrites, faults.lostWrites);
        EXPECT_EQ (f.duplicates, faults.duplicates);
        // Stops the test on unequal lengths, because the loop indexes both lists by the same
        // number.
        ASSERT_EQ (f.slowCommands.size(), faults.slowCommands.size());

        for (std::size_t i = 0; i < f.slowCommands.size(); ++i)
        {
            EXPECT_EQ (f.slowCommands[i].code, faults.slowCommands[i].code) << i;
            EXPECT_EQ (f.slowCommands[i].nth, faults.slowCommands[i].nth) << i;
            EXPECT_EQ (f.slowCommands[i].ms, faults.slowCommands[i].ms) << i;
        }
    }

    EXPECT_EQ (formatFaultSettings ({}), "") << "a healthy device needs no settings";
}

namespace
{
    /** Code units as hex, so that a failure shows what a setting gave. */
    std::string unitsOf (const std::wstring& text)
    {
        std::ostringstream out;
        // Goes through the unsigned type of the same width first. Where wchar_t is signed and 16
        // bits wide, a direct conversion would extend the sign and print 0xd800 as ffffd800. The
        // final integer type makes the stream print a number, not a character.
        for (auto unit : text)
            out << std::hex << static_cast<std::uint32_t> (static_cast<std::make_unsigned_t<wchar_t>> (unit)) << ' ';
        return out.str();
    }

    std::wstring unitsFrom (std::initializer_list<std::uint32_t> values)
    {
        std::wstring text;
        for (auto value : values)
            text += static_cast<wchar_t> (value);
        return text;
    }
}

TEST (DeviceSettings, DeviceStringsCarryAnyCodeUnitThroughTheirEscapes)
{
    struct Case { const char* text; std::wstring units; };
    // U+1F600 is the surrogate pair d83d de00 where wchar_t has 16 bits, and a single unit where
    // it has 32.
    const auto emoji = sizeof (wchar_t) == 2 ? unitsFrom ({ 0xd83d, 0xde00 }) : unitsFrom ({ 0x1f600 });

    const Case cases[] = {
        { "CV-0001", L"CV-0001" },
        { "\\x1b[2J\\x1b]0;owned\\x07", unitsFrom ({ 0x1b, '[', '2', 'J', 0x1b, ']', '0', ';', 'o', 'w', 'n', 'e', 'd', 0x07 }) },
        { "0001\\x0a/dev/hidraw9\\x0d", L"0001\n/dev/hidraw9\r" },
        { "A\\x7f\\x85\\x9B", unitsFrom ({ 'A', 0x7f, 0x85, 0x9b }) },
        { "\"q\\\\\"", L"\"q\\\"" },
        { "S\\uD800N", unitsFrom ({ 'S', 0xd800, 'N' }) },
        { "\\udc00", unitsFrom ({ 0xdc00 }) },
        { "\\uD83D\\uDE00", unitsFrom ({ 0xd83d, 0xde00 }) },
        { "\\U0001F600", emoji },
        { "\\u202e", unitsFrom ({ 0x202e }) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        std::wstring value;
        std::string error;

        ASSERT_TRUE (parseDeviceString (c.text, value, error)) << error;
        EXPECT_EQ (value, c.units) << "gave " << unitsOf (value) << ", expected " << unitsOf (c.units);
    }

    if (sizeof (wchar_t) == 4)
    {
        // A value no UTF-16 or UTF-32 text may hold, as a 32-bit wchar_t still can.
        std::wstring value;
        std::string error;
        // One above 0x10FFFF, the highest Unicode code point.
        ASSERT_TRUE (parseDeviceString ("\\U00110000", value, error)) << error;
        EXPECT_EQ (value, unitsFrom ({ 0x110000 })) << unitsOf (value);
    }

    std::wstring longest;
    std::string error;
    // A long text within the limit must come through whole, not cut short.
    ASSERT_TRUE (parseDeviceString (std::string (4000, '7'), longest, error)) << error;
    EXPECT_EQ (longest, std::wstring (4000, L'7'));
}

TEST (DeviceSettings, UnusableDeviceStringsAreRefusedWithTheirProblem)
{
    struct Case { std::string text; const char* problem; };
    const Case cases[] = {
        { "A\\x00B", "zero" },
        { "\\u0000", "zero" },
        { "\\x1", "escape at character 1" },
        { "AB\\", "escape at character 3" },
        { "\\n", "escape at character 1" },
        { "\\uD8", "escape at character 1" },
        { "\\xg0", "escape at character 1" },
        { "A\nB", "character 2 is not printable ASCII" },
        { "Compr\xc3\xa9ssor", "character 6 is not printable ASCII" },
        { std::string (maxDeviceStringUnits + 1, 'x'), "more than" },
    };

    for (const auto& c : cases)
    {
        // Shortened so that the over-long case does not fill the failure message.
        SCOPED_TRACE (c.text.substr (0, 40));
        // Starts with a recognisable value to show that a refused text leaves the caller's string
        // untouched, even when valid characters came before the bad one.
        std::wstring value = L"before";
        std::string error;

        EXPECT_FALSE (parseDeviceString (c.text, value, error));
        EXPECT_NE (error.find (c.problem), std::string::npos) << error;
        EXPECT_EQ (value, L"before") << "changed by a refused text";
    }
}

TEST (DeviceSettings, SerialAndProductAreReadAndABadOneIsNamed)
{
    VirtualDeviceSettings settings;
    std::string error;

    // The optional keeps "no setting given" apart from any text that was given.
    EXPECT_FALSE (settings.serialNumber.has_value()) << "set without a setting";
    ASSERT_TRUE (readFrom ({ { "VBOOT_SERIAL", "\\x1b[31m\\uD800" }, { "VBOOT_PRODUCT", "Line\\x0aTwo" } }, settings, error)) << error;
    ASSERT_TRUE (settings.serialNumber.has_value());
    ASSERT_TRUE (settings.productName.has_value());
    EXPECT_EQ (*settings.serialNumber, unitsFrom ({ 0x1b, '[', '3', '1', 'm', 0xd800 })) << unitsOf (*settings.serialNumber);
    EXPECT_EQ (*settings.productName, L"Line\nTwo");

    VirtualDeviceSettings refused;
    EXPECT_FALSE (readFrom ({ { "VBOOT_PRODUCT", "\\q" } }, refused, error));
    // The reader puts the variable's name and a colon before the problem reported for the string
    // itself.
    EXPECT_EQ (error.rfind ("VBOOT_PRODUCT: escape at character 1", 0), 0u) << error;
    EXPECT_FALSE (refused.productName.has_value());
}
