#pragma once

#include "FlashImage.h"
#include "VirtualBootloader.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

/** How one update ended, judged as the wizard would judge it. */
enum class ExchangeOutcome
{
    upToDate,          ///< programming ended and the closing command was written
    noResponse,        ///< it stopped with "There was no response from device"
    wrongDevice,       ///< the device check was answered wrongly
    stoppedWithText,   ///< it stopped with another text (a bad image)
    none               ///< it stopped moving without saying why, or ran out of time
};

const char* describeOutcome (ExchangeOutcome outcome);

struct ExchangeRunOptions
{
    std::uint32_t startMs = 1000;
    bool jumpClock = false;                  ///< move the clock to the next event instead of 1 ms a pass
    /** Fake time after which a run counts as stuck. The whole image with every second reply
        lost and every repeat unanswered takes about 26 hours of device time. */
    std::uint32_t maxRunMs = 48 * 3600 * 1000;
    /** Writes (1 = the first) that return only this many ms later, as a HID driver holds a
        write while the device takes no reports. */
    std::map<std::uint32_t, std::uint32_t> heldWrites;
};

struct ExchangeRunResult
{
    ExchangeOutcome outcome = ExchangeOutcome::none;
    int programmingDoneCount = 0;      ///< times the exchange said programming had ended
    std::uint32_t finishWrites = 0;    ///< closing commands the host wrote
    std::size_t largestWrite = 0;      ///< longest write the host made, in bytes
    std::uint32_t hostWrites = 0;
    int timesStopped = 0;              ///< times the update stopped (a late reply may move it on)
    std::string lastText;
    double lastFraction = -1.0;
    std::uint32_t runMs = 0;           ///< fake time from the device check to the end of the run
    std::uint64_t passes = 0;
    VirtualBootloaderStats device;
    std::string flashDifference;       ///< empty when the flash equals the image
};

/** Runs one whole update: the real command exchange against a virtual bootloader with these
    faults, the device check sent as the timer sends it and the closing command once
    programming is done, pass by pass as the bootloader thread runs it. The run ends when
    nothing has been written for longer than any retry delay and the device has nothing left
    to do, so that a late reply that would send more is still seen. The device's flash is
    compared with expected. */
[[nodiscard]] ExchangeRunResult runExchange (const void* image, std::size_t imageSize, const FlashMap& expected,
                                             const VirtualBootloaderFaults& faults, const ExchangeRunOptions& options = {});

/** What a run broke of the updater's promise, one line each; empty when it kept it:
    up-to-date only with the whole image in flash, at most one erase after the first program
    command, one closing command on success and none otherwise, programming ended once, no
    write longer than one report, and an outcome at all. */
[[nodiscard]] std::vector<std::string> invariantViolations (const ExchangeRunResult& result);
