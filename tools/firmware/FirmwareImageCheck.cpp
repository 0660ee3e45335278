/*
 * Vets an Intel HEX text in two passes and gives back the first problem met. checkRecords walks
 * the text with FirmwareImageReader and judges each record; only if it finds nothing does
 * checkFrames run the same text through ProgramMessageBuilder to see that each message can be
 * built. The reader and builder only refuse a line, so refusalReason works out the cause
 * afterwards from its text. Both passes report through problemAt, and describeProblem turns the
 * result into one line of text.
 */
#include "FirmwareImageCheck.h"

#include "FirmwareImageReader.h"
#include "FrameCodec.h"
#include "HexRecord.h"
#include "ProgramMessageBuilder.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace
{

// Counts characters of the input, not of the output: an escaped byte takes four, so 100 control
// bytes show as 400 characters and the dots.
constexpr std::size_t longestShownLine = 100;

bool isHexDigit (char c) noexcept
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only for characters that isHexDigit accepts, since anything else falls through to the last line
// and gives a meaningless number. 'b' gives 11.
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
        // Where char is signed, a byte such as 0xe9 would reach snprintf as a negative int and
        // print as ffffffe9, cut off by the small buffer.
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
    // The order of these tests matters: each relies on the ones before, and the byte count may be
    // decoded only once the line is known to be long enough and all hexadecimal.
    if (line.empty())
        return "empty line";

    if (line[0] != ':')
        return "does not start with ':'";

    // Positions are 1-based and count the colon, so in ":0G" the G is character 3.
    for (std::size_t i = 1; i < line.size(); ++i)
        if (! isHexDigit (line[i]))
            return "character " + std::to_string (i + 1) + " is not a hexadecimal digit";

    const auto digits = line.size() - 1;

    if (digits % 2 != 0)
        return "odd number of hexadecimal digits";

    if (digits / 2 < hexRecordOverhead)
        return "too short for a record";

    const auto declared = (std::size_t) (hexValue (line[1]) * 16 + hexValue (line[2]));

    // ":0300300002337A1E" has 16 digits, so 8 bytes; it declares 3, and with the 5 bytes of
    // overhead that matches.
    if (declared + hexRecordOverhead != digits / 2)
        return "byte count " + std::to_string (declared) + " does not match the "
                 + std::to_string (digits / 2 - hexRecordOverhead) + " data bytes on the line";

    // Reached by elimination, so it holds only while the parser has no further ground for refusal;
    // a new one needs its own test above.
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

// Takes the raw line and escapes it here. refusalReason must see the raw text too, or its
// character positions would shift.
FirmwareImageProblem problemAt (int lineNumber, const juce::String& line, std::string reason)
{
    return { lineNumber, printable (line.toStdString()), std::move (reason) };
}

/** Reads every line as the program does and judges each record on its own. */
FirmwareImageProblem checkRecords (const std::string& image)
{
    FirmwareImageReader reader (image.data(), image.size());
    reader.openImage();

    if (! reader.rewind() || reader.totalLines() == 0)
        return { 1, {}, "the image is empty" };

    std::array<std::uint8_t, maxHexRecordBytes> bytes {};
    bool endSeen = false;

    while (! reader.atEnd())
    {
        // Every line before a refused one was a record, so the count names the line.
        const auto lineNumber = reader.linesRead() + 1;
        const auto count = reader.readRecord (bytes.data(), bytes.size());
        const auto& line = reader.lastLine();

        if (count == 0)
            return problemAt (lineNumber, line, refusalReason (line.toStdString()));

        if (endSeen)
            return problemAt (lineNumber, line, "text after the end-of-file record");

        // The bytes run count, two of address, type, so the type is at index 3.
        const auto type = bytes[3];
        const auto rule = ruleFor (type);

        if (! rule.known)
            return problemAt (lineNumber, line, "unknown record type " + std::to_string (type));

        if (rule.dataBytes >= 0 && (int) bytes[0] != rule.dataBytes)
            return problemAt (lineNumber, line, "record type " + std::to_string (type) + " must have "
                                                  + std::to_string (rule.dataBytes) + " data bytes");

        // Plain assignment is enough: once true, the next record read returns above, a second
        // end-of-file record included.
        endSeen = (type == hexEndOfFile);
    }

    if (! endSeen)
        return problemAt (reader.totalLines(), reader.lastLine(), "the last line is not the end-of-file record");

    return {};
}

/** Cuts the image into program messages exactly as the exchange will: the builder gives
    only frames that fit one report, so a record it cannot send is found here and not after
    the device has been erased. */
FirmwareImageProblem checkFrames (const std::string& image)
{
    ProgramMessageBuilder builder (image.data(), image.size());
    builder.openImage();

    if (! builder.rewind())
        return { 1, {}, "the image cannot be read" };

    std::array<std::uint8_t, messageBufferSize> message {};

    for (;;)
    {
        // next() requires it, but only the result matters here.
        std::size_t length = 0;
        const auto result = builder.next (message.data(), message.size(), length);
        const auto lineNumber = builder.faultyLine();

        switch (result)
        {
            case ProgramMessageBuilder::Result::endOfImage:
                return {};

            case ProgramMessageBuilder::Result::badLine:
                return problemAt (lineNumber, builder.lastLine(), refusalReason (builder.lastLine().toStdString()));

            case ProgramMessageBuilder::Result::recordTooLong:
                return problemAt (lineNumber, builder.lastLine(),
                                  "the record's frame does not fit one " + std::to_string (maxFrameLength - 1)
                                    + "-byte report");

            case ProgramMessageBuilder::Result::message:
                // Leaves the switch, not the loop, which goes on to the next message.
                break;
        }
    }
}

} // namespace

FirmwareImageProblem checkFirmwareImage (const std::string& image)
{
    if (image.empty())
        return { 1, {}, "the image is empty" };

    auto problem = checkRecords (image);

    if (! problem.found())
        problem = checkFrames (image);

    return problem;
}

std::string describeProblem (const std::string& fileName, const FirmwareImageProblem& problem)
{
    return fileName + ":" + std::to_string (problem.lineNumber) + ": bad firmware image line "
             + std::to_string (problem.lineNumber) + " (" + problem.reason + "): " + problem.lineText;
}
