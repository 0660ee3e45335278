// Arbitrary chunk sequences into the reply decoder, as the HID reads deliver them: raw
// chunks of any length, failed reads, whole frames from the encoder, and the owner clearing
// a completed frame, in any order.

#include "FrameCodec.h"
#include "FuzzInput.h"

#include <algorithm>
#include <array>
#include <memory>

namespace
{
    // Bit by bit, so that a wrong entry in the codec's nibble table cannot hide here too.
    std::uint16_t crcBitByBit (const std::uint8_t* data, std::size_t count)
    {
        std::uint16_t crc = 0;

        for (std::size_t i = 0; i < count; ++i)
        {
            crc = static_cast<std::uint16_t> (crc ^ (data[i] << 8));

            for (int bit = 0; bit < 8; ++bit)
                crc = static_cast<std::uint16_t> ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
        }

        return crc;
    }

    bool sameState (const BootFrameDecoder& a, const BootFrameDecoder& b)
    {
        return a.rxLength == b.rxLength && a.frameComplete == b.frameComplete
            && a.escapePending == b.escapePending && a.rxData == b.rxData;
    }

    void checkInvariants (const BootFrameDecoder& decoder)
    {
        fuzzCheck (decoder.rxLength <= BootFrameDecoder::restartLength, "rxLength stays within the buffer");

        if (decoder.frameComplete)
        {
            fuzzCheck (decoder.rxLength >= 3, "a complete frame holds a code and its CRC");
            const auto payload = static_cast<std::size_t> (decoder.rxLength - 2);
            const auto received = static_cast<std::uint16_t> (decoder.rxData[payload] | (decoder.rxData[payload + 1] << 8));
            fuzzCheck (crcBitByBit (decoder.rxData.data(), payload) == received, "a complete frame's CRC matches");
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    FuzzInput in (data, size);
    BootFrameDecoder decoder;

    while (! in.empty())
    {
        const auto before = decoder;

        switch (in.byte() % 4)
        {
            case 0:   // one read's worth of arbitrary bytes, in a buffer of exactly that size
            {
                const std::size_t wanted = in.byte();
                std::size_t count = 0;
                const auto* bytes = in.take (wanted, count);
                auto chunk = std::make_unique<std::uint8_t[]> (count);
                std::copy_n (bytes, count, chunk.get());
                decoder.feed (chunk.get(), static_cast<std::uint16_t> (count));

                if (count >= BootFrameDecoder::maxChunkLength)
                    fuzzCheck (sameState (decoder, before), "an oversized chunk is ignored whole");
                break;
            }

            case 1:   // a failed read: -1 seen as 65535 bytes, behind a one-byte buffer
            {
                auto chunk = std::make_unique<std::uint8_t[]> (1);
                decoder.feed (chunk.get(), static_cast<std::uint16_t> (-1));
                fuzzCheck (sameState (decoder, before), "a failed read is ignored");
                break;
            }

            case 2:   // a well-formed frame for a message from the input, as the device sends it
            {
                std::size_t length = 0;
                const auto* message = in.take (in.byte() % 60 + 1u, length);
                std::array<std::uint8_t, maxFrameLength> frame {};
                const auto frameLength = encodeFrame (message, length, frame.data(), frame.size());

                if (frameLength == 0)
                    break;

                decoder.feed (frame.data() + 1, static_cast<std::uint16_t> (frameLength - 1));

                if (! before.frameComplete && ! before.escapePending)
                {
                    fuzzCheck (decoder.frameComplete, "a well-formed frame completes");
                    fuzzCheck (decoder.rxLength == length + 2
                                   && std::equal (message, message + length, decoder.rxData.begin()),
                               "a frame decodes to the message it was made from");
                }
                break;
            }

            default:  // the owner has handled the frame
                decoder.frameComplete = false;
                break;
        }

        checkInvariants (decoder);

        if (before.frameComplete && decoder.frameComplete)
            fuzzCheck (sameState (decoder, before), "nothing is decoded while a complete frame waits");
    }

    return 0;
}
