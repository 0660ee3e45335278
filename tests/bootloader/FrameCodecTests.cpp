/*
 * Checks a frame codec from both ends and then joins them with random messages. On the wire a
 * frame is a start byte, the message, its CRC with the low byte first, and an end byte; control
 * values inside are preceded by an escape byte. The encoder also puts a zero report number in
 * front, which is left out of what the decoder is fed. The decoder keeps its state from one chunk
 * to the next, and after a complete frame it drops input until its user clears the completion
 * flag.
 */
#include "FrameCodec.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{
    using Bytes = std::vector<std::uint8_t>;

    // A plain bit-at-a-time CRC-16/XMODEM to check the nibble table against.
    std::uint16_t referenceCrc (const Bytes& data)
    {
        std::uint16_t crc = 0;

        for (auto b : data)
        {
            // The byte enters at the top and is shifted out through bit 15. For the single byte
            // 0x01 the value starts at 0x0100, reaches 0x8000 after seven shifts, and the eighth
            // pushes the bit out and leaves 0x1021, as in the singleSoh case below. The casts drop
            // what is shifted past bit 15.
            crc = static_cast<std::uint16_t> (crc ^ (b << 8));

            for (int bit = 0; bit < 8; ++bit)
                crc = static_cast<std::uint16_t> ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
        }

        return crc;
    }

    // An empty result means that the encoder refused the message, since its length is then 0.
    Bytes encode (const Bytes& message, std::size_t capacity = messageBufferSize)
    {
        Bytes out (capacity, 0xee);
        const auto length = encodeFrame (message.data(), message.size(), out.data(), out.size());
        out.resize (length);
        return out;
    }

    //==============================================================================
    struct CrcCase
    {
        const char* name;
        Bytes data;
        std::uint16_t crc;
    };

    class Crc16 : public testing::TestWithParam<CrcCase> {};

    TEST_P (Crc16, MatchesKnownValue)
    {
        const auto& c = GetParam();
        EXPECT_EQ (computeCrc16 (c.data.data(), c.data.size()), c.crc);
    }

    // 0x31c3 is the well-known check value of CRC-16/XMODEM for the text 123456789. With no bytes
    // the CRC stays at its start value 0, which matters to the decoder case with two zero bytes.
    INSTANTIATE_TEST_SUITE_P (Vectors, Crc16, testing::Values (
        CrcCase { "checkString", { '1', '2', '3', '4', '5', '6', '7', '8', '9' }, 0x31c3 },
        CrcCase { "noBytes", {}, 0x0000 },
        CrcCase { "singleSoh", { 0x01 }, 0x1021 },
        CrcCase { "highBitSetBytes", { 0xff, 0x80, 0xf0 }, 0x3be4 }),
        [] (const auto& testCase) { return std::string (testCase.param.name); });

    TEST (Crc16Table, AgreesWithABitwiseCrcOnRandomData)
    {
        // The fixed seed gives the same data on each run of the test, so a reported run number
        // leads back to the same bytes.
        std::mt19937 random (1234);

        for (int run = 0; run < 200; ++run)
        {
            Bytes data (random() % 64);
            for (auto& b : data)
                b = static_cast<std::uint8_t> (random());

            ASSERT_EQ (computeCrc16 (data.data(), data.size()), referenceCrc (data)) << "run " << run;
        }
    }

    //==============================================================================
    struct EncodeCase
    {
        const char* name;
        Bytes message;
        Bytes frame;
    };

    class EncodeFrame : public testing::TestWithParam<EncodeCase> {};

    TEST_P (EncodeFrame, ProducesTheExactReport)
    {
        EXPECT_EQ (encode (GetParam().message), GetParam().frame);
    }

    // The first case in full: 00 is the report number, 01 the start, 10 01 the escaped message
    // byte, 21 the low CRC byte, 10 10 the escaped high CRC byte, and 04 the end. The other two
    // messages have the CRCs 0x2042 and 0x50a5, whose bytes need no escape.
    INSTANTIATE_TEST_SUITE_P (Vectors, EncodeFrame, testing::Values (
        EncodeCase { "escapesMessageByteAndCrcHighByte", { 0x01 }, { 0x00, 0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04 } },
        EncodeCase { "eraseNeedsNoEscape", { 0x02 }, { 0x00, 0x01, 0x02, 0x42, 0x20, 0x04 } },
        EncodeCase { "finishNeedsNoEscape", { 0x05 }, { 0x00, 0x01, 0x05, 0xa5, 0x50, 0x04 } }),
        [] (const auto& testCase) { return std::string (testCase.param.name); });

    struct SizeCase
    {
        const char* name;
        Bytes message;
        // The room the encoder is told of; the buffer behind it is larger.
        std::size_t capacity;
        std::size_t expectedLength;   // 0: refused
    };

    class EncodeFrameSize : public testing::TestWithParam<SizeCase> {};

    // A frame costs five bytes beyond the message: report number, start, two CRC bytes and end. So
    // 60 plain bytes give 65, which is accepted, and 61 give 66. Escapes count as well: 31 bytes
    // of 0x10 become 62, and the five others take the frame past 65.
    TEST_P (EncodeFrameSize, RefusesWhatDoesNotFitOneReportWithoutWriting)
    {
        const auto& c = GetParam();
        // The eight extra bytes lie past the stated capacity, so an overrun lands in them and
        // shows up as a changed 0xee.
        Bytes out (c.capacity + 8, 0xee);

        EXPECT_EQ (encodeFrame (c.message.data(), c.message.size(), out.data(), c.capacity), c.expectedLength);

        // For a refusal this is 0 and the whole buffer must be unchanged, so the encoder has to
        // know that the frame fits before it stores its first byte.
        const auto firstUntouched = c.expectedLength;
        for (auto i = firstUntouched; i < out.size(); ++i)
            ASSERT_EQ (out[i], 0xee) << "byte " << i;
    }

    // 60 bytes of 0x55 have the CRC 0xe79a: nothing to escape, a frame of exactly 65 bytes.
    INSTANTIATE_TEST_SUITE_P (Limits, EncodeFrameSize, testing::Values (
        SizeCase { "emptyMessage", {}, messageBufferSize, 0 },
        SizeCase { "exactlyOneReport", Bytes (60, 0x55), messageBufferSize, 65 },
        SizeCase { "oneByteOverOneReport", Bytes (61, 0x55), messageBufferSize, 0 },
        SizeCase { "escapesPushOverOneReport", Bytes (31, 0x10), messageBufferSize, 0 },
        SizeCase { "largerThanTheMessageBuffer", Bytes (maxMessageLength + 1, 0x55), messageBufferSize, 0 },
        SizeCase { "outputTooSmall", { 0x01 }, 7, 0 },
        SizeCase { "outputJustLargeEnough", { 0x01 }, 8, 8 }),
        [] (const auto& testCase) { return std::string (testCase.param.name); });

    //==============================================================================
    struct DecodeCase
    {
        const char* name;
        std::vector<Bytes> chunks;
        bool complete;
        // Counts the unescaped bytes since the last start byte, the two CRC bytes included: a
        // one-byte message gives 3.
        std::uint16_t rxLength;
        Bytes rxStart;   // expected first bytes of rxData
    };

    Bytes concat (std::initializer_list<Bytes> parts)
    {
        Bytes all;
        for (const auto& p : parts)
            all.insert (all.end(), p.begin(), p.end());
        return all;
    }

    // The frame of the message 0x01 as the device sends it, without the report number.
    const Bytes sohFrame { 0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04 };

    std::vector<Bytes> chunksOf (std::size_t total, std::size_t chunkSize, std::uint8_t value)
    {
        std::vector<Bytes> chunks;
        // The last chunk takes what is left when total is no multiple of chunkSize. A chunkSize of
        // 0 would never end the loop.
        for (std::size_t done = 0; done < total; done += chunkSize)
            chunks.emplace_back (std::min (chunkSize, total - done), value);
        return chunks;
    }

    class Decode : public testing::TestWithParam<DecodeCase> {};

    TEST_P (Decode, LeavesTheExpectedState)
    {
        const auto& c = GetParam();
        // One decoder takes all the chunks of a case, so an escape or a half-received frame has to
        // survive from one feed to the next.
        BootFrameDecoder decoder;

        for (const auto& chunk : c.chunks)
            decoder.feed (chunk.data(), static_cast<std::uint16_t> (chunk.size()));

        EXPECT_EQ (decoder.frameComplete, c.complete);
        EXPECT_EQ (decoder.rxLength, c.rxLength);
        EXPECT_EQ (Bytes (decoder.rxData.begin(), decoder.rxData.begin() + (long) c.rxStart.size()), c.rxStart);
    }

    // Bytes are stored even before a start byte, which is why noise shows up in rxLength; a start
    // byte that isn't escaped begins again at 0. In restartAfter253Bytes five chunks of 60 make
    // 300 bytes, and 300 - 253 leaves 47. The sizes 99 and 100 pin the chunk limit: 92 + 7 is
    // decoded, 93 + 7 is ignored whole. Two zero bytes hold a matching CRC of an empty message,
    // yet that is no frame.
    INSTANTIATE_TEST_SUITE_P (Chunks, Decode, testing::Values (
        DecodeCase { "escapedFrame", { sohFrame }, true, 3, { 0x01, 0x21, 0x10 } },
        DecodeCase { "noiseBeforeAndZerosAfter", { concat ({ { 0x00, 0x00, 0x55 }, sohFrame, Bytes (20, 0) }) },
                     true, 3, { 0x01, 0x21, 0x10 } },
        DecodeCase { "twoZeroBytesAreNoFrame", { { 0x01, 0x00, 0x00, 0x04 } }, false, 2, { 0x00, 0x00 } },
        DecodeCase { "badCrcStaysIncomplete", { { 0x01, 0x02, 0x43, 0x20, 0x04 } }, false, 3, { 0x02, 0x43, 0x20 } },
        DecodeCase { "nextSohRecoversFromBadCrc", { { 0x01, 0x02, 0x43, 0x20, 0x04 }, { 0x01, 0x02, 0x42, 0x20, 0x04 } },
                     true, 3, { 0x02, 0x42, 0x20 } },
        DecodeCase { "frameSplitRightAfterDle", { { 0x01, 0x10 }, { 0x01, 0x21, 0x10 }, { 0x10, 0x04 } },
                     true, 3, { 0x01, 0x21, 0x10 } },
        DecodeCase { "dleEndingAChunkEscapesSohStartingTheNext", { { 0x55, 0x55, 0x10 }, { 0x01 } },
                     false, 3, { 0x55, 0x55, 0x01 } },
        DecodeCase { "bytesAfterACompleteFrameAreDropped", { concat ({ sohFrame, { 0x01, 0x77, 0x77 } }), { 0x01, 0x66 } },
                     true, 3, { 0x01, 0x21, 0x10 } },
        DecodeCase { "chunkOf99IsDecoded", { concat ({ Bytes (92, 0x55), sohFrame }) }, true, 3, { 0x01, 0x21, 0x10 } },
        DecodeCase { "chunkOf100IsIgnored", { concat ({ Bytes (93, 0x55), sohFrame }) }, false, 0, {} },
        DecodeCase { "restartAfter253Bytes", chunksOf (300, 60, 0x55), false, 47, Bytes (47, 0x55) },
        DecodeCase { "oversizedChunkIgnoredWhole", { Bytes (300, 0x55) }, false, 0, {} }),
        [] (const auto& testCase) { return std::string (testCase.param.name); });

    TEST (DecodeCount, FailedReadReportedAs65535IsIgnoredWithoutReadingTheBuffer)
    {
        // Only four bytes behind the pointer: a decoder that read 65535 of them would be caught
        // by the address checker, and any byte taken would change the state.
        const Bytes small { 0x01, 0x55, 0x55, 0x55 };
        BootFrameDecoder decoder;

        // The cast turns the -1 of a failed read into 65535, which is over the chunk limit and so
        // has to be ignored.
        decoder.feed (small.data(), static_cast<std::uint16_t> (-1));
        decoder.feed (small.data(), 0);

        EXPECT_EQ (decoder.rxLength, 0);
        EXPECT_FALSE (decoder.escapePending);
        EXPECT_FALSE (decoder.frameComplete);
    }

    //==============================================================================
    TEST (FrameRoundTrip, RandomMessagesInRandomChunksDecodeToThemselves)
    {
        std::mt19937 random (20261214);
        const std::uint8_t favourites[] = { frameStart, frameEnd, frameEscape, 0x00, 0xff };
        BootFrameDecoder decoder;   // reused, as the exchange does, so state left behind counts

        for (int run = 0; run < 2000; ++run)
        {
            // Up to 28 bytes always fits one report, even with every byte escaped.
            Bytes message (1 + random() % 28);
            // About a third of the bytes are drawn from the values above, so that escapes turn up
            // far more often than in evenly random data.
            for (auto& b : message)
                b = (random() % 3 == 0) ? favourites[random() % 5] : static_cast<std::uint8_t> (random());

            auto frame = encode (message);
            ASSERT_FALSE (frame.empty());

            // Noise without control bytes before the frame, zero padding after it.
            Bytes wire (random() % 6, 0x55);
            // Skips the report number, which the encoder writes and the decoder doesn't expect.
            wire.insert (wire.end(), frame.begin() + 1, frame.end());
            wire.insert (wire.end(), random() % 10, 0x00);

            for (std::size_t pos = 0; pos < wire.size();)
            {
                // Chunks of 1 to 12 bytes can cut the frame anywhere, even between an escape byte
                // and the byte it protects; the second bound keeps the last chunk inside the data.
                const auto size = std::min<std::size_t> (1 + random() % 12, wire.size() - pos);
                decoder.feed (wire.data() + pos, static_cast<std::uint16_t> (size));
                pos += size;
            }

            ASSERT_TRUE (decoder.frameComplete) << "run " << run;
            ASSERT_EQ (decoder.rxLength, message.size() + 2) << "run " << run;
            ASSERT_EQ (Bytes (decoder.rxData.begin(), decoder.rxData.begin() + (long) message.size()), message) << "run " << run;
            // Without this the decoder would drop the next run's bytes and still show this run's
            // message.
            decoder.frameComplete = false;
        }
    }
}
