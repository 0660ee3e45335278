#pragma once

#include "FirmwareImageReader.h"
#include "HexRecord.h"

#include <array>
#include <cstddef>
#include <cstdint>

/** Cuts a firmware image into the messages of the program command: the command code and
    then two records, one after the other, or a single record where the pair's frame would
    not fit one report (records full of bytes that need escaping), where the second record
    would change the address after a data record (see next), or where only one line is
    left. The exchange sends what it gives, and the build-time image check runs the same
    code over the image, so every frame the program will send is known to fit.
*/
class ProgramMessageBuilder final
{
public:
    enum class Result
    {
        message,        ///< a message was written
        endOfImage,     ///< every line of the image has gone out in messages since the rewind
        badLine,        ///< a line is not a well-formed record (or the image is not open)
        recordTooLong   ///< a record whose frame does not fit one report even alone
    };

    /** The image must stay alive and unchanged for the life of the builder. */
    ProgramMessageBuilder (const void* imageData, std::size_t imageSize);

    /** Opens the image and counts its lines (FirmwareImageReader::openImage). */
    void openImage();

    /** Goes back to the first line. False when the image has not been opened. */
    [[nodiscard]] bool rewind();

    /** Writes the next message to out (room for capacity bytes) and its length to length.
        Anything but Result::message leaves no message to send and length untouched, and
        faultyLine() names the line at fault. */
    [[nodiscard]] Result next (std::uint8_t* out, std::size_t capacity, std::size_t& length);

    /** Lines of the image, without empty lines at its end. */
    int totalLines() const noexcept     { return reader.totalLines(); }

    /** Lines given out in messages since the last rewind. */
    int linesSent() const noexcept      { return sent; }

    /** After badLine or recordTooLong: the number of the line at fault, from 1. */
    int faultyLine() const noexcept     { return fault; }

    /** The text of the line read last, for saying which line was at fault. */
    const juce::String& lastLine() const noexcept   { return reader.lastLine(); }

private:
    FirmwareImageReader reader;

    // A record read as the second of a pair that did not fit: it leads the next message.
    std::array<std::uint8_t, maxHexRecordBytes> carried {};
    std::size_t carriedLength = 0;
    int sent = 0;
    int fault = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgramMessageBuilder)
};
