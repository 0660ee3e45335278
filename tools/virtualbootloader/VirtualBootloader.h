#pragma once

#include "FlashPages.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

/** A command the device takes its time over: the nth one of a code that it works through. */
struct SlowCommand
{
    std::uint8_t code = 0;   ///< command code; 0 counts commands of every code
    std::uint32_t nth = 0;   ///< 1 for the first such command
    std::uint32_t ms = 0;    ///< how long the device is busy with it before it replies
};

/** A reply the device sends a second time: the nth reply it makes, again ms after the first copy. */
struct RepeatedReply
{
    std::uint32_t nth = 0;   ///< 1 for the first reply
    std::uint32_t ms = 0;
};

/** What the device does with a command that arrives while it is still busy with another. */
enum class WhileBusy
{
    queue,   ///< keeps it and works through it afterwards, in order
    lose     ///< drops it: no effect, no reply
};

/** What the device does with a write identical to the one it has just answered. */
enum class DuplicateWrite
{
    answer,  ///< carries it out and answers, like any other (healthy)
    redo,    ///< carries it out again without a reply
    ignore   ///< does nothing and does not answer
};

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
    std::uint32_t latencyMs = 0;                    ///< a reply becomes readable this long after the device sent it
    std::vector<SlowCommand> slowCommands;          ///< commands the device is busy with for a while
    std::uint32_t eraseMs = 0;                      ///< every erase keeps the device busy this long
    WhileBusy whileBusy = WhileBusy::queue;         ///< what happens to a command that arrives while busy
    std::vector<std::uint32_t> lostWrites;          ///< writes (1 = the first) lost on the way: no effect, no reply
    DuplicateWrite duplicates = DuplicateWrite::answer;
    std::vector<RepeatedReply> repeatedReplies;     ///< replies sent twice: the host cannot tell the copy from an answer
};

/** What the device has seen, for tests and the report file. */
struct VirtualBootloaderStats
{
    std::array<std::uint32_t, 256> commandsByCode {}; ///< good frames that reached the device, by their first byte
    std::uint32_t writes = 0;            ///< writes the device took in, lost ones included
    std::uint32_t refusedWrites = 0;     ///< empty, longer than one report, or report number not 0
    std::uint32_t failedWrites = 0;      ///< writes while unplugged
    std::size_t largestWrite = 0;        ///< longest write handed over, refused ones included
    std::size_t smallestWrite = 0;       ///< shortest write handed over, refused ones included (0 before the first)
    std::uint32_t badFrames = 0;         ///< writes that held no well-formed frame with a matching CRC
    std::uint32_t writesLost = 0;        ///< writes that never reached the device (lostWrites)
    std::uint32_t lostWhileBusy = 0;     ///< commands dropped because they came while the device was busy
    std::uint32_t slowCommands = 0;      ///< commands the device was busy with for a while (slow ones, erases)
    std::uint32_t duplicatesUnanswered = 0; ///< repeated writes that got no reply (duplicates fault)
    std::uint32_t erasesAfterFirstProgram = 0; ///< erase commands that arrived after the first program command
    std::uint32_t recordsStored = 0;     ///< data records written to flash
    std::uint32_t checksumErrors = 0;    ///< records whose checksum was wrong
    std::uint32_t malformedRecords = 0;  ///< truncated records, unknown types, wrong length for the type
    std::uint32_t refusedPrograms = 0;   ///< program commands refused for a bad record (nothing stored, no reply)
    std::uint32_t conflictingBytes = 0;  ///< bytes overwritten with a different value since the last erase
    std::uint32_t repliesSent = 0;       ///< replies made readable (corrupted ones included)
    std::uint32_t repliesDropped = 0;    ///< replies lost by the silent or drop fault
    std::uint32_t repliesCorrupted = 0;
    std::uint32_t repliesRepeated = 0;   ///< second copies sent by the repeated-reply fault
    std::uint32_t lostToOverflow = 0;    ///< report pieces or queued commands lost because the queue was full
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

