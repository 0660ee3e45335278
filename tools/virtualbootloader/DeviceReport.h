#pragma once

#include "VirtualBootloader.h"

#include <memory>
#include <string>

/** Handle bookkeeping of a front end, for the report. */
struct DeviceHandleCounts
{
    int open = 0;             ///< handles open now
    int mostOpenAtOnce = 0;
    std::uint32_t opens = 0;
    std::uint32_t closes = 0;
};

/** What the report compares the flash with. */
struct ExpectedImage
{
    bool given = false;   ///< false: the report says "unknown"
    FlashMap flash;
    std::string problem;  ///< why the image could not be read; non-empty counts as a mismatch
};

/** Loads the Intel HEX file at path into an ExpectedImage (given stays false for an empty path). */
[[nodiscard]] ExpectedImage loadExpectedImage (const std::string& path);

/** The image at path as loadExpectedImage gives it, read once for the process: every device
    that compares its flash with the same file shares one copy (a flash map of the whole image
    is several megabytes, and reading it takes tens of milliseconds). Thread-safe. */
[[nodiscard]] std::shared_ptr<const ExpectedImage> sharedExpectedImage (const std::string& path);

/** The report file's text: one "name=value" line per fact, in a fixed order, so that scripts
    can grep it. flashMatchesImage is "yes", "no" or "unknown". */
[[nodiscard]] std::string formatDeviceReport (const VirtualBootloader& device, bool present,
                                              const DeviceHandleCounts& handles, const ExpectedImage& expected);

/** Writes text to path through a temporary file and a rename, so a reader never sees half a
    report. Returns false when the file cannot be written. */
[[nodiscard]] bool writeReportFile (const std::string& path, const std::string& text);
