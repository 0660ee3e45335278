/*
 * Derives randomised update runs from seeds, plays them and tallies the results. drawSoakSchedule
 * turns a seed into an image and a set of faults, using makeHexImage unless the embedded image is
 * chosen. runSoakSchedule works out the flash contents to expect and passes everything to
 * runExchange. runSoakSeeds repeats this over a range of seeds, checks each result with
 * invariantViolations and shows each run to the caller.
 */
#include "SoakSchedule.h"

#include "BinaryData.h"
#include "DeviceSettings.h"
#include "IntelHexWriter.h"

#include <algorithm>
#include <array>
#include <sstream>
#include <vector>

namespace
{
    using Rng = std::mt19937_64;

    // Both ends are included. The standard leaves the distribution's algorithm to the library, so
    // a seed is sure to give the same schedule only with the same standard library.
    std::uint32_t uniform (Rng& rng, std::uint32_t low, std::uint32_t high)
    {
        return std::uniform_int_distribution<std::uint32_t> (low, high) (rng);
    }

    // The draw is from 0 to 99, so 0 percent never succeeds and 100 always does.
    bool chance (Rng& rng, int percent)
    {
        return static_cast<int> (uniform (rng, 0, 99)) < percent;
    }

    void appendRecord (std::string& text, std::uint8_t type, std::uint16_t address,
                       const std::vector<std::uint8_t>& data, const char* lineEnd)
    {
        text += IntelHexWriter::recordLine (type, address, data);
        text += lineEnd;
    }

    // Parsed on the first call and kept, so the many runs with the whole image share one map.
    const FlashMap& embeddedImageFlash()
    {
        static const FlashMap flash = []
        {
            FlashMap f;
            std::string error;
            (void) flashFromIntelHex (BinaryData::firmware_hex, static_cast<std::size_t> (BinaryData::firmware_hexSize), f, error);
            return f;
        }();

        return flash;
    }

    /** Around the host's retry delays (200 ms for the device check, 5 s for the rest), so that
        a reply comes just before or just after its resend. */
    std::uint32_t drawBusyMs (Rng& rng, std::uint8_t code)
    {
        // Code 1 always gets the short range; the other codes get it in 30 % of draws.
        if (code == 1 || chance (rng, 30))
            return uniform (rng, 150, 450);

        return uniform (rng, 4000, 11000);
    }
}

// Builds a hex text of one upper address record (type 4), the data records with further type 4
// records between them, and the end record (type 1). The same generator state and shape give the
// same text.
std::string makeHexImage (Rng& rng, const HexImageShape& shape)
{
    const auto* lineEnd = shape.lineFeedsOnly ? "\n" : "\r\n";
    static constexpr std::array<std::uint8_t, 3> framingBytes { 0x01, 0x04, 0x10 };
    // 16 is listed twice, so it comes up in two of five draws from this table.
    static constexpr std::array<std::uint32_t, 5> lengths { 16, 16, 8, 12, 4 };

    std::string text;
    auto upper = uniform (rng, 0, 0xF000);
    // A multiple of 4 from 0 to 0x2000, which leaves most of the 64 KiB block for the records that
    // follow.
    std::uint32_t offset = uniform (rng, 0, 0x800) * 4;
    appendRecord (text, 4, 0, { static_cast<std::uint8_t> (upper >> 8), static_cast<std::uint8_t> (upper & 0xff) }, lineEnd);

    for (int i = 0; i < shape.dataRecords; ++i)
    {
        const auto length = chance (rng, 80) ? lengths[uniform (rng, 0, lengths.size() - 1)] : uniform (rng, 1, 16);

        // A new upper address now and then, and always before a record would cross 64 KiB.
        if ((chance (rng, 8) || offset + length > 0x10000) && upper < 0xFFF0)
        {
            // The upper address only grows and offsets only rise within a block, so no two records
            // overlap. From at most 0xFFEF it reaches at most 0xFFF7, which still fits the
            // record's two bytes.
            upper += uniform (rng, 1, 8);
            offset = uniform (rng, 0, 0x800) * 4;
            appendRecord (text, 4, 0, { static_cast<std::uint8_t> (upper >> 8), static_cast<std::uint8_t> (upper & 0xff) }, lineEnd);
        }

        // Reached only when the upper address is too high to open another block. The image then
        // has fewer data records than asked for but still gets its end record.
        if (offset + length > 0x10000)
            break;

        std::vector<std::uint8_t> data (length);
        for (auto& b : data)
            b = chance (rng, shape.framingBytePercent) ? framingBytes[uniform (rng, 0, 2)]
                                                       : static_cast<std::uint8_t> (uniform (rng, 0, 255));

        appendRecord (text, 0, static_cast<std::uint16_t> (offset), data, lineEnd);
        // One record in five is followed by a gap of 1 to 64 bytes, so the image has holes and
        // unaligned addresses.
        offset += length + (chance (rng, 20) ? uniform (rng, 1, 64) : 0);
    }

    appendRecord (text, 1, 0, {}, lineEnd);
    return text;
}

std::string SoakSchedule::describe() const
{
    const auto settings = formatFaultSettings (faults);
    return "seed " + std::to_string (seed) + ", " + imageDescription + ", faults "
         + (settings.empty() ? std::string ("none") : settings);
}