    The device works through its commands one at a time, in the order they arrive. Most take
    no time; an erase with eraseMs and a slow command keep it busy, and it replies when it is
    done. A command that arrives meanwhile is queued or lost (whileBusy). Queued work is done
    as the clock passes, at the next call that gives the time.

    A program command with a bad record checksum, or a record it cannot take, stores nothing
    and gets no reply: the host then resends it and finally reports no response, where any
    reply would have been counted as success, since a reply carries nothing but its code.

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
        the frame. Returns length (also for a write lost on the way, which the host cannot
        tell), or -1 when refused (empty, longer than maxWriteLength, report number not 0)
        or unplugged. */
    [[nodiscard]] int write (const std::uint8_t* data, std::size_t length, std::uint32_t nowMs);

    /** Gives the next input report that is readable at nowMs, without report number (or the
        next piece of one when reads are split). Returns the bytes copied, at most maxLength
        (the rest of a longer report is lost, as with a HID read), 0 when nothing is ready,
        or -1 when unplugged. */
    [[nodiscard]] int read (std::uint8_t* buffer, std::size_t maxLength, std::uint32_t nowMs);

    /** Works through the queued commands the device gets to by nowMs. read and write do this
        themselves; call it to let a busy device finish before looking at its flash. */
    void advanceTo (std::uint32_t nowMs);

    /** When something next changes for the host: a reply piece becomes readable or a queued
        command is taken up. Empty when nothing is waiting. */
    [[nodiscard]] std::optional<std::uint32_t> nextEventMs() const;

    /** From now on reads and writes fail, and replies not yet read are lost. */
    void unplug() noexcept;

    /** True while the device works through a command, or has commands queued behind one: a
        front end whose device can refuse reports (USB) takes none until this is false. */
    [[nodiscard]] bool busyAt (std::uint32_t nowMs) const noexcept;

    [[nodiscard]] bool isUnplugged() const noexcept { return unplugged; }
    [[nodiscard]] const VirtualBootloaderStats& getStats() const noexcept { return stats; }
    [[nodiscard]] const FlashPages& getFlashPages() const noexcept { return flash; }

    /** The flash as a map, made at each call. */
    [[nodiscard]] FlashMap getFlash() const { return flash.toMap(); }
    [[nodiscard]] const VirtualBootloaderFaults& getFaults() const noexcept { return faults; }

    /** Reply pieces not yet read plus commands not yet worked through: a front end keeps
        polling while this is above 0. */
    [[nodiscard]] std::size_t getPendingReads() const noexcept { return pending.size() + inbox.size(); }

private:
    struct PendingRead
    {
        std::vector<std::uint8_t> bytes;
        std::uint32_t readyAtMs = 0;
    };

    struct Arrival
    {
        std::vector<std::uint8_t> message;
        std::uint32_t atMs = 0;
    };

    [[nodiscard]] std::uint32_t startOf (const Arrival& arrival) const noexcept;
    void noteArrival (std::uint8_t code);
    void workThrough (const std::vector<std::uint8_t>& message, std::uint32_t startMs);
    [[nodiscard]] std::uint32_t workTime (std::uint8_t code) const noexcept;
    void carryOut (const std::vector<std::uint8_t>& message, std::uint32_t replyAtMs, bool answer);
    [[nodiscard]] bool program (const std::uint8_t* records, std::size_t length);
    void reply (std::vector<std::uint8_t> message, std::uint32_t nowMs);
    void queueReport (const std::vector<std::uint8_t>& report, std::size_t frameStart, std::uint32_t readyAtMs);

    VirtualBootloaderFaults faults;
    VirtualBootloaderStats stats;
    FlashPages flash;
    std::deque<PendingRead> pending;
    std::deque<Arrival> inbox;
    std::array<std::uint32_t, 256> workedByCode {};
    std::uint32_t worked = 0;
    std::optional<std::uint32_t> freeAtMs;      // when the device is done with its last command
    std::vector<std::uint8_t> lastAnswered;     // the last command carried out as a healthy device would
    bool programSeen = false;
    std::uint32_t upperAddress = 0;
    std::uint32_t repliesMade = 0;
    std::uint32_t noiseState = 0x2545F491;
    bool unplugged = false;
};
