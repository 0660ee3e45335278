/*
 * Turns a message into an escaped, CRC-checked frame for one output report, and turns incoming
 * chunks back into messages. Encoding measures the frame before writing it; both passes share the
 * escape test and the CRC, so their lengths agree. Decoding keeps its state in the object between
 * feed calls, so a frame may span several chunks, and pauses at a matching CRC until the owner
 * clears frameComplete.
 */
#include "FrameCodec.h"

namespace
{
    // Entry n is the carry-less product of n and 0x1021.
    constexpr std::uint16_t crcNibbleTable[16] =
    {
        0x0000, 0x1021, 0x2042, 0x3063, 0x4084, 0x50a5, 0x60c6, 0x70e7,
        0x8108, 0x9129, 0xa14a, 0xb16b, 0xc18c, 0xd1ad, 0xe1ce, 0xf1ef
    };

    bool needsEscape (std::uint8_t b) noexcept
    {
        return b == frameStart || b == frameEnd || b == frameEscape;
    }
}

std::uint16_t computeCrc16 (const std::uint8_t* data, std::size_t count) noexcept
{
    std::uint16_t crc = 0;

    if (data == nullptr)
        return crc;

    for (std::size_t i = 0; i < count; ++i)
    {
        const unsigned int b = data[i];
        // The top nibble shifted out is combined with a data nibble, high one first, to pick the
        // value folded back in; the cast drops bits above 16. For the single byte 0x01, t stays 0
        // and the result is entry 1, 0x1021.
        const auto t = static_cast<std::uint16_t> ((crc << 4) ^ crcNibbleTable[((crc >> 12) ^ (b >> 4)) & 0x0f]);
        crc = static_cast<std::uint16_t> ((t << 4) ^ crcNibbleTable[((t >> 12) ^ b) & 0x0f]);
    }

    return crc;
}

std::size_t frameLengthFor (const std::uint8_t* message, std::size_t messageLength) noexcept
{
    if (message == nullptr || messageLength == 0)
        return 0;

    const auto crc = computeCrc16 (message, messageLength);
    // The CRC bytes can be control bytes too. Message 0x01 has CRC 0x1021, so its data byte and
    // the CRC's high byte 0x10 both need escapes: 3 + 1 + 2 + 2 = 8 bytes.
    std::size_t escapes = (needsEscape (static_cast<std::uint8_t> (crc & 0xff)) ? 1 : 0)
                        + (needsEscape (static_cast<std::uint8_t> (crc >> 8)) ? 1 : 0);

    for (std::size_t i = 0; i < messageLength; ++i)
        escapes += needsEscape (message[i]) ? 1 : 0;

    // Report number, start, message, two CRC bytes, end, and one escape per control byte.
    return 3 + messageLength + 2 + escapes;
}

std::size_t encodeFrame (const std::uint8_t* message, std::size_t messageLength,
                         std::uint8_t* out, std::size_t outCapacity) noexcept
{
    if (message == nullptr || out == nullptr || messageLength == 0 || messageLength > maxMessageLength)
        return 0;

    // Measured before anything is written, so a frame that does not fit leaves out untouched.
    const auto frameLength = frameLengthFor (message, messageLength);

    if (frameLength > maxFrameLength || frameLength > outCapacity)
        return 0;

    const auto crc = computeCrc16 (message, messageLength);
    const std::uint8_t crcBytes[2] = { static_cast<std::uint8_t> (crc & 0xff),
                                       static_cast<std::uint8_t> (crc >> 8) };

    std::size_t pos = 0;
    out[pos++] = 0x00;
    out[pos++] = frameStart;

    const auto append = [&] (std::uint8_t b)
    {
        if (needsEscape (b))
            out[pos++] = frameEscape;

        out[pos++] = b;
    };

    for (std::size_t i = 0; i < messageLength; ++i)
        append (message[i]);

    for (auto b : crcBytes)
        append (b);

    out[pos++] = frameEnd;
    return pos;
}

void BootFrameDecoder::feed (const std::uint8_t* chunk, std::uint16_t count) noexcept
{
    if (chunk == nullptr || count == 0 || count >= maxChunkLength)
        return;

    for (std::uint16_t i = 0; i < count && ! frameComplete; ++i)
    {
        const auto b = chunk[i];

        // Tested before the byte is handled, so a store reaches index 252 at most, inside rxData.
        if (rxLength >= restartLength)
            rxLength = 0;

        if (! escapePending && b == frameStart)
        {
            rxLength = 0;
        }
        else if (! escapePending && b == frameEnd)
        {
            // Two bytes alone would be a CRC without a message, and two zeros would match, since
            // the CRC of nothing is 0.
            if (rxLength > 2)
            {
                const auto payloadLength = static_cast<std::size_t> (rxLength - 2);
                const auto received = static_cast<std::uint16_t> (rxData[payloadLength]
                                                                  | (rxData[payloadLength + 1] << 8));

                // On a mismatch the bytes stay until a frameStart or the length limit drops them.
                if (computeCrc16 (rxData.data(), payloadLength) == received)
                    frameComplete = true;
            }
        }
        else if (! escapePending && b == frameEscape)
        {
            escapePending = true;
        }
        else
        {
            rxData[rxLength++] = b;
            escapePending = false;
        }
    }
}
