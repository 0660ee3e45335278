#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

/** The device's half of the framing: SOH, the message and its CRC-16/XMODEM (low byte
    first) with every 0x01, 0x04 and 0x10 preceded by DLE, then EOT.

    It is written apart from the program's own codec on purpose: a test device that shared
    the program's code would agree with the program's mistakes.
*/
namespace DeviceFrame
{
    constexpr std::uint8_t soh = 0x01;
    constexpr std::uint8_t eot = 0x04;
    constexpr std::uint8_t dle = 0x10;

    /** CRC-16/XMODEM (polynomial 0x1021, start 0, no reflection), bit by bit. */
    [[nodiscard]] std::uint16_t crc16 (const std::uint8_t* data, std::size_t length) noexcept;

    /** Decodes the frame that one output report carries (the bytes after the report number).
        The frame must start at the first byte; what follows its EOT must be zero padding.
        Returns false, leaving message empty, for anything else or a CRC mismatch; on success
        message holds the unescaped bytes without the CRC. */
    [[nodiscard]] bool decode (const std::uint8_t* bytes, std::size_t length,
                               std::vector<std::uint8_t>& message);

    /** Frames a message. crcXor is applied to the CRC before it is escaped, so a non-zero
        value gives a well-formed frame whose CRC does not match. */
    [[nodiscard]] std::vector<std::uint8_t> encode (const std::vector<std::uint8_t>& message,
                                                    std::uint16_t crcXor = 0);
}
