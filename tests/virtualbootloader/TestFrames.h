#pragma once

#include "IntelHexWriter.h"

#include <array>
#include <cstdint>
#include <vector>

/** The host's half of the framing, written for the tests alone (a 256-entry table this time),
    so the device's codec is checked against a third implementation rather than itself. The
    records inside the frames come from the shared writer: the device's record reader is what
    is checked, not the writing of records. */
namespace TestFrames
{
    using Bytes = std::vector<std::uint8_t>;

    inline std::uint16_t crc16 (const Bytes& bytes)
    {
        static const auto table = []
        {
            std::array<std::uint16_t, 256> t {};

            for (unsigned n = 0; n < 256; ++n)
            {
                unsigned c = n << 8;
                for (int bit = 0; bit < 8; ++bit)
                    c = (c & 0x8000) != 0 ? (c << 1) ^ 0x1021 : c << 1;
                t[n] = static_cast<std::uint16_t> (c);
            }

            return t;
        }();

        unsigned crc = 0;
        for (auto b : bytes)
            crc = ((crc << 8) ^ table[((crc >> 8) ^ b) & 0xff]) & 0xffff;

        return static_cast<std::uint16_t> (crc);
    }

    /** An output report as the host writes it: report number 0, SOH, escaped message and CRC, EOT. */
    inline Bytes outputReport (const Bytes& message)
    {
        auto body = message;
        const auto crc = crc16 (message);
        body.push_back (static_cast<std::uint8_t> (crc & 0xff));
        body.push_back (static_cast<std::uint8_t> (crc >> 8));

        Bytes out { 0x00, 0x01 };
        for (auto b : body)
        {
            if (b == 0x01 || b == 0x04 || b == 0x10)
                out.push_back (0x10);
            out.push_back (b);
        }

        out.push_back (0x04);
        return out;
    }

    /** One Intel HEX record as bytes, with its checksum computed. */
    using IntelHexWriter::record;

    inline Bytes programMessage (const std::vector<Bytes>& records)
    {
        Bytes m { 0x03 };
        for (const auto& r : records)
            m.insert (m.end(), r.begin(), r.end());
        return m;
    }

    /** Decodes a byte stream as the host does: no state for inside or outside a frame, a DLE
        escapes the next byte even across reads, SOH restarts, EOT completes on a good CRC. */
    class StreamDecoder
    {
    public:
        void feed (const std::uint8_t* bytes, std::size_t count)
        {
            for (std::size_t i = 0; i < count; ++i)
            {
                const auto b = bytes[i];

                if (escaped)                { data.push_back (b); escaped = false; }
                else if (b == 0x10)         { escaped = true; }
                else if (b == 0x01)         { data.clear(); }
                else if (b == 0x04)         { complete(); }
                else                        { data.push_back (b); }
            }
        }

        std::vector<Bytes> messages;
        int crcFailures = 0;

    private:
        void complete()
        {
            if (data.size() <= 2)
                return;

            const Bytes message (data.begin(), data.end() - 2);
            const auto received = static_cast<std::uint16_t> (data[data.size() - 2] | (data.back() << 8));

            if (crc16 (message) == received)
                messages.push_back (message);
            else
                ++crcFailures;

            data.clear();
        }

        Bytes data;
        bool escaped = false;
    };
}
