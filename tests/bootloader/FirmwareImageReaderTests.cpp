#include "FirmwareImageReader.h"

#include "BinaryData.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    using Bytes = std::vector<std::uint8_t>;

    // The last byte brings the sum of the record to 0 modulo 256: here 02 + 04 = 06, and 06 + fa =
    // 100 hex.
    const Bytes addressLow  { 0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0xfa };
    const Bytes addressBoot { 0x02, 0x00, 0x00, 0x04, 0x1f, 0xc0, 0x1b };
    const Bytes endOfFile   { 0x00, 0x00, 0x00, 0x01, 0xff };

    // Reads records until the reader gives 0, as the exchange does.
    std::vector<Bytes> readAll (FirmwareImageReader& reader, std::size_t maxBytes = 64)
    {
        // A record longer than maxBytes is refused with 0 as well, so the list can stop short of
        // the image's end; callers check its contents or its size.
        std::vector<Bytes> records;

        // The bound must stay above the record count of the largest image read here, 7400. It
        // keeps a reader that never gives 0 from hanging the test.
        for (int guard = 0; guard < 10000; ++guard)
        {
            Bytes out (maxBytes);
            const auto count = reader.readRecord (out.data(), out.size());

            if (count == 0)
                break;

            out.resize (count);
            records.push_back (out);
        }

        return records;
    }

    //==============================================================================
    struct LineEndCase
    {
        // Becomes the suffix of the test's name, so it must be unique in its table and made of
        // letters, digits or underscores.
        const char* name;
        std::string text;
    };

    class ReaderLineEnds : public testing::TestWithParam<LineEndCase> {};

    TEST_P (ReaderLineEnds, ReadsTheSameRecordsWhateverEndsTheLines)
    {
        const auto& text = GetParam().text;
        FirmwareImageReader reader (text.data(), text.size());

        ASSERT_TRUE (reader.openImage());
        EXPECT_EQ (reader.totalLines(), 3);
        ASSERT_TRUE (reader.rewind());

        EXPECT_EQ (readAll (reader), (std::vector<Bytes> { addressLow, addressBoot, endOfFile }));
        EXPECT_EQ (reader.linesRead(), 3);
        EXPECT_TRUE (reader.atEnd());
    }

    INSTANTIATE_TEST_SUITE_P (TextList, ReaderLineEnds, testing::Values (
        LineEndCase { "crLf", ":020000040000fa\r\n:020000041fc01b\r\n:00000001ff\r\n" },
        LineEndCase { "lfOnly", ":020000040000fa\n:020000041fc01b\n:00000001ff\n" },
        LineEndCase { "crOnly", ":020000040000fa\r:020000041fc01b\r:00000001ff\r" },
        LineEndCase { "mixed", ":020000040000fa\r\n:020000041fc01b\r:00000001ff\n" },
        LineEndCase { "zeroByte", std::string (":020000040000fa\0:020000041fc01b\0:00000001ff", 43) },
        LineEndCase { "noEndAfterLastLine", ":020000040000fa\r\n:020000041fc01b\r\n:00000001ff" },
        LineEndCase { "emptyLinesAfterTheLast", ":020000040000fa\r\n:020000041fc01b\r\n:00000001ff\r\n\r\n\n" }),
        [] (const auto& testCase) { return std::string (testCase.param.name); });

    //==============================================================================
    struct BadLineCase
    {
        const char* name;
        std::string line;
    };

    class ReaderRefusedLine : public testing::TestWithParam<BadLineCase> {};

    TEST_P (ReaderRefusedLine, IsConsumedUncountedAndToldApartFromTheEnd)
    {
        const auto text = ":020000040000fa\r\n" + GetParam().line + "\r\n:00000001ff\r\n";
        FirmwareImageReader reader (text.data(), text.size());
        reader.openImage();
        ASSERT_TRUE (reader.rewind());

        Bytes out (32);
        EXPECT_EQ (reader.readRecord (out.data(), out.size()), 7);

        // The return value alone would look like the end; atEnd staying false and linesRead
        // staying at 1 mark it as a refusal.
        EXPECT_EQ (reader.readRecord (out.data(), out.size()), 0);
        EXPECT_FALSE (reader.atEnd());
        EXPECT_EQ (reader.linesRead(), 1);

        // The refused line is gone: the next call reads the line after it.
        EXPECT_EQ (reader.readRecord (out.data(), out.size()), 5);
        EXPECT_EQ (Bytes (out.begin(), out.begin() + 5), endOfFile);
        EXPECT_EQ (reader.readRecord (out.data(), out.size()), 0);
        EXPECT_FALSE (reader.atEnd()) << "an image with a refused line never ends normally";
    }

    // wrongByteCount has a right checksum (03 + 04 + 1f + c0 + 1a = 1a0 hex in its low byte 00
    // once 1f + c0 is carried) but announces three data bytes and carries two. The last case has a
    // right checksum too: 40 hex is 64 data bytes, 69 bytes in all, more than the 32 offered here.
    INSTANTIATE_TEST_SUITE_P (Lines, ReaderRefusedLine, testing::Values (
        BadLineCase { "noColon", "020000041fc01b" },
        BadLineCase { "blankLine", "" },
        BadLineCase { "oddDigits", ":020000041fc01b0" },
        BadLineCase { "badChecksum", ":020000041fc01c" },
        BadLineCase { "wrongByteCount", ":030000041fc01a" },
        BadLineCase { "nonHex", ":020000041gc01b" },
        BadLineCase { "longerThanTheBound", ":40000000" + std::string (128, '0') + "c0" }),
        [] (const auto& testCase) { return std::string (testCase.param.name); });

    //==============================================================================
    TEST (ReaderLifecycle, NeedsOpenThenRewindBeforeItGivesRecords)
    {
        const std::string text = ":020000040000fa\r\n:00000001ff\r\n";
        FirmwareImageReader reader (text.data(), text.size());
        Bytes out (32);

        EXPECT_FALSE (reader.rewind());
        EXPECT_EQ (reader.readRecord (out.data(), out.size()), 0);
        EXPECT_FALSE (reader.atEnd());

        reader.openImage();
        EXPECT_EQ (reader.readRecord (out.data(), out.size()), 0) << "openImage leaves the image at its end";
        EXPECT_FALSE (reader.atEnd()) << "nothing has been read since opening";

        ASSERT_TRUE (reader.rewind());
        EXPECT_EQ (readAll (reader).size(), 2u);
        EXPECT_TRUE (reader.atEnd());

        // A second pass starts over and counts again from zero.
        ASSERT_TRUE (reader.rewind());
        EXPECT_EQ (reader.linesRead(), 0);
        EXPECT_FALSE (reader.atEnd());
        EXPECT_EQ (readAll (reader).size(), 2u);
        EXPECT_EQ (reader.linesRead(), 2);

        // Opened again after a whole pass, it is not at its end until it has been read again.
        reader.openImage();
        EXPECT_EQ (reader.readRecord (out.data(), out.size()), 0);
        EXPECT_FALSE (reader.atEnd());
    }

    TEST (ReaderLifecycle, EmptyImageNeverEndsNormally)
    {
        // With no lines to read, rewind still succeeds, yet atEnd stays false, so an empty image
        // can't pass for one that was read through.
        FirmwareImageReader reader (nullptr, 0);
        reader.openImage();
        ASSERT_TRUE (reader.rewind());

        Bytes out (32);
        EXPECT_EQ (reader.totalLines(), 0);
        EXPECT_EQ (reader.readRecord (out.data(), out.size()), 0);
        EXPECT_FALSE (reader.atEnd());
    }

    TEST (ReaderLifecycle, RecordLongerThanTheCallersRoomIsRefused)
    {
        const std::string text = ":020000041fc01b\r\n";
        FirmwareImageReader reader (text.data(), text.size());
        reader.openImage();
        ASSERT_TRUE (reader.rewind());

        // The record has seven bytes and the reader is told of room for six; the seventh place
        // keeps its 0xee unless the bound is overrun.
        Bytes out (7, 0xee);
        EXPECT_EQ (reader.readRecord (out.data(), 6), 0);
        EXPECT_EQ (out[6], 0xee);
        EXPECT_FALSE (reader.atEnd());
    }

    //==============================================================================
    TEST (EmbeddedImage, Has7400RecordsStartingWithTheLowAddressRecord)
    {
        FirmwareImageReader reader (BinaryData::firmware_hex, static_cast<std::size_t> (BinaryData::firmware_hexSize));
        reader.openImage();
        EXPECT_EQ (reader.totalLines(), 7400);

        ASSERT_TRUE (reader.rewind());
        const auto records = readAll (reader);

        // Stops the test on a wrong count, because the indexing below needs at least two records.
        ASSERT_EQ (records.size(), 7400u);
        EXPECT_EQ (records[0], addressLow);
        EXPECT_EQ (records[1], addressBoot);
        EXPECT_EQ (records.back(), endOfFile);
        EXPECT_EQ (reader.linesRead(), 7400);
        EXPECT_TRUE (reader.atEnd());
    }
}
