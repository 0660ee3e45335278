// Compiles the Windows resource scripts of the window program and of the console program
// with MinGW's windres and reads each compiled .res back: the icon groups, the manifest and
// the version block must come out as Windows will read them from the executable.
#include "ResourceFiles.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace
{

// Windows' predefined resource type numbers: RT_ICON, RT_GROUP_ICON, RT_VERSION and RT_MANIFEST.
constexpr int iconType = 3, iconGroupType = 14, versionType = 16, manifestType = 24;

// Reads count bytes as a little-endian number; count may be at most 4, the width of the result.
// at() throws when a field runs past the end, so truncated data fails the test instead of reading
// outside the string.
std::uint32_t little (const std::string& bytes, std::size_t at, int count)
{
    std::uint32_t value = 0;
    // Starts at the last byte, the most significant one: 20 00 (hex) gives 0x0020, or 32.
    for (int i = count; --i >= 0;)
        value = value << 8 | (std::uint8_t) bytes.at (at + (std::size_t) i);
    return value;
}

// Rounds up to a multiple of 4, so 38 becomes 40 and 40 stays. Offsets count from the start of the
// string, so that start must itself be an aligned position of the format.
std::size_t alignedTo4 (std::size_t at) { return (at + 3) & ~(std::size_t) 3; }

/** Reads a UTF-16 string that holds only ASCII up to its zero; at moves past the zero. */
std::string readWide (const std::string& bytes, std::size_t& at)
{
    std::string text;
    // The loop stops without stepping over the terminator, hence the extra step of 2 after it.
    for (std::uint32_t c; (c = little (bytes, at, 2)) != 0; at += 2)
        text += c < 0x80 ? (char) c : '?';
    at += 2;
    return text;
}

// A type or a name in a .res file: a number or a string.
struct ResourceKey
{
    // Empty when the key is a string; name is empty when the key is a number.
    std::optional<std::uint32_t> id;
    std::string name;
};

ResourceKey readKey (const std::string& bytes, std::size_t& at)
{
    // 0xffff in the first unit announces a number in the next two bytes; any other unit is already
    // the first character of a string.
    if (little (bytes, at, 2) == 0xffff)
    {
        const auto id = little (bytes, at + 2, 2);
        at += 4;
        return { id, {} };
    }

    return { std::nullopt, readWide (bytes, at) };
}

struct Resource
{
    ResourceKey type, name;
    std::string data;
};

// Walks the entries by the two sizes at the front of each one. The smallest header takes 32 bytes:
// the sizes (8), two numeric keys (8) and 16 bytes of further fields, so a shorter rest holds no
// entry.
std::vector<Resource> parseRes (const std::string& bytes)
{
    std::vector<Resource> resources;

    for (std::size_t start = 0; start + 32 <= bytes.size();)
    {
        const auto dataSize = little (bytes, start, 4);
        const auto headerSize = little (bytes, start + 4, 4);
        auto at = start + 8;

        Resource resource;
        resource.type = readKey (bytes, at);
        resource.name = readKey (bytes, at);
        // The data is located by headerSize and not by at, which stands before the remaining
        // header fields after the two keys.
        resource.data = bytes.substr (start + headerSize, dataSize);

        if (dataSize > 0)   // the file opens with an empty entry
            resources.push_back (resource);

        // The sizes leave out the padding behind the data, so it has to be added to reach the next
        // entry.
        start = alignedTo4 (start + headerSize + dataSize);
    }

    return resources;
}

// One node of a version block: key, value, children.
struct VersionNode
{
    std::string key;
    std::string value;      // bytes of a binary value, or the text of a text value
    std::vector<VersionNode> children;
};

// Parses a node and, by recursion, the nodes inside it. start must be a multiple of 4, because
// padding is computed from the start of bytes. For the root, the 6 byte header and the 32 bytes of
// "VS_VERSION_INFO" with its zero end at 38, so its value begins at 40.
VersionNode parseVersionNode (const std::string& bytes, std::size_t start)
{
    const auto length = little (bytes, start, 2);
    const auto valueLength = little (bytes, start + 2, 2);
    const auto isText = little (bytes, start + 4, 2) == 1;

    VersionNode node;
    auto at = start + 6;
    node.key = readWide (bytes, at);
    at = alignedTo4 (at);

    if (isText)
    {
        // A separate position reads the text, since at must advance by the declared length
        // wherever the zero lies. That length counts UTF-16 units for text, hence the doubling,
        // but bytes for a binary value. With length 0 nothing may be read, or the following node
        // would be taken for text.
        auto textAt = at;
        node.value = valueLength > 0 ? readWide (bytes, textAt) : std::string();
        at += valueLength * 2;
    }
    else
    {
        node.value = bytes.substr (at, valueLength);
        at += valueLength;
    }

    // What remains of the node's length is its children. Each child begins with its own length,
    // which excludes the padding after it, so the step is aligned again.
    for (at = alignedTo4 (at); at < start + length; at = alignedTo4 (at + little (bytes, at, 2)))
        node.children.push_back (parseVersionNode (bytes, at));

    return node;
}

// The result points into node and lives only as long as it does; null means no child has that key.
const VersionNode* child (const VersionNode& node, const std::string& key)
{
    for (const auto& c : node.children)
        if (c.key == key)
            return &c;
    return nullptr;
}

// Each program's script: the window program's, and the console program's beside it (both are
// made from one template by cmake/Resources.cmake).
struct Program
{
    const char* scriptName;
    const char* fileName;       // without ".exe"
    const char* description;
};

// The order matters: the test names below call index 0 "Window" and any other index "Console".
const Program programs[] = {
    { "CV_FU_TCompressor.rc", "CV_FU_TCompressor", "CV_FU_TCompressor" },
    { "CV_FU_TCompressor-cli.rc", "CV_FU_TCompressor-cli", "CV_FU_TCompressor command line" },
};

// Empty resources mean the compilation failed; log then holds what is known of the reason.
struct CompiledScript
{
    std::vector<Resource> resources;
    juce::String log;
};

// windres runs once per script, whichever tests ask for it.
const CompiledScript& compile (const std::string& scriptName)
{
    // References to map elements survive later insertions, so results handed out for one script
    // stay valid when the other is compiled.
    static std::map<std::string, CompiledScript> compiled;

    if (const auto found = compiled.find (scriptName); found != compiled.end())
        return found->second;

    // The entry exists before windres runs, so a failure is remembered too and not retried by each
    // test.
    auto& result = compiled[scriptName];
    const auto script = juce::File (CORVELLA_TEST_RESOURCE_SCRIPT).getSiblingFile (scriptName);
    const auto output = juce::File::createTempFile (".res");
    juce::ChildProcess windres;
    const juce::StringArray command { CORVELLA_TEST_WINDRES,
                                      // the host's preprocessor: MinGW's compiler is not needed
                                      "--preprocessor=" CORVELLA_TEST_CPP,
                                      "-i", script.getFullPathName(),
                                      "-O", "res", "-o", output.getFullPathName() };

    if (! script.existsAsFile())
        result.log = "no " + script.getFullPathName();
    else if (windres.start (command))
    {
        // Reads the output until it ends before waiting for the exit, so windres cannot block on a
        // full pipe.
        result.log = windres.readAllProcessOutput();
        if (windres.waitForProcessToFinish (60000) && windres.getExitCode() == 0)
            result.resources = parseRes (readResourceFile (output.getFullPathName().toStdString()));
    }

    output.deleteFile();
    return result;
}

class WindowsResources : public ::testing::TestWithParam<Program>
{
protected:
    // The pointers lead into the cached result of compile(), which lasts for the whole run.
    std::vector<const Resource*> find (int type) const
    {
        std::vector<const Resource*> found;
        // A type given as a string has an empty id, which compares unequal to any number.
        for (const auto& r : compile (GetParam().scriptName).resources)
            if (r.type.id == (std::uint32_t) type)
                found.push_back (&r);
        return found;
    }

    // A fatal failure here makes GoogleTest skip the test body, so the log is shown once instead
    // of a row of follow-up errors.
    void SetUp() override
    {
        const auto& compiled = compile (GetParam().scriptName);
        ASSERT_FALSE (compiled.resources.empty()) << "windres failed on " << GetParam().scriptName << ":\n" << compiled.log;
    }
};

INSTANTIATE_TEST_SUITE_P (Programs, WindowsResources, ::testing::ValuesIn (programs),
                          [] (const ::testing::TestParamInfo<Program>& test) { return test.index == 0 ? std::string ("Window") : std::string ("Console"); });

TEST_P (WindowsResources, BothIconGroupsHoldTheFourImages)
{
    // Images by their number, through which the group entries refer to them.
    std::map<std::uint32_t, const Resource*> icons;
    for (const auto* icon : find (iconType))
        icons[*icon->name.id] = icon;

    std::set<std::string> groupNames;

    for (const auto* group : find (iconGroupType))
    {
        SCOPED_TRACE (group->name.name);
        groupNames.insert (group->name.name);

        const auto& data = group->data;
        ASSERT_EQ (little (data, 2, 2), 1u);        // icons, not cursors
        ASSERT_EQ (little (data, 4, 2), 4u);

        std::vector<int> sizes;

        for (std::size_t i = 0; i < 4; ++i)
        {
            // A 6 byte header precedes entries of 14 bytes: the fourth starts at 6 + 42 = 48 and
            // has its image number at 60.
            const auto entry = 6 + 14 * i;
            // The width has a single byte, in which 0 stands for 256.
            const auto size = (std::uint8_t) data[entry] == 0 ? 256 : (int) (std::uint8_t) data[entry];
            sizes.push_back (size);
            EXPECT_EQ (little (data, entry + 6, 2), 32u) << size;

            const auto image = icons.find (little (data, entry + 12, 2));
            ASSERT_NE (image, icons.end());
            EXPECT_EQ (image->second->data.size(), little (data, entry + 8, 4));
            // Both directions are checked: the 256 pixel image must be a PNG, and the smaller ones
            // must not be.
            EXPECT_EQ (image->second->data.rfind ("\x89PNG", 0) == 0, size == 256) << size;
        }

        EXPECT_EQ (sizes, (std::vector<int> { 16, 32, 48, 256 }));
    }

    // Also catches a missing group, for which the loop above would simply not run.
    EXPECT_EQ (groupNames, (std::set<std::string> { "IDI_ICON1", "IDI_ICON2" }));
}

TEST_P (WindowsResources, ManifestAsksForTheInvokersRightsAndNothingElse)
{
    const auto manifests = find (manifestType);
    ASSERT_EQ (manifests.size(), 1u);
    EXPECT_EQ (manifests[0]->name.id, 1u);

    const auto& text = manifests[0]->data;
    EXPECT_EQ (text, readResourceFile (resourcesDir + "/CV_FU_TCompressor.manifest"));
    EXPECT_NE (text.find (R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"), std::string::npos);

    std::set<std::string> elements;
    // A letter must follow the bracket, so closing tags and the XML declaration do not match.
    const std::regex element ("<([A-Za-z]+)");
    for (auto it = std::sregex_iterator (text.begin(), text.end(), element); it != std::sregex_iterator(); ++it)
        elements.insert ((*it)[1]);

    // Comparing whole sets makes an additional element fail as well as a missing one.
    EXPECT_EQ (elements, (std::set<std::string> { "assembly", "trustInfo", "security",
                                                  "requestedPrivileges", "requestedExecutionLevel" }));
}

TEST_P (WindowsResources, VersionBlockCarriesTheProjectVersionAndNames)
{
    const auto versions = find (versionType);
    ASSERT_EQ (versions.size(), 1u);
    EXPECT_EQ (versions[0]->name.id, 1u);

    const auto root = parseVersionNode (versions[0]->data, 0);
    EXPECT_EQ (root.key, "VS_VERSION_INFO");
    ASSERT_EQ (root.value.size(), 52u);
    EXPECT_EQ (little (root.value, 0, 4), 0xfeef04bdu);

    constexpr std::uint32_t major = CORVELLA_TEST_VERSION_MAJOR, minor = CORVELLA_TEST_VERSION_MINOR,
                            patch = CORVELLA_TEST_VERSION_PATCH;
    const auto versionText = std::to_string (major) + "." + std::to_string (minor) + "." + std::to_string (patch);

    // Each version is two 32 bit words, the high one first, with 16 bits per part: 1.2.3 would be
    // 0x00010002 and 0x00030000, the fourth part being zero.
    for (auto offset : { 8, 16 })       // file version, then product version
    {
        EXPECT_EQ (little (root.value, (std::size_t) offset, 4), major << 16 | minor);
        EXPECT_EQ (little (root.value, (std::size_t) offset + 4, 4), patch << 16);
    }

    const auto* strings = child (root, "StringFileInfo");
    ASSERT_NE (strings, nullptr);
    const auto* table = child (*strings, "040904E4");
    ASSERT_NE (table, nullptr);

    // Gathered in a map so that one comparison finds missing, wrong and surplus strings, whatever
    // their order.
    std::map<std::string, std::string> values;
    for (const auto& value : table->children)
        values[value.key] = value.value;

    const auto& program = GetParam();
    EXPECT_EQ (values, (std::map<std::string, std::string> { { "CompanyName", "Corvella" },
                                                             { "FileDescription", program.description },
                                                             { "FileVersion", versionText },
                                                             { "InternalName", program.fileName },
                                                             { "LegalCopyright", "Copyright (C) 2026 Corvella" },
                                                             { "OriginalFilename", std::string (program.fileName) + ".exe" },
                                                             { "ProductName", "CV_FU_TCompressor" },
                                                             { "ProductVersion", versionText } }));

    // The translation must name the same pair as the string table's key "040904E4": language
    // 0x0409 and code page 0x04E4, which is 1252. Four bytes leave room for exactly one pair.
    const auto* variables = child (root, "VarFileInfo");
    ASSERT_NE (variables, nullptr);
    const auto* translation = child (*variables, "Translation");
    ASSERT_NE (translation, nullptr);
    ASSERT_EQ (translation->value.size(), 4u);
    EXPECT_EQ (little (translation->value, 0, 2), 0x0409u);
    EXPECT_EQ (little (translation->value, 2, 2), 1252u);
}

} // namespace
