#include "ProgramMessageBuilder.h"

#include "BootCommand.h"
#include "FrameCodec.h"

#include <algorithm>

namespace
{
    // The fourth byte of a record is its type.
    bool changesAddress (const std::uint8_t* record) noexcept
    {
        return record[3] == hexExtendedSegmentAddress || record[3] == hexExtendedLinearAddress;
    }
}

ProgramMessageBuilder::ProgramMessageBuilder (const void* imageData, std::size_t imageSize)
    : reader (imageData, imageSize)
{
}

void ProgramMessageBuilder::openImage()
{
    carriedLength = 0;
    sent = 0;
    fault = 0;
    reader.openImage();
}

bool ProgramMessageBuilder::rewind()
{
    carriedLength = 0;
    sent = 0;
    fault = 0;
    return reader.rewind();
}

ProgramMessageBuilder::Result ProgramMessageBuilder::next (std::uint8_t* out, std::size_t capacity, std::size_t& length)
{
    // Every line before a refused one was read as a record, so the count names the line.
    const auto refused = [this]
    {
        fault = reader.linesRead() + 1;
        return Result::badLine;
    };

    if (out == nullptr || capacity < 2)
        return refused();

    out[0] = codeOf (BootCommand::program);
    std::size_t first = 0;

    if (carriedLength > 0)
    {
        if (carriedLength > capacity - 1)
            return refused();

        std::copy_n (carried.begin(), carriedLength, out + 1);
        first = carriedLength;
        carriedLength = 0;
    }
    else
    {
        first = reader.readRecord (out + 1, capacity - 1);

        if (first == 0)
            return reader.atEnd() ? Result::endOfImage : refused();
    }

    if (frameLengthFor (out, 1 + first) > maxFrameLength)
    {
        // It is the line read last, whether it was carried or read just now.
        std::copy_n (out + 1, first, carried.begin());
        carriedLength = first;
        fault = reader.linesRead();
        return Result::recordTooLong;
    }

    const auto second = reader.readRecord (out + 1 + first, capacity - 1 - first);

    if (second == 0)
    {
        // No second record is fine only when the first was the image's last line.
        if (! reader.atEnd())
            return refused();

        length = 1 + first;
        sent += 1;
        return Result::message;
    }

    // A device keeps the address an address record sets from one command to the next. If it
    // carried out a data record followed by an address record twice (its reply lost, the
    // command resent), the second time the data would land under the new address. So an
    // address record never follows a data record in one message: the message stays
    // repeatable, and the address record leads the next one.
    if (frameLengthFor (out, 1 + first + second) > maxFrameLength
        || (changesAddress (out + 1 + first) && ! changesAddress (out + 1)))
    {
        std::copy_n (out + 1 + first, std::min<std::size_t> (second, carried.size()), carried.begin());
        carriedLength = second;
        length = 1 + first;
        sent += 1;
        return Result::message;
    }

    length = 1 + first + second;
    sent += 2;
    return Result::message;
}
