/*
 * Turns a message into the bytes of one frame and back. encode sums the message, then escapes
 * message and CRC alike; decode undoes the escapes first and checks the CRC over the plain bytes,
 * so both sides of the check see the same data. Neither keeps state between calls.
 */
#include "DeviceFrame.h"

namespace DeviceFrame
{
namespace
{
    bool needsEscape (std::uint8_t b) noexcept
    {
        return b == soh || b == eot || b == dle;
    }

    void appendEscaped (std::vector<std::uint8_t>& out, std::uint8_t b)
    {
        if (needsEscape (b))
            out.push_back (dle);

        out.push_back (b);
    }
}

std::uint16_t crc16 (const std::uint8_t* data, std::size_t length) noexcept
{
    std::uint16_t crc = 0;

    for (std::size_t i = 0; i < length; ++i)
    {
        crc = static_cast<std::uint16_t> (crc ^ (data[i] << 8));

        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t> ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    }

    return crc;
}

bool decode (const std::uint8_t* bytes, std::size_t length, std::vector<std::uint8_t>& message)
{
    message.clear();

    if (length == 0 || bytes[0] != soh)
        return false;

    std::vector<std::uint8_t> body;
    // Index 0 holds the SOH, so 0 can stand for "no EOT found yet".
    std::size_t end = 0;

    for (std::size_t i = 1; i < length && end == 0; ++i)
    {
        const auto b = bytes[i];

        if (b == dle)
        {
            // The byte after a DLE is taken as it is, so an escaped EOT does not end the frame.
            if (++i >= length)
                return false;

            body.push_back (bytes[i]);
        }
        else if (b == eot)
        {
            end = i;
        }
        else if (b == soh)
        {
            return false;
        }
        else
        {
            body.push_back (b);
        }
    }

    // Two CRC bytes and at least one message byte: callers may read message[0] after a success.
    if (end == 0 || body.size() < 3)
        return false;

    for (std::size_t i = end + 1; i < length; ++i)
        if (bytes[i] != 0)
            return false;

    const auto payloadLength = body.size() - 2;
    const auto received = static_cast<std::uint16_t> (body[payloadLength] | (body[payloadLength + 1] << 8));

    if (crc16 (body.data(), payloadLength) != received)
        return false;

    body.resize (payloadLength);
    message = std::move (body);
    return true;
}

std::vector<std::uint8_t> encode (const std::vector<std::uint8_t>& message, std::uint16_t crcXor)
{
    const auto crc = static_cast<std::uint16_t> (crc16 (message.data(), message.size()) ^ crcXor);

    std::vector<std::uint8_t> out;
    // Worst case: SOH, EOT, and every message and CRC byte doubled. The message 0x01 has the CRC
    // 0x1021 and becomes 01 10 01 21 10 10 04.
    out.reserve (2 * message.size() + 6);
    out.push_back (soh);

    for (auto b : message)
        appendEscaped (out, b);

    appendEscaped (out, static_cast<std::uint8_t> (crc & 0xff));
    appendEscaped (out, static_cast<std::uint8_t> (crc >> 8));
    out.push_back (eot);
    return out;
}
}
