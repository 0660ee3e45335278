#include "FirmwareImageReader.h"

#include "HexRecord.h"

FirmwareImageReader::FirmwareImageReader (const void* imageData, std::size_t imageSize)
    : data (imageData), size (imageData != nullptr ? imageSize : 0)
{
}

void FirmwareImageReader::openImage()
{
    stream = std::make_unique<juce::MemoryInputStream> (data, size, false);
    lineCount = 0;

    // The count of lines read is kept, but it says nothing about the image opened now: a
    // device checked again after a whole update is erased again and must get every line.
    rewoundSinceOpen = false;

    contentEnd = 0;
    int lines = 0;

    // Every readNextLine consumes at least one byte, so this ends after at most size lines.
    while (! stream->isExhausted())
    {
        const auto empty = stream->readNextLine().isEmpty();
        ++lines;

        if (! empty)
        {
            lineCount = lines;
            contentEnd = stream->getPosition();
        }
    }
}

bool FirmwareImageReader::rewind()
{
    if (stream == nullptr)
        return false;

    recordsRead = 0;
    rewoundSinceOpen = true;
    return stream->setPosition (0);
}

std::uint16_t FirmwareImageReader::readRecord (std::uint8_t* out, std::size_t maxBytes)
{
    if (exhausted())
        return 0;

    currentLine = stream->readNextLine();

    const auto count = parseHexRecord (currentLine.toRawUTF8(), currentLine.getNumBytesAsUTF8(),
                                       out, maxBytes);
    if (count == 0)
        return 0;

    ++recordsRead;
    return static_cast<std::uint16_t> (count);
}

bool FirmwareImageReader::atEnd() const noexcept
{
    return exhausted() && stream != nullptr && rewoundSinceOpen && lineCount > 0 && recordsRead == lineCount;
}

bool FirmwareImageReader::exhausted() const noexcept
{
    return stream == nullptr || stream->getPosition() >= contentEnd;
}
