#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <memory>

/** Reads a firmware image, an Intel HEX text held in memory, one record line at a time as
    the bytes the line spells out. The text is read in place and never copied.

    Lines end at a line feed, a carriage return (with or without a line feed after it), a zero
    byte or the end of the text. Empty lines after the last record are not part of the image
    (editors leave them); anywhere else an empty line is refused like any line that is not a
    well-formed record. Records go out exactly as written.
*/
class FirmwareImageReader final
{
public:
    /** The image must stay alive and unchanged for the life of the reader. */
    FirmwareImageReader (const void* imageData, std::size_t imageSize);

    /** Opens the image from the start and counts its lines, leaving it positioned at its end
        (so a rewind is needed before reading). An image in memory always opens. */
    void openImage();

    /** Goes back to the first line and clears the count of lines read. Returns false when the
        image has not been opened. */
    [[nodiscard]] bool rewind();

    /** Converts the next line into out (room for maxBytes) and returns its byte count.
        Returns 0 when there is no line left, when the image has not been opened, or when the
        line is refused (not a well-formed record, or longer than maxBytes); a refused line is
        consumed and not counted. atEnd() tells the normal end from the other cases. */
    [[nodiscard]] std::uint16_t readRecord (std::uint8_t* out, std::size_t maxBytes);

    /** True when every line of the image has been read as a record since the last rewind and
        nothing is left: the normal end of the image. False without an open image, before a
        rewind, after a refused line and for an empty image. */
    [[nodiscard]] bool atEnd() const noexcept;

    /** Number of lines in the image, counted by openImage, without empty lines at its end. */
    int totalLines() const noexcept      { return lineCount; }

    /** Number of record lines returned by readRecord since the last rewind. */
    int linesRead() const noexcept       { return recordsRead; }

    /** The text of the line read last, refused or not, without its line end. */
    const juce::String& lastLine() const noexcept   { return currentLine; }

private:
    bool exhausted() const noexcept;

    const void* const data;
    const std::size_t size;
    std::unique_ptr<juce::MemoryInputStream> stream;
    juce::int64 contentEnd = 0;    // just after the last line that is not empty
    int lineCount = 0;
    int recordsRead = 0;
    bool rewoundSinceOpen = false;
    juce::String currentLine;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FirmwareImageReader)
};
