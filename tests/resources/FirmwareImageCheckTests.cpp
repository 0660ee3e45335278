#include "FirmwareImageCheck.h"
#include "IntelHexWriter.h"
#include "ResourceFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace
{

// The image as lines with their own line ends, so that a case can damage either.
struct Line
{
    std::string text;
    // Lines that a case adds get this ending too unless it gives another.
    std::string end = "\r\n";
};

using Lines = std::vector<Line>;

Lines splitLines (const std::string& image)
{
    Lines lines;

    for (std::size_t start = 0; start < image.size();)
    {
        // A last line without an ending runs to the end of the image. For "ab\r\ncd" the first
        // pass takes 0 to 2 and moves to 4, the second takes 4 to 6 and moves to 8, which ends the
        // loop.
        const auto end = std::min (image.find ("\r\n", start), image.size());
        lines.push_back ({ image.substr (start, end - start) });
        start = end + 2;
    }

    return lines;
}

std::string joinLines (const Lines& lines)
{
    std::string image;

    // Puts an ending after the last line as well, even if the image that was split had none there.
    for (const auto& line : lines)
        image += line.text + line.end;

    return image;
}

/** A record line with a correct checksum, for damage the checksum alone would not show. The
    count is taken as given, so it may disagree with the data. */
std::string record (const IntelHexWriter::Bytes& bytes)
{
    return IntelHexWriter::line (IntelHexWriter::withChecksum (bytes), IntelHexWriter::Digits::lowerCase);
}

/** A data record of count bytes of 0x10, each of which a frame escapes: sixteen fit one
    report alone but not in a pair, thirty-two do not fit at all. */
std::string escapedRecord (int count)
{
    return IntelHexWriter::recordLine (0x00, 0x9180, IntelHexWriter::Bytes ((std::size_t) count, 0x10),
                                       IntelHexWriter::Digits::lowerCase);
}

// A failed assertion in SetUp keeps the test body from running, so the cases can index the lines
// without checks of their own.
class FirmwareImageCheck : public ::testing::Test
{
protected:
    // The cases below damage lines by number: they need the whole stand-in image.
    void SetUp() override { ASSERT_EQ (lines.size(), 7400u); }

    const std::string image = readResourceFile (standInFirmwarePath);
    // Must stay declared after image, since members are initialised in the order of their
    // declaration and this one is made from it.
    const Lines lines = splitLines (image);
};

TEST_F (FirmwareImageCheck, AcceptsTheStandInAndASmallCleanImage)
{
    EXPECT_FALSE (checkFirmwareImage (image).found()) << checkFirmwareImage (image).reason;

    // The first record sets the upper address word 0x1d00 and the second puts four bytes at offset
    // 0x9180, so the data lies at 0x1d009180. The first checksum is 0xdd, as 2 + 4 + 0x1d is 0x23
    // and 0x100 - 0x23 is 0xdd.
    const auto small = record ({ 2, 0, 0, 4, 0x1d, 0x00 }) + "\r\n"
                     + record ({ 4, 0x91, 0x80, 0, 1, 2, 3, 4 }) + "\r\n"
                     + ":00000001ff\r\n";
    EXPECT_FALSE (checkFirmwareImage (small).found()) << checkFirmwareImage (small).reason;
}

struct Damage
{
    const char* name;
    std::function<void (Lines&)> apply;
    int badLine;
    // A part of the expected reason; the checker's text may hold more around it.
    const char* reason;
};

TEST_F (FirmwareImageCheck, NamesTheFirstBadLineAndWhy)
{
    const std::vector<Damage> cases {
        { "bad checksum", [] (Lines& l) { l[99].text.back() = l[99].text.back() == '0' ? '1' : '0'; },
          100, "bad checksum" },
        { "non-hex character", [] (Lines& l) { l[1999].text[10] = 'g'; },
          2000, "character 11 is not a hexadecimal digit" },
        { "zero byte inside a line, which ends the line there", [] (Lines& l) { l[500].text[20] = '\0'; },
          501, "odd number of hexadecimal digits" },
        { "missing colon", [] (Lines& l) { l[6].text[0] = ';'; },
          7, "does not start with ':'" },
        { "odd digit count", [] (Lines& l) { l[299].text.pop_back(); },
          300, "odd number of hexadecimal digits" },
        { "byte count not matching the data", [] (Lines& l) {
              // The count says 15 but 16 data bytes follow. The checksum is computed over these
              // very bytes, so it cannot be the reason reported.
              l[12].text = record ({ 0x0f, 0x91, 0x80, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 }); },
          13, "byte count 15 does not match the 16 data bytes" },
        { "unknown record type", [] (Lines& l) { l[49].text = record ({ 0, 0, 0, 7 }); },
          50, "unknown record type 7" },
        { "address record with three data bytes", [] (Lines& l) { l[0].text = record ({ 3, 0, 0, 4, 0x1d, 0, 0 }); },
          1, "record type 4 must have 2 data bytes" },
        { "blank line in the middle", [] (Lines& l) { l.insert (l.begin() + 3999, Line {}); },
          4000, "empty line" },
        { "pair of records too long for one report, then one that is even alone",
          [] (Lines& l) { l[20].text = escapedRecord (16); l[21].text = escapedRecord (32); },
          22, "does not fit one 64-byte report" },
        { "end-of-file record missing", [] (Lines& l) { l.pop_back(); },
          7399, "the last line is not the end-of-file record" },
        { "end-of-file record in the middle", [] (Lines& l) { l.insert (l.begin() + 9, Line { ":00000001ff" }); },
          11, "text after the end-of-file record" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh copy for each case, so that damage does not add up and move the first bad line.
        auto damaged = lines;
        c.apply (damaged);

        const auto problem = checkFirmwareImage (joinLines (damaged));
        // Stops the whole test, as the line number and reason mean nothing when no problem was
        // found.
        ASSERT_TRUE (problem.found());
        EXPECT_EQ (problem.lineNumber, c.badLine);
        EXPECT_NE (problem.reason.find (c.reason), std::string::npos) << problem.reason;
    }
}

// What the program's reader takes and the exchange can send is accepted.
TEST_F (FirmwareImageCheck, AcceptsWhatTheProgramReadsAndSends)
{
    // Each case changes the line ends or the records but leaves an image that must pass. The last
    // one replaces forty records, indices 20 to 59, which all carry the same address.
    const std::vector<std::pair<const char*, std::function<void (Lines&)>>> cases {
        { "line feeds alone", [] (Lines& l) { for (auto& line : l) line.end = "\n"; } },
        { "carriage returns alone", [] (Lines& l) { for (auto& line : l) line.end = "\r"; } },
        { "no line end after the last line", [] (Lines& l) { l.back().end.clear(); } },
        { "empty lines at the end", [] (Lines& l) { l.push_back (Line {}); l.push_back (Line { "", "\n" }); } },
        { "records full of framing bytes, each pair split in two",
          [] (Lines& l) { for (std::size_t i = 20; i < 60; ++i) l[i].text = escapedRecord (16); } },
    };

    for (const auto& [name, apply] : cases)
    {
        SCOPED_TRACE (name);
        auto changed = lines;
        apply (changed);

        const auto problem = checkFirmwareImage (joinLines (changed));
        EXPECT_FALSE (problem.found()) << "line " << problem.lineNumber << " (" << problem.reason << "): " << problem.lineText;
    }
}

TEST_F (FirmwareImageCheck, MessageShowsFileLineAndReadableText)
{
    auto damaged = lines;
    damaged[99].text[5] = '\x01';

    const auto message = describeProblem ("maker.hex", checkFirmwareImage (joinLines (damaged)));

    // Searching backwards from position 0 can match at the very start alone, so this tests how the
    // message begins.
    EXPECT_EQ (message.rfind ("maker.hex:100: bad firmware image line 100", 0), 0u) << message;
    EXPECT_NE (message.find (damaged[99].text.substr (0, 5) + "\\x01" + damaged[99].text.substr (6)), std::string::npos)
        << message;
}

TEST (FirmwareImageCheckEdges, EmptyImageAndRunawayLine)
{
    EXPECT_EQ (checkFirmwareImage ("").lineNumber, 1);

    // A file that is not HEX at all: the message must not drown the build log.
    const auto problem = checkFirmwareImage (std::string (100000, 'x'));
    ASSERT_TRUE (problem.found());
    EXPECT_EQ (problem.lineNumber, 1);
    // The line is 100000 characters long, so the checker has to shorten the text it keeps.
    EXPECT_LT (problem.lineText.size(), 200u);
}

} // namespace
