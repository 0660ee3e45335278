// Arbitrary reply sequences into the command exchange through its device seam: the input
// scripts what each read returns (nothing, a failure, raw bytes, a well-formed reply with
// any code, or the reply a healthy device would give) and how the clock moves. Every frame
// the exchange writes is followed as the device would follow it, and the exchange must
// never report the end of programming unless, since the device was last erased, every line
// of the image went out in order. Replies are matched to commands: a new command goes out
// only after the one before it was answered with its own code, no erase follows the first
// program, and programming ends once.

#include "CommandExchange.h"
#include "FuzzInput.h"
#include "IntelHexWriter.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace
{
    using Bytes = std::vector<std::uint8_t>;

    /** A small image: its text and the bytes each of its lines spells out. */
    struct Image
    {
        std::string text;
        std::vector<Bytes> lines;
    };

    Image makeImage (const std::vector<Bytes>& records)
    {
        Image image;

        for (const auto& record : records)
        {
            const auto bytes = IntelHexWriter::withChecksum (record);
            image.text += IntelHexWriter::line (bytes) + "\r\n";
            image.lines.push_back (bytes);
        }

        return image;
    }

    // Records without their checksum: an address record, data, and the end of file.
    const Bytes upperAddress { 0x02, 0x00, 0x00, 0x04, 0x1d, 0x00 };
    const Bytes data4 { 0x04, 0x91, 0x80, 0x00, 0x01, 0x04, 0x10, 0xff };
    const Bytes data8 { 0x08, 0x91, 0x84, 0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x01 };
    const Bytes endOfFile { 0x00, 0x00, 0x00, 0x01 };

    // Sixteen bytes that all need escaping: no two of these fit one report together.
    Bytes escapedData (std::uint8_t value)
    {
        Bytes record { 0x10, 0x91, 0x80, 0x00 };
        record.insert (record.end(), 16, value);
        return record;
    }

    const std::array<Image, 4> images {
        makeImage ({ endOfFile }),
        makeImage ({ upperAddress, data4, data8, data4, endOfFile }),
        makeImage ({ upperAddress, data8, data4, data8, data4, endOfFile }),
        makeImage ({ upperAddress, escapedData (0x10), escapedData (0x04), escapedData (0x01), data4, endOfFile })
    };

    /** Follows the frames written as the device takes them: which lines it has stored since
        its last erase, and whether they came in order. */
    class DeviceView final
    {
    public:
        explicit DeviceView (const Image& i) : image (i) {}

        /** Takes one write; returns the code of the command it carries. */
        std::uint8_t written (const std::uint8_t* report, std::size_t length)
        {
            fuzzCheck (length >= 2 && report[0] == 0, "a write is report 0 and a frame");
            fuzzCheck (length <= maxFrameLength, "every write fits one report");

            BootFrameDecoder decoder;
            decoder.feed (report + 1, static_cast<std::uint16_t> (length - 1));
            fuzzCheck (decoder.frameComplete, "every write carries a well-formed frame");

            const Bytes message (decoder.rxData.begin(), decoder.rxData.begin() + decoder.rxLength - 2);

            firstWrite = message != lastMessage;

            if (firstWrite)
            {
                fuzzCheck (lastMessage.empty() || answered, "a new command goes out only after the one before was answered");
                lastMessage = message;
                answered = false;
            }

            if (message[0] == codeOf (BootCommand::erase))
            {
                fuzzCheck (! programmingBegun, "no erase follows the first program");
                inOrder = false;
                nextLine = 0;
                lastProgram.clear();
            }
            else if (message[0] == codeOf (BootCommand::program))
            {
                programmingBegun = true;
                programmed (Bytes (message.begin() + 1, message.end()));
            }

            return message[0];
        }

        /** Takes a reply as the exchange reads it; a reply with the code of the command out
            now answers it. */
        void replied (std::uint8_t code) noexcept
        {
            answered = answered || (! lastMessage.empty() && code == lastMessage[0]);
        }

        /** Whether the last write was the first of its command. */
        [[nodiscard]] bool wasFirstWrite() const noexcept   { return firstWrite; }

        [[nodiscard]] bool wholeImageInOrder() const
        {
            return inOrder && nextLine == image.lines.size();
        }

    private:
        void programmed (const Bytes& records)
        {
            if (records == lastProgram)
                return;   // a resend after a lost reply

            lastProgram = records;
            std::size_t next = 0;

            if (startsWithLines (records, 0, next))
                inOrder = true;   // programming starts over from the first line
            else
                inOrder = inOrder && startsWithLines (records, nextLine, next);

            nextLine = next;
        }

        /** Whether records are exactly lines first.. (one or two of them); sets next to the
            line after them. */
        bool startsWithLines (const Bytes& records, std::size_t first, std::size_t& next) const
        {
            Bytes expected;

            for (auto line = first; line < image.lines.size() && line < first + 2; ++line)
            {
                expected.insert (expected.end(), image.lines[line].begin(), image.lines[line].end());

                if (records == expected)
                {
                    next = line + 1;
                    return true;
                }
            }

            return false;
        }

        const Image& image;
        std::size_t nextLine = 0;
        bool inOrder = false;
        Bytes lastProgram;
        Bytes lastMessage;          // the command written last
        bool answered = false;      // a reply with its code came after it was first written
        bool firstWrite = false;    // the last write was the first of its command
        bool programmingBegun = false;
    };

    class ScriptedLink final : public DeviceLink
    {
    public:
        ScriptedLink (FuzzInput& i, DeviceView& v) : in (i), view (v), clock (in.word() * 65536u) {}

        int read (std::uint8_t* buffer, std::size_t maxLength) override
        {
            const auto result = scriptedRead (buffer, maxLength);

            // The same chunks through a decoder of our own tell which replies the exchange saw.
            if (result > 0)
            {
                mirror.feed (buffer, static_cast<std::uint16_t> (result));

                if (mirror.frameComplete)
                {
                    view.replied (mirror.rxData[0]);
                    mirror.frameComplete = false;
                }
            }

            return result;
        }

        // A timed read follows the same script; when nothing arrives, the whole wait passes.
        int readTimeout (std::uint8_t* buffer, std::size_t maxLength, int timeoutMs) override
        {
            const auto result = read (buffer, maxLength);

            if (result == 0)
                clock += static_cast<std::uint32_t> (timeoutMs);

            return result;
        }

        int scriptedRead (std::uint8_t* buffer, std::size_t maxLength)
        {
            switch (in.byte() % 8)
            {
                case 0:  return 0;
                case 1:  return -1;

                case 2:  // raw bytes, as many as the input says and the read allows
                {
                    std::size_t count = 0;
                    const auto* bytes = in.take (std::min<std::size_t> (in.byte(), maxLength), count);
                    std::copy_n (bytes, count, buffer);
                    return static_cast<int> (count);
                }

                case 3:  // a well-formed reply with a code and content from the input
                {
                    std::array<std::uint8_t, 3> message { static_cast<std::uint8_t> (in.byte() % 7),
                                                          in.byte(), in.byte() };
                    return reply (message.data(), 1 + in.byte() % 3u, buffer, maxLength);
                }

                case 4:  // the time passes
                    clock += in.word();
                    return 0;

                default: // what a healthy device answers to the last command written
                {
                    if (lastCommand == codeOf (BootCommand::finish))
                        return 0;

                    std::array<std::uint8_t, 3> message { lastCommand, 4, 1 };
                    const auto length = lastCommand == codeOf (BootCommand::checkDevice) ? 3u : 1u;
                    return reply (message.data(), length, buffer, maxLength);
                }
            }
        }

        int write (const std::uint8_t* data, std::size_t length) override
        {
            lastCommand = view.written (data, length);

            // The exchange drops part of a frame left over from before a command's first write,
            // and so does the mirror, or a reply would be seen by one decoder and not the other.
            if (view.wasFirstWrite())
                mirror = {};

            return static_cast<int> (length);
        }

        std::uint32_t nowMs() override   { return clock; }

        void tick() noexcept             { ++clock; }

    private:
        static int reply (const std::uint8_t* message, std::size_t length, std::uint8_t* buffer, std::size_t maxLength)
        {
            std::array<std::uint8_t, maxFrameLength> frame {};
            const auto frameLength = encodeFrame (message, length, frame.data(), frame.size());
            const auto count = std::min (frameLength - 1, maxLength);
            std::copy_n (frame.begin() + 1, count, buffer);
            return static_cast<int> (count);
        }

        FuzzInput& in;
        DeviceView& view;
        BootFrameDecoder mirror;
        std::uint32_t clock;
        std::uint8_t lastCommand = 0;
    };
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    FuzzInput in (data, size);
    const auto& image = images[in.byte() % images.size()];

    DeviceView view (image);
    ScriptedLink link (in, view);
    CommandExchange exchange (image.text.data(), image.text.size());

    // What the timer does once the device is open.
    fuzzCheck (exchange.sendCommand (BootCommand::checkDevice), "the device check can always be built");
    bool finished = false;
    UpdateSnapshot seen;

    while (! in.empty())
    {
        // As the bootloader thread: waiting in the read while a command is out.
        exchange.receiveStep (link, exchange.isIdle() ? 0 : 5);
        exchange.transmitStep (link);
        link.tick();

        // As the timer: what is new in the snapshot since its last look.
        const auto state = exchange.getSnapshot();

        if (state.progressSerial != seen.progressSerial)
            fuzzCheck (state.progress >= 0.0 && state.progress <= 1.0, "progress is a fraction");

        if (state.outcomeSerial != seen.outcomeSerial && state.outcome == UpdateSnapshot::Outcome::programmingDone)
        {
            fuzzCheck (view.wholeImageInOrder(), "programming ends only after the whole image went out in order");
            fuzzCheck (! finished, "programming ends once");
            fuzzCheck (exchange.sendCommand (BootCommand::finish), "the closing command can always be built");
            finished = true;
        }

        seen = state;
    }

    return 0;
}
