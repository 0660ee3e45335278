// The cutting of an image into program messages: two records where their frame fits one
// report and the pair can be carried out twice, one where not, and the lines at fault named
// for the build-time check.

#include "ExchangeRig.h"
#include "IntelHexWriter.h"
#include "ProgramMessageBuilder.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace
{
    using namespace ExchangeRig;

    /** A data record of count bytes, all of one value. */
    std::string filledRecord (std::uint8_t value, int count, int address = 0)
    {
        // The parentheses around count and value matter: braces would make a list of two bytes.
        // The address is cut to 16 bits, as a record has no room for more.
        return IntelHexWriter::recordLine (0x00, static_cast<std::uint16_t> (address), Bytes ((std::size_t) count, value));
    }

    // Sixteen bytes that all need escaping: alone a record fits a report, two of them do not.
    const std::string escaped01 = filledRecord (0x01, 16, 0x0000);
    const std::string escaped04 = filledRecord (0x04, 16, 0x0010);
    // Its byte count, 16, is 0x10 as well and needs an escape of its own.
    const std::string escaped10 = filledRecord (0x10, 16, 0x0020);
    // The 32 data bytes become 64 with their escapes, and the framing, CRC and record header take
    // the frame past 65.
    const std::string escapedTooLong = filledRecord (0x10, 32, 0x0030);   // not even alone

    /** The bytes of a record line, as the device gets them. */
    Bytes bytesOfLine (const std::string& line)
    {
        Bytes bytes;
        // Starts behind the colon and takes two digits at a time. The line must come without its
        // line end, and stoi throws where a pair doesn't start with a hex digit, so this is for
        // good lines.
        for (std::size_t i = 1; i + 1 < line.size(); i += 2)
            bytes.push_back (static_cast<std::uint8_t> (std::stoi (line.substr (i, 2), nullptr, 16)));
        return bytes;
    }

    struct CutCase
    {
        const char* name;
        std::vector<std::string> lines;
        // One entry for each message expected before the end or the fault.
        std::vector<int> recordsPerMessage;
        ProgramMessageBuilder::Result end;
        int faultyLine;            // 1-based; 0 for the normal end
    };

    class ProgramMessages : public testing::TestWithParam<CutCase> {};

    // Takes messages from the builder until it gives another result, then compares how the records
    // were grouped, which bytes went out and how it ended.
    TEST_P (ProgramMessages, PairWhatFitsOneReportAndNameTheLineAtFault)
    {
        const auto& c = GetParam();
        std::string text;
        for (const auto& line : c.lines)
            text += line + "\r\n";

        ProgramMessageBuilder builder (text.data(), text.size());
        builder.openImage();
        ASSERT_TRUE (builder.rewind());

        std::vector<int> recordsPerMessage;
        Bytes sent;
        auto result = ProgramMessageBuilder::Result::message;

        // A builder that never ends leaves the loop with the result still at message, which the
        // comparison with the expected end then catches.
        for (int guard = 0; guard < 100; ++guard)
        {
            std::array<std::uint8_t, messageBufferSize> message {};
            std::size_t length = 0;
            result = builder.next (message.data(), message.size(), length);

            if (result != ProgramMessageBuilder::Result::message)
                break;

            ASSERT_EQ (message[0], programCode);
            // The length is measured as a frame, escapes included, since the plain message length
            // doesn't tell whether it fits a report.
            EXPECT_LE (frameLengthFor (message.data(), length), maxFrameLength) << "message " << recordsPerMessage.size();

            int records = 0;
            // Walks from record to record behind the command byte. A record takes its data count
            // plus five bytes, so 16 data bytes at position 1 put the next record at 22.
            for (std::size_t at = 1; at < length; at += message[at] + 5u)
                ++records;

            recordsPerMessage.push_back (records);
            sent.insert (sent.end(), message.begin() + 1, message.begin() + (long) length);
            // A record that was read but held back for the next message must not be counted yet.
            EXPECT_EQ (builder.linesSent(), std::accumulate (recordsPerMessage.begin(), recordsPerMessage.end(), 0));
        }

        EXPECT_EQ (recordsPerMessage, c.recordsPerMessage);
        EXPECT_EQ (result, c.end);

        // Every record that went out went out once, in the image's order.
        Bytes expected;
        // Converts just the lines that were sent, so a faulty line never gets to bytesOfLine.
        for (std::size_t i = 0; i < (std::size_t) builder.linesSent(); ++i)
        {
            const auto bytes = bytesOfLine (c.lines[i]);
            expected.insert (expected.end(), bytes.begin(), bytes.end());
        }
        EXPECT_EQ (sent, expected);

        if (c.faultyLine > 0)
        {
            EXPECT_EQ (builder.faultyLine(), c.faultyLine);
            // The text is expected without its line end.
            EXPECT_EQ (builder.lastLine(), juce::String (c.lines[(std::size_t) c.faultyLine - 1]));
        }
        else
        {
            EXPECT_EQ (builder.linesSent(), builder.totalLines());
        }
    }

    using R = ProgramMessageBuilder::Result;

    // In the second case line1 takes escaped10 along, escaped04 goes alone because escaped01 no
    // longer fits, and escaped01 then leads with line5: 2, 1, 2. The two faults differ in what
    // goes out before them. A record that is too long lets the one before it go first, giving one
    // message, whereas a bad line met while looking for a partner ends the cutting at once, so
    // line1 or the held-back escaped04 is not sent.
    INSTANTIATE_TEST_SUITE_P (Images, ProgramMessages, testing::Values (
        CutCase { "plainRecordsGoInPairs", { line1, line2, line3, line4, line5 }, { 2, 2, 1 }, R::endOfImage, 0 },
        CutCase { "escapedPairIsSplitAndTheSecondLeadsTheNext",
                  { line1, escaped10, escaped04, escaped01, line5 }, { 2, 1, 2 }, R::endOfImage, 0 },
        CutCase { "noEscapedPairFits", { escaped01, escaped04, escaped10, escaped01 }, { 1, 1, 1, 1 }, R::endOfImage, 0 },
        // A message carried out twice (reply lost, command resent) must land where it did the
        // first time, so an address record never follows a data record in one message.
        CutCase { "linearAddressAfterDataLeadsTheNext", { line3, line1, line4, line5 }, { 1, 2, 1 }, R::endOfImage, 0 },
        CutCase { "segmentAddressAfterDataLeadsTheNext", { line3, ":020000021000ec", line4, line5 }, { 1, 2, 1 }, R::endOfImage, 0 },
        CutCase { "recordTooLongEvenAlone", { line1, escapedTooLong, line5 }, { 1 }, R::recordTooLong, 2 },
        CutCase { "carriedRecordTooLongEvenAlone", { line1, line2, escaped10, escapedTooLong, line5 }, { 2, 1 }, R::recordTooLong, 4 },
        CutCase { "badSecondLineOfAPair", { line1, ":0200000400", line5 }, {}, R::badLine, 2 },
        CutCase { "badLineAfterACarriedRecord", { escaped01, escaped04, "020000040000fa", line5 }, { 1 }, R::badLine, 3 }),
        [] (const auto& testCase) { return std::string (testCase.param.name); });

    //==============================================================================
    TEST (ProgramMessages, AnImageFullOfFramingBytesGoesOutWholeThroughTheExchange)
    {
        std::vector<std::string> lines { line1 };
        for (int i = 0; i < 12; ++i)
            lines.push_back (filledRecord (i % 3 == 0 ? 0x01 : i % 3 == 1 ? 0x04 : 0x10, 16, 16 * i));
        lines.push_back (line5);

        std::string text;
        for (const auto& line : lines)
            text += line + "\r\n";

        Rig rig (text);
        rig.link.responder = answerEverything;
        ASSERT_TRUE (rig.exchange.sendCommand (BootCommand::checkDevice));
        rig.runFor (200);

        ASSERT_TRUE (rig.done) << "last text: " << (rig.texts.empty() ? juce::String() : rig.texts.back().second);

        Bytes sent, expected;
        for (const auto& m : rig.programMessages())
            sent.insert (sent.end(), m.begin() + 1, m.end());
        for (const auto& line : lines)
        {
            const auto bytes = bytesOfLine (line);
            expected.insert (expected.end(), bytes.begin(), bytes.end());
        }

        EXPECT_EQ (sent, expected) << "every record once, in order";
        EXPECT_GT (rig.programMessages().size(), (lines.size() + 1) / 2) << "no pair was split";

        for (const auto& w : rig.link.writes)
            EXPECT_LE (w.report.size(), maxFrameLength);

        ASSERT_FALSE (rig.fractions.empty());
        EXPECT_TRUE (std::is_sorted (rig.fractions.begin(), rig.fractions.end()));
        EXPECT_EQ (rig.fractions.back(), 1.0);
        EXPECT_EQ (rig.textsOnly(), (TextList { "Erasing...", "Programming..." }));
    }
}
