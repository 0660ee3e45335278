#pragma once

#include "ExchangeRun.h"
#include "VirtualBootloader.h"

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

/** The shape of a generated Intel HEX image. */
struct HexImageShape
{
    int dataRecords = 20;
    int framingBytePercent = 0;   ///< share of data bytes that are 01, 04 or 10, which the frame escapes
    bool lineFeedsOnly = false;   ///< lines end in LF instead of CR LF
};

/** A well-formed Intel HEX image: an extended linear address record, data records of 1 to
    16 bytes at rising addresses (with gaps and, now and then, a new upper address), and the
    end-of-file record. Its checksums are right and no byte is given twice. */
[[nodiscard]] std::string makeHexImage (std::mt19937_64& rng, const HexImageShape& shape);

/** One seeded update for the soak: an image and the device's faults, all drawn from the seed,
    so the seed alone repeats it. */
struct SoakSchedule
{
    std::uint64_t seed = 0;
    bool wholeImage = false;      ///< the embedded firmware image instead of a generated one
    std::string image;            ///< the generated image
    std::string imageDescription;
    VirtualBootloaderFaults faults;

    /** "seed N, image ..., faults VBOOT_...": enough to repeat the run. */
    [[nodiscard]] std::string describe() const;
};

/** Most schedules get a generated image of a few dozen lines, about one in thirty the whole
    embedded image. Faults: every knob of the virtual bootloader, now and then one the update
    cannot survive (silent, wrong identity, unplugged), and slow commands, slow erases, lost
    writes and unanswered repeats timed around the host's retry delays. */
[[nodiscard]] SoakSchedule drawSoakSchedule (std::uint64_t seed);

/** Runs a schedule's update with a jumping fake clock. */
[[nodiscard]] ExchangeRunResult runSoakSchedule (const SoakSchedule& schedule);

/** One seed's update: its schedule, what came of it, and how it broke the updater's promise
    (invariantViolations; empty where the promise held). */
struct SoakRun
{
    SoakSchedule schedule;
    ExchangeRunResult result;
    std::vector<std::string> problems;
};

/** What a run of many seeds came to. */
struct SoakSummary
{
    std::map<std::string, std::uint64_t> outcomes;   ///< runs by describeOutcome
    std::uint64_t broken = 0;                        ///< runs that broke the promise
};

/** The seed loop of the soak test and the soak benchmark: draws and runs the schedules of
    count seeds from firstSeed on, one after the other, and hands each run to visit. */
[[nodiscard]] SoakSummary runSoakSeeds (std::uint64_t firstSeed, std::uint64_t count,
                                       const std::function<void (const SoakRun&)>& visit);
