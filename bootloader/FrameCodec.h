#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

/** Control bytes of a bootloader frame. Inside a frame, a data byte with one of these
    values is preceded by frameEscape. */
constexpr std::uint8_t frameStart  = 0x01;  // SOH
constexpr std::uint8_t frameEnd    = 0x04;  // EOT
constexpr std::uint8_t frameEscape = 0x10;  // DLE

/** Size of the buffer in which a message is assembled before it is framed. The frame that
    goes out is at most maxFrameLength bytes, whatever this size. */
constexpr std::size_t messageBufferSize = 1000;

/** The longest message that still leaves room for its two CRC bytes in the message buffer. */
constexpr std::size_t maxMessageLength = messageBufferSize - 2;

/** The device takes each frame in one 64-byte output report; with the leading report
    number that is 65 bytes. A longer frame would be cut off by the HID layer. */
constexpr std::size_t maxFrameLength = 1 + 64;

/** CRC-16/XMODEM (polynomial 0x1021, start 0, no reflection, no final XOR) of count bytes,
    computed a nibble at a time. A count of 0 gives 0; data may then be null. */
[[nodiscard]] std::uint16_t computeCrc16 (const std::uint8_t* data, std::size_t count) noexcept;

/** The length encodeFrame gives this message (report number, markers, escapes and CRC
    included), whether or not it fits maxFrameLength. 0 for an empty message. */
[[nodiscard]] std::size_t frameLengthFor (const std::uint8_t* message, std::size_t messageLength) noexcept;

/** Frames a message for the device: 0x00 (the report number), frameStart, the message bytes
    and the CRC (low byte first), each escaped where needed, and frameEnd.

    Returns the frame's length, written to out. Returns 0 and writes nothing when the message
    is empty or longer than maxMessageLength, or when the frame would be longer than
    maxFrameLength or than outCapacity.
*/
[[nodiscard]] std::size_t encodeFrame (const std::uint8_t* message, std::size_t messageLength,
                                       std::uint8_t* out, std::size_t outCapacity) noexcept;

/** Assembles the device's reply frames from the chunks the HID layer delivers.

    There is no notion of being inside or outside a frame: a frameStart restarts the buffer,
    bytes between frames are stored and later dropped by that restart, and a run of 253 bytes
    without a complete frame starts over. A frame is complete when a frameEnd follows at least
    three bytes whose last two are the CRC (low byte first) of the ones before.

    After handling a complete frame, the owner clears frameComplete; until then, further
    chunks are ignored.
*/
class BootFrameDecoder final
{
public:
    /** Takes one chunk as delivered by a read. A count of 0 and counts of 100 or more are
        ignored (a failed read, -1, arrives as 65535). Decoding stops at a complete frame and
        the rest of the chunk is dropped. */
    void feed (const std::uint8_t* chunk, std::uint16_t count) noexcept;

    /** At most restartLength bytes are held; the next byte after that starts over. */
    static constexpr std::uint16_t restartLength = 253;

    /** Chunks of this many bytes or more are not decoded. */
    static constexpr std::uint16_t maxChunkLength = 100;

    std::array<std::uint8_t, 255> rxData {};   // decoded bytes; the reply code first
    std::uint16_t rxLength = 0;
    bool frameComplete = false;
    bool escapePending = false;                // the previous byte was an unescaped DLE
};
