#include "ProgramMessageBuilder.h"

#include "BootCommand.h"
#include "FrameCodec.h"

#include <algorithm>

ProgramMessageBuilder::ProgramMessageBuilder (const void* imageData, std::size_t imageSize)
    : reader (imageData, imageSize)
{
}

bool ProgramMessageBuilder::openImage()
{
    carriedLength = 0;
    return reader.openImage();
}

bool ProgramMessageBuilder::rewind()
{
    carriedLength = 0;
    return reader.rewind();
}

int ProgramMessageBuilder::linesSent() const noexcept
{
    return reader.linesRead() - (carriedLength > 0 ? 1 : 0);
}

ProgramMessageBuilder::Result ProgramMessageBuilder::next (std::uint8_t* out, std::size_t capacity, std::size_t& length)
{
    if (out == nullptr || capacity < 2)
        return Result::badLine;

    out[0] = program;
    std::size_t first = 0;

    if (carriedLength > 0)
    {
        if (carriedLength > capacity - 1)
            return Result::badLine;

        std::copy_n (carried.begin(), carriedLength, out + 1);
        first = carriedLength;
        carriedLength = 0;
    }
    else
    {
        first = reader.readRecord (out + 1, capacity - 1);

        if (first == 0)
            return reader.atEnd() ? Result::endOfImage : Result::badLine;
    }

    if (frameLengthFor (out, 1 + first) > maxFrameLength)
    {
        // Counted as sent by nobody: keep it so that linesSent() still points at it.
        std::copy_n (out + 1, first, carried.begin());
        carriedLength = first;
        return Result::recordTooLong;
    }

    const auto second = reader.readRecord (out + 1 + first, capacity - 1 - first);

    if (second == 0)
    {
        // No second record is fine only when the first was the image's last line.
        if (! reader.atEnd())
            return Result::badLine;

        length = 1 + first;
        return Result::message;
    }

    if (frameLengthFor (out, 1 + first + second) > maxFrameLength)
    {
        std::copy_n (out + 1 + first, std::min<std::size_t> (second, carried.size()), carried.begin());
        carriedLength = second;
        length = 1 + first;
        return Result::message;
    }

    length = 1 + first + second;
    return Result::message;
}
