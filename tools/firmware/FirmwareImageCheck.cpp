#include "FirmwareImageCheck.h"

#include "HexRecord.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace corvella
{
namespace
{

constexpr std::size_t longestShownLine = 100;

bool isHexDigit (char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue (char c) noexcept
{
    if (c >= '0' && c <= '9')  return c - '0';
    if (c >= 'a' && c <= 'f')  return c - 'a' + 10;
    return c - 'A' + 10;
}

// The offending text goes into a build log: control bytes and very long lines would make
// it unreadable, so they are escaped and cut.
std::string printable (const std::string& line)
{
    std::string shown;

    for (std::size_t i = 0; i < line.size() && i < longestShownLine; ++i)
    {
        const auto c = (unsigned char) line[i];

        if (c >= 0x20 && c < 0x7f)
        {
            shown += (char) c;
        }
        else
        {
            std::array<char, 8> escaped {};
            std::snprintf (escaped.data(), escaped.size(), "\\x%02x", c);
            shown += escaped.data();
        }
    }

    if (line.size() > longestShownLine)
        shown += "...";

    return shown;
}

/** Says why parseHexRecord refused a line; the parser only tells whether it did. */
std::string refusalReason (const std::string& line)
{
    if (line.empty())
        return "empty line";

    if (line[0] != ':')
        return "does not start with ':'";

    for (std::size_t i = 1; i < line.size(); ++i)
        if (! isHexDigit (line[i]))
            return "character " + std::to_string (i + 1) + " is not a hexadecimal digit";

    const auto digits = line.size() - 1;

    if (digits % 2 != 0)
        return "odd number of hexadecimal digits";

    if (digits / 2 < hexRecordOverhead)
        return "too short for a record";

    const auto declared = (std::size_t) (hexValue (line[1]) * 16 + hexValue (line[2]));

    if (declared + hexRecordOverhead != digits / 2)
        return "byte count " + std::to_string (declared) + " does not match the "
                 + std::to_string (digits / 2 - hexRecordOverhead) + " data bytes on the line";

    return "bad checksum";
}

struct RecordRule
{
    bool known;
    int dataBytes;      // the byte count the type requires; below 0: any
};

RecordRule ruleFor (std::uint8_t type) noexcept
{
    switch (type)
    {
        case hexData:                    return { true, -1 };
        case hexEndOfFile:               return { true, 0 };
        case hexExtendedSegmentAddress:  return { true, 2 };
        case hexStartSegmentAddress:     return { true, 4 };
        case hexExtendedLinearAddress:   return { true, 2 };
        case hexStartLinearAddress:      return { true, 4 };
        default:                         return { false, 0 };
    }
}

} // namespace

FirmwareImageProblem checkFirmwareImage (const std::string& image)
{
    if (image.empty())
        return { 1, {}, "the image is empty" };

    std::array<std::uint8_t, maxHexRecordBytes> bytes {};
    std::size_t start = 0;
    int lineNumber = 0;
    bool endSeen = false;
    std::string lastLine;

    while (start < image.size())
    {
        ++lineNumber;

        const auto end = image.find_first_of ("\r\n", start);
        const auto line = image.substr (start, end == std::string::npos ? std::string::npos : end - start);
        const auto problem = [&] (std::string reason) { return FirmwareImageProblem { lineNumber, printable (line), std::move (reason) }; };

        if (endSeen)
            return problem ("text after the end-of-file record");

        const auto count = parseHexRecord (line.data(), line.size(), bytes.data(), bytes.size());

        if (count == 0)
            return problem (refusalReason (line));

        const auto type = bytes[3];
        const auto rule = ruleFor (type);

        if (! rule.known)
            return problem ("unknown record type " + std::to_string (type));

        if (rule.dataBytes >= 0 && (int) bytes[0] != rule.dataBytes)
            return problem ("record type " + std::to_string (type) + " must have "
                              + std::to_string (rule.dataBytes) + " data bytes");

        if (end == std::string::npos || image.compare (end, 2, "\r\n") != 0)
            return problem ("line does not end with CR LF");

        endSeen = (type == hexEndOfFile);
        lastLine = line;
        start = end + 2;
    }

    if (! endSeen)
        return { lineNumber, printable (lastLine), "the last line is not the end-of-file record" };

    return {};
}

std::string describeProblem (const std::string& fileName, const FirmwareImageProblem& problem)
{
    return fileName + ":" + std::to_string (problem.lineNumber) + ": bad firmware image line "
             + std::to_string (problem.lineNumber) + " (" + problem.reason + "): " + problem.lineText;
}

} // namespace corvella
