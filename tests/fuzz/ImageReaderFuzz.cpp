// Arbitrary text through the firmware image reader, constructed over (pointer, size) as the
// program constructs it over the embedded image, reading into an output area of a bound the
// input chooses. The text and the output area are heap blocks of exactly their size, so
// AddressSanitizer stops any read past the text or write past the bound.

#include "FirmwareImageReader.h"
#include "FuzzInput.h"
#include "HexRecord.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace
{
    using Records = std::vector<std::vector<std::uint8_t>>;

    /** Every line once, as readRecord gives it; an empty entry for a refused line. */
    Records readAll (FirmwareImageReader& reader, std::size_t bound)
    {
        fuzzCheck (reader.rewind(), "an opened image rewinds");

        Records records;
        auto out = std::make_unique<std::uint8_t[]> (bound);

        for (int line = 0; line < reader.totalLines(); ++line)
        {
            const auto count = reader.readRecord (out.get(), bound);
            fuzzCheck (count <= bound, "no record is longer than the room given");

            if (count != 0)
            {
                // Only whole, well-formed records may reach the device.
                unsigned int sum = 0;
                std::for_each (out.get(), out.get() + count, [&] (std::uint8_t b) { sum += b; });
                fuzzCheck (count >= hexRecordOverhead && out[0] + hexRecordOverhead == count,
                           "a record's length matches its byte count");
                fuzzCheck ((sum & 0xff) == 0, "a record's bytes add up to 0");
            }

            records.emplace_back (out.get(), out.get() + count);
            fuzzCheck (reader.linesRead() <= line + 1, "only lines read are counted");
        }

        fuzzCheck (reader.readRecord (out.get(), bound) == 0, "nothing is left after the counted lines");

        const auto allRecords = std::none_of (records.begin(), records.end(), [] (const auto& r) { return r.empty(); });
        fuzzCheck (reader.atEnd() == (allRecords && ! records.empty()),
                   "the normal end is reported only after every line was a record");
        return records;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    FuzzInput in (data, size);
    const std::size_t bound = in.word() % (maxHexRecordBytes + 40);

    std::size_t length = 0;
    const auto* text = in.take (size, length);
    auto image = std::make_unique<std::uint8_t[]> (length);
    std::copy_n (text, length, image.get());

    FirmwareImageReader reader (image.get(), length);
    std::uint8_t unused = 0;
    fuzzCheck (! reader.rewind() && reader.readRecord (&unused, 1) == 0 && ! reader.atEnd(),
               "nothing is read before the image is opened");

    reader.openImage();
    fuzzCheck (reader.readRecord (&unused, 1) == 0, "an opened image waits at its end for a rewind");

    const auto first = readAll (reader, bound);
    fuzzCheck (readAll (reader, bound) == first, "a rewind reads the same records again");
    return 0;
}