// All draws come from one generator in a fixed order, so adding, removing or moving one changes
// what existing seeds produce.
SoakSchedule drawSoakSchedule (std::uint64_t seed)
{
    SoakSchedule s;
    s.seed = seed;
    Rng rng (seed);

    // Stands as the line count when the embedded image is used; a generated image replaces it with
    // its own count.
    std::uint32_t lines = 7400;
    s.wholeImage = chance (rng, 3);

    if (s.wholeImage)
    {
        s.imageDescription = "the embedded image";
    }
    else
    {
        HexImageShape shape;
        shape.dataRecords = static_cast<int> (uniform (rng, 1, 60));
        shape.framingBytePercent = chance (rng, 50) ? 0 : static_cast<int> (uniform (rng, 10, 100));
        shape.lineFeedsOnly = chance (rng, 20);
        s.image = makeHexImage (rng, shape);
        // Counting line feeds works for both kinds of line end.
        lines = static_cast<std::uint32_t> (std::count (s.image.begin(), s.image.end(), '\n'));

        std::ostringstream d;
        d << "an image of " << lines << " lines, " << shape.framingBytePercent << " % framing bytes"
          << (shape.lineFeedsOnly ? ", LF line ends" : "");
        s.imageDescription = d.str();
    }

    // Two records a command, at most twice as many when pairs are split: check, erase, programs.
    const auto commands = 2 + lines;
    auto& f = s.faults;
    const auto kind = uniform (rng, 0, 99);

    // Out of 100 draws, 4 set an identity, 2 a silent device, 4 an unplugging and 90 none of
    // these. The three exclude each other, but the faults drawn below can join any of them.
    if (kind < 4)
        f.identity = { 4, static_cast<std::uint8_t> (uniform (rng, 2, 255)) };
    else if (kind < 6)
        f.silent = true;
    else if (kind < 10)
        f.unplugAfter = uniform (rng, 1, commands);

    if (chance (rng, 50))
        f.latencyMs = chance (rng, 90) ? uniform (rng, 1, 3) : uniform (rng, 4, 150);

    if (chance (rng, 15))
        f.splitReadSize = uniform (rng, 1, 64);

    f.splitAfterEscape = chance (rng, 20);

    if (chance (rng, 20))
        f.noiseBytes = uniform (rng, 1, 40);

    if (chance (rng, 15))
        f.dropEvery = uniform (rng, 2, 60);

    if (chance (rng, 15))
        f.corruptEvery = uniform (rng, 2, 60);

    if (chance (rng, 45))
    {
        for (auto n = uniform (rng, 1, 3); n > 0; --n)
        {
            static constexpr std::array<std::uint8_t, 4> codes { 0, 1, 2, 3 };
            SlowCommand slow;
            slow.code = codes[uniform (rng, 0, codes.size() - 1)];
            // Codes 1 and 2 are slowed at their first or second occurrence, the others anywhere in
            // the run: with 30 lines, commands is 32 and nth lies between 1 and 32.
            slow.nth = slow.code == 1 || slow.code == 2 ? uniform (rng, 1, 2) : uniform (rng, 1, commands);
            slow.ms = drawBusyMs (rng, slow.code);
            f.slowCommands.push_back (slow);
        }
    }

    if (chance (rng, 15))
        f.eraseMs = uniform (rng, 4000, 12000);

    f.whileBusy = chance (rng, 50) ? WhileBusy::queue : WhileBusy::lose;

    // The range runs four past the estimate, so a loss can also fall on later writes such as
    // resends. The same number may be drawn twice.
    if (chance (rng, 35))
        for (auto n = uniform (rng, 1, 3); n > 0; --n)
            f.lostWrites.push_back (uniform (rng, 1, commands + 4));

    // 15 % redo, 15 % ignore, and the other 70 % keep the default.
    if (const auto roll = uniform (rng, 0, 99); roll < 15)
        f.duplicates = DuplicateWrite::redo;
    else if (roll < 30)
        f.duplicates = DuplicateWrite::ignore;

    return s;
}

ExchangeRunResult runSoakSchedule (const SoakSchedule& schedule)
{
    ExchangeRunOptions options;
    options.jumpClock = true;
    // Anywhere on the 32-bit millisecond clock, its wrap included.
    options.startMs = static_cast<std::uint32_t> (schedule.seed * 2654435761u);

    if (schedule.wholeImage)
        return runExchange (BinaryData::firmware_hex, static_cast<std::size_t> (BinaryData::firmware_hexSize),
                            embeddedImageFlash(), schedule.faults, options);

    FlashMap expected;
    std::string error;

    if (! flashFromIntelHex (schedule.image.data(), schedule.image.size(), expected, error))
    {
        ExchangeRunResult refused;
        // The outcome stays none, so invariantViolations reports the run as broken and quotes this
        // text.
        refused.lastText = "the generated image is not valid: " + error;
        return refused;
    }

    return runExchange (schedule.image.data(), schedule.image.size(), expected, schedule.faults, options);
}

SoakSummary runSoakSeeds (std::uint64_t firstSeed, std::uint64_t count, const std::function<void (const SoakRun&)>& visit)
{
    SoakSummary summary;

    // The end is excluded: first seed 5 and count 3 run 5, 6 and 7. The sum must not overflow, or
    // the loop would end at once; the benchmark's limit of UINT64_MAX / 2 on each argument ensures
    // that.
    for (auto seed = firstSeed; seed < firstSeed + count; ++seed)
    {
        SoakRun run;
        run.schedule = drawSoakSchedule (seed);
        run.result = runSoakSchedule (run.schedule);
        run.problems = invariantViolations (run.result);

        ++summary.outcomes[describeOutcome (run.result.outcome)];
        summary.broken += run.problems.empty() ? 0 : 1;
        // The run lives only for this pass, so a visitor has to copy whatever it wants to keep.
        visit (run);
    }

    return summary;
}
