#pragma once

#include "FlashImage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

/** Ways the virtual device can misbehave. They combine; the defaults give a healthy device.
    A count of 0 switches its fault off. */
struct VirtualBootloaderFaults
{
    bool silent = false;                            ///< never answers anything
    std::array<std::uint8_t, 2> identity { 4, 1 };  ///< the two bytes after the code in the device-check reply
    std::uint32_t dropEvery = 0;                    ///< every n-th reply is lost
    std::uint32_t corruptEvery = 0;                 ///< every n-th reply carries a wrong CRC
    std::uint32_t splitReadSize = 0;                ///< a read gives at most this many bytes of a report
    bool splitAfterEscape = false;                  ///< a read also ends right after each escape (DLE)
    std::uint32_t noiseBytes = 0;                   ///< noise before each reply frame, as much as fits the report
    std::uint32_t unplugAfter = 0;                  ///< unplugged once this many commands have arrived
    std::uint32_t latencyMs = 0;                    ///< a reply becomes readable this long after its command
};

/** What the device has seen, for tests and the report file. */
struct VirtualBootloaderStats
{
    std::array<std::uint32_t, 256> commandsByCode {}; ///< good frames, by their first byte
    std::uint32_t writes = 0;            ///< writes the device took in
    std::uint32_t refusedWrites = 0;     ///< empty, longer than one report, or report number not 0
    std::uint32_t failedWrites = 0;      ///< writes while unplugged
    std::size_t largestWrite = 0;        ///< longest write handed over, refused ones included
    std::uint32_t badFrames = 0;         ///< writes that held no well-formed frame with a matching CRC
    std::uint32_t recordsStored = 0;     ///< data records written to flash
    std::uint32_t checksumErrors = 0;    ///< records whose checksum was wrong
    std::uint32_t malformedRecords = 0;  ///< truncated records, unknown types, wrong length for the type
    std::uint32_t refusedPrograms = 0;   ///< program commands refused for a bad record (nothing stored, no reply)
    std::uint32_t conflictingBytes = 0;  ///< bytes overwritten with a different value since the last erase
    std::uint32_t repliesSent = 0;       ///< replies made readable (corrupted ones included)
    std::uint32_t repliesDropped = 0;    ///< replies lost by the silent or drop fault
    std::uint32_t repliesCorrupted = 0;
    std::uint32_t lostToOverflow = 0;    ///< report pieces lost because nobody read them
    std::uint32_t reads = 0;             ///< reads that returned data
    std::uint32_t failedReads = 0;       ///< reads while unplugged
    bool finishSeen = false;

    [[nodiscard]] std::uint32_t commandsReceived() const noexcept;
};

/** The device side of the bootloader protocol as one object, with no I/O and no clock of
    its own: a front end (the virtual hidapi library, a test) hands it the output reports
    the host writes and takes the input reports it produces, passing the time in
    milliseconds from a monotonic counter.

    Commands: 01 check device (reply 01 and the two identity bytes), 02 erase (clears the
    flash, reply 02), 03 program (one or more Intel HEX records as bytes; reply 03 once all
    are stored), 05 finish (no reply). Others are counted and ignored.

    A program command with a bad record checksum, or a record it cannot take, stores nothing
    and gets no reply: the host then resends it and finally reports no response, where any
    reply would have been counted as success, since the host acts on the reply code alone.

    Not thread-safe: a front end used from several threads locks around it.
*/
class VirtualBootloader final
{
public:
    static constexpr std::size_t reportSize = 64;
    static constexpr std::size_t maxWriteLength = reportSize + 1;
    static constexpr std::size_t maxPendingReads = 1024;

    explicit VirtualBootloader (const VirtualBootloaderFaults& faults = {});

    /** Takes one output report as hid_write hands it over: data[0] the report number, then
        the frame. Returns length, or -1 when refused (empty, longer than maxWriteLength,
        report number not 0) or unplugged. */
    [[nodiscard]] int write (const std::uint8_t* data, std::size_t length, std::uint32_t nowMs);

    /** Gives the next input report that is readable at nowMs, without report number (or the
        next piece of one when reads are split). Returns the bytes copied, at most maxLength
        (the rest of a longer report is lost, as with a HID read), 0 when nothing is ready,
        or -1 when unplugged. */
    [[nodiscard]] int read (std::uint8_t* buffer, std::size_t maxLength, std::uint32_t nowMs);

    /** From now on reads and writes fail, and replies not yet read are lost. */
    void unplug() noexcept;

    [[nodiscard]] bool isUnplugged() const noexcept { return unplugged; }
    [[nodiscard]] const VirtualBootloaderStats& getStats() const noexcept { return stats; }
    [[nodiscard]] const FlashMap& getFlash() const noexcept { return flash; }
    [[nodiscard]] const VirtualBootloaderFaults& getFaults() const noexcept { return faults; }
    [[nodiscard]] std::size_t getPendingReads() const noexcept { return pending.size(); }

private:
    struct PendingRead
    {
        std::vector<std::uint8_t> bytes;
        std::uint32_t readyAtMs = 0;
    };

    void handleCommand (const std::vector<std::uint8_t>& message, std::uint32_t nowMs);
    [[nodiscard]] bool program (const std::uint8_t* records, std::size_t length);
    void reply (std::vector<std::uint8_t> message, std::uint32_t nowMs);
    void queueReport (const std::vector<std::uint8_t>& report, std::size_t frameStart, std::uint32_t readyAtMs);

    VirtualBootloaderFaults faults;
    VirtualBootloaderStats stats;
    FlashMap flash;
    std::deque<PendingRead> pending;
    std::uint32_t upperAddress = 0;
    std::uint32_t repliesMade = 0;
    std::uint32_t noiseState = 0x2545F491;
    bool unplugged = false;
};
