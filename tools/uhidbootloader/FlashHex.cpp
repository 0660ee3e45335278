/*
 * Gathers neighbouring flash bytes into a run, in the map's own order, and writes the run as one
 * data record once the next byte cannot join it.
 */
#include "FlashHex.h"

#include "IntelHexWriter.h"

#include <cstdint>
#include <vector>

namespace
{
    constexpr std::size_t bytesPerRecord = 16;

    void appendRecord (std::string& text, std::uint8_t type, std::uint16_t address,
                       const std::vector<std::uint8_t>& data)
    {
        text += IntelHexWriter::recordLine (type, address, data);
        text += '\n';
    }
}

std::string flashToIntelHex (const FlashMap& flash)
{
    std::string text;
    std::vector<std::uint8_t> run;
    std::uint32_t runStart = 0;
    // Intel HEX addresses start with an upper half of 0, so runs below 0x10000 need no address
    // record until another half has been written.
    std::uint32_t upper = 0;

    const auto flush = [&]
    {
        if (run.empty())
            return;

        // For a run at 0x1D009180 this writes the data bytes 1D 00, and the data record below then
        // carries only 0x9180.
        if ((runStart >> 16) != upper)
        {
            upper = runStart >> 16;
            appendRecord (text, 0x04, 0, { static_cast<std::uint8_t> (upper >> 8),
                                           static_cast<std::uint8_t> (upper & 0xff) });
        }

        appendRecord (text, 0x00, static_cast<std::uint16_t> (runStart & 0xffff), run);
        run.clear();
    };

    for (const auto& [address, value] : flash)
    {
        // A record may neither skip an address nor cross a 64 KiB boundary.
        const auto continuesRun = ! run.empty()
                                  && address == runStart + run.size()
                                  && (address >> 16) == (runStart >> 16)
                                  && run.size() < bytesPerRecord;

        if (! continuesRun)
        {
            flush();
            runStart = address;
        }

        run.push_back (value);
    }

    // No further byte comes to push the last run out, so it is written here.
    flush();
    appendRecord (text, 0x01, 0, {});
    return text;
}
