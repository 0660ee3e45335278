#include "StandInFirmware.h"

#include "IntelHexWriter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace
{

// Our own generator rather than <random>'s distributions, whose results differ between
// standard libraries: the committed image must come out byte for byte the same everywhere.
class SplitMix final
{
public:
    explicit SplitMix (std::uint64_t seedToUse) : state (seedToUse) {}

    std::uint64_t next()
    {
        auto z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    /** A value from 0 to limit - 1; limit must be above 0. */
    std::uint64_t below (std::uint64_t limit) { return next() % limit; }

    template <typename Item>
    void shuffle (std::vector<Item>& items)
    {
        for (auto i = items.size(); i > 1; --i)
            std::swap (items[i - 1], items[(size_t) below (i)]);
    }

private:
    std::uint64_t state;
};

constexpr int slotSize = 16;   // program flash is laid out in 16-byte lines

// One 64 KiB window of program flash, addressed after one extended linear address record.
struct Segment
{
    std::uint16_t upperWord;
    int firstOffset;    // where the first section starts, inside the window
    int slots;          // 16-byte lines from firstOffset to the end of the used range
    int sections;
    int emptySlots;
    int shortRecords;
    bool endsFlush;     // the last section runs to the very end of the range
};

// The totals give 7048 full records, 101 short ones and 238 sections over 7349 lines,
// from 0x1D009180 up to and including 0x1D025CCF.
constexpr std::array<Segment, 3> programFlash {{
    { 0x1d00, 0x9180, (0x10000 - 0x9180) / slotSize,  57,  48, 24, false },
    { 0x1d01, 0x0000,  0x10000 / slotSize,            133, 112, 56, false },
    { 0x1d02, 0x0000,  0x5cd0 / slotSize,              48,  40, 21, true  },
}};

void appendRecord (std::string& text, int type, int address, const std::vector<std::uint8_t>& data)
{
    // Lower-case digits, as in the device's own images.
    text += IntelHexWriter::recordLine ((std::uint8_t) type, (std::uint16_t) address, data, IntelHexWriter::Digits::lowerCase);
    text += "\r\n";
}

void appendAddressRecord (std::string& text, std::uint16_t upperWord)
{
    appendRecord (text, 0x04, 0, { (std::uint8_t) (upperWord >> 8), (std::uint8_t) (upperWord & 0xff) });
}

std::vector<std::uint8_t> noise (SplitMix& random, int count)
{
    std::vector<std::uint8_t> bytes ((size_t) count);

    for (auto& b : bytes)
        b = (std::uint8_t) random.below (256);

    return bytes;
}

/** Splits total into parts.size() random shares added to the minimums already in parts. */
void share (SplitMix& random, std::vector<int>& parts, const std::vector<bool>& eligible, int total)
{
    std::vector<int> cuts;
    const auto shares = std::count (eligible.begin(), eligible.end(), true);

    for (auto i = 1; i < shares; ++i)
        cuts.push_back ((int) random.below ((std::uint64_t) total + 1));

    std::sort (cuts.begin(), cuts.end());
    cuts.push_back (total);

    auto previous = 0;
    size_t cut = 0;

    for (size_t i = 0; i < parts.size(); ++i)
    {
        if (! eligible[i])
            continue;

        parts[i] += cuts[cut] - previous;
        previous = cuts[cut++];
    }
}

void appendSegment (std::string& text, SplitMix& random, const Segment& segment,
                    std::vector<int>::const_iterator shortSizes)
{
    const auto count = (size_t) segment.sections;

    // Which sections end in a short record; the flush last section may not.
    std::vector<size_t> order (count - (segment.endsFlush ? 1 : 0));
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    random.shuffle (order);

    std::vector<int> shortSize (count, 0);
    for (int i = 0; i < segment.shortRecords; ++i)
        shortSize[order[(size_t) i]] = *shortSizes++;

    // Every section holds at least one record, and one that ends on a full line is
    // followed by at least one empty line, so that sections never run into each other.
    std::vector<int> fullRecords (count, 0), gapSlots (count, 0);
    std::vector<bool> everySection (count, true), gapAllowed (count, true);
    auto fullLeft = segment.slots - segment.emptySlots - segment.shortRecords;
    auto emptyLeft = segment.emptySlots;

    for (size_t i = 0; i < count; ++i)
    {
        const auto isFlushEnd = segment.endsFlush && i + 1 == count;
        gapAllowed[i] = ! isFlushEnd;

        if (shortSize[i] == 0)
        {
            fullRecords[i] = 1;
            --fullLeft;

            if (! isFlushEnd)
            {
                gapSlots[i] = 1;
                --emptyLeft;
            }
        }
    }

    share (random, fullRecords, everySection, fullLeft);
    share (random, gapSlots, gapAllowed, emptyLeft);

    auto offset = segment.firstOffset;

    for (size_t i = 0; i < count; ++i)
    {
        appendAddressRecord (text, segment.upperWord);

        for (int r = 0; r < fullRecords[i]; ++r, offset += slotSize)
            appendRecord (text, 0x00, offset, noise (random, slotSize));

        if (shortSize[i] > 0)
        {
            appendRecord (text, 0x00, offset, noise (random, shortSize[i]));
            offset += slotSize;
        }

        offset += gapSlots[i] * slotSize;
    }
}

} // namespace

std::string makeStandInFirmware (unsigned long long seed)
{
    SplitMix random (seed);
    std::string text;
    text.reserve (330000);

    // The four configuration words of boot flash come first, each after its own pair of
    // address records, as in the device's own images.
    for (int word = 0; word < 4; ++word)
    {
        appendAddressRecord (text, 0x0000);
        appendAddressRecord (text, 0x1fc0);
        appendRecord (text, 0x00, 0x2ff0 + 4 * word, noise (random, 4));
    }

    std::vector<int> shortSizes;
    shortSizes.insert (shortSizes.end(), 19, 12);
    shortSizes.insert (shortSizes.end(), 69, 8);
    shortSizes.insert (shortSizes.end(), 13, 4);
    random.shuffle (shortSizes);

    auto nextShort = shortSizes.cbegin();

    for (const auto& segment : programFlash)
    {
        appendSegment (text, random, segment, nextShort);
        nextShort += segment.shortRecords;
    }

    appendRecord (text, 0x01, 0, {});
    return text;
}
