/*
 * Simulates the device end of a framed command protocol, driven purely by calls that pass in the
 * time. A write is checked, unframed and counted, then either worked through at once or parked in
 * the inbox while the device is busy. Working through a command fixes when the device is free
 * again, changes the flash and queues reply pieces with the time they become readable, which read
 * hands out from the front. Parked commands run only when a later call brings a newer time, so
 * write and read both catch up first. The configured faults act at separate points along this
 * path.
 */
#include "VirtualBootloader.h"

#include "DeviceFrame.h"

#include <algorithm>
#include <numeric>

namespace
{
    enum RecordType : std::uint8_t
    {
        dataRecord = 0x00,
        endOfFileRecord = 0x01,
        extendedLinearAddressRecord = 0x04,
        startLinearAddressRecord = 0x05
    };

    constexpr std::size_t recordOverhead = 5; // count, address high, address low, type, checksum

    // The signed difference is right while the two times lie less than 2^31 ms apart: ready at
    // 0xFFFFFFF0 and now 0x10 differ by 0x20, so the reply is ready.
    bool isReadyAt (std::uint32_t readyAtMs, std::uint32_t nowMs) noexcept
    {
        // Wrap-safe: the counter may pass 2^32 while a reply waits.
        return static_cast<std::int32_t> (nowMs - readyAtMs) >= 0;
    }

    // The storing pass in program reads two data bytes of an extended address record without
    // checking, and relies on this test for it.
    bool lengthFitsType (std::uint8_t type, std::uint8_t count) noexcept
    {
        switch (type)
        {
            case dataRecord:                  return true;
            case endOfFileRecord:             return count == 0;
            case extendedLinearAddressRecord: return count == 2;
            case startLinearAddressRecord:    return count == 4;
            default:                          return false;
        }
    }
}

std::uint32_t VirtualBootloaderStats::commandsReceived() const noexcept
{
    return std::accumulate (commandsByCode.begin(), commandsByCode.end(), std::uint32_t { 0 });
}

VirtualBootloader::VirtualBootloader (const VirtualBootloaderFaults& f)
    : faults (f)
{
}

int VirtualBootloader::write (const std::uint8_t* data, std::size_t length, std::uint32_t nowMs)
{
    stats.largestWrite = std::max (stats.largestWrite, length);
    stats.smallestWrite = stats.smallestWrite == 0 ? length : std::min (stats.smallestWrite, length);
    // Queued commands whose time has come must run before the new one is judged, or the device
    // would look busy when it is already free.
    advanceTo (nowMs);

    if (unplugged)
    {
        ++stats.failedWrites;
        return -1;
    }

    if (data == nullptr || length == 0 || length > maxWriteLength || data[0] != 0)
    {
        ++stats.refusedWrites;
        return -1;
    }

    // Counted before the loss check, so the numbers in lostWrites start at 1 and refused writes
    // use none up.
    ++stats.writes;

    if (std::find (faults.lostWrites.begin(), faults.lostWrites.end(), stats.writes) != faults.lostWrites.end())
    {
        ++stats.writesLost;
        return static_cast<int> (length);
    }

    std::vector<std::uint8_t> message;

    if (! DeviceFrame::decode (data + 1, length - 1, message))
    {
        ++stats.badFrames;
        return static_cast<int> (length);
    }

    // Counted before the busy check, so a command dropped for being busy still counts towards
    // unplugAfter.
    noteArrival (message[0]);

    if (! busyAt (nowMs))
        workThrough (message, nowMs);
    else if (faults.whileBusy == WhileBusy::lose)
        ++stats.lostWhileBusy;
    else if (inbox.size() >= maxPendingReads)
        ++stats.lostToOverflow;
    else
        inbox.push_back ({ std::move (message), nowMs });

    // Checked last: the command that reaches the limit may still change the flash, but unplugging
    // discards its unread reply, while this write itself still reports success.
    if (faults.unplugAfter != 0 && stats.commandsReceived() >= faults.unplugAfter)
        unplug();

    return static_cast<int> (length);
}

int VirtualBootloader::read (std::uint8_t* buffer, std::size_t maxLength, std::uint32_t nowMs)
{
    advanceTo (nowMs);

    if (unplugged)
    {
        ++stats.failedReads;
        return -1;
    }

    // Only the front piece is considered, so pieces come out in the order they were queued, even
    // if a later one has an earlier time.
    if (buffer == nullptr || maxLength == 0 || pending.empty() || ! isReadyAt (pending.front().readyAtMs, nowMs))
        return 0;

    const auto& next = pending.front().bytes;
    const auto count = std::min (next.size(), maxLength);
    std::copy (next.begin(), next.begin() + static_cast<std::ptrdiff_t> (count), buffer);
    pending.pop_front();
    ++stats.reads;
    return static_cast<int> (count);
}

// Each command runs at its own start time and not at nowMs, so a late call gives the same reply
// times as a prompt one. With an erase busy from 0 to 100 and a program queued at 10, a call at
// 500 still starts the program at 100.
void VirtualBootloader::advanceTo (std::uint32_t nowMs)
{
    while (! unplugged && ! inbox.empty())
    {
        const auto startMs = startOf (inbox.front());

        if (! isReadyAt (startMs, nowMs))
            return;

        // Moved out before the pop, since workThrough takes the message by reference and the
        // popped element is gone.
        const auto arrival = std::move (inbox.front());
        inbox.pop_front();
        workThrough (arrival.message, startMs);
    }
}

std::optional<std::uint32_t> VirtualBootloader::nextEventMs() const
{
    if (unplugged)
        return std::nullopt;

    // A reply at the front hides any queued command: taking that command up only adds replies
    // behind it, so the host sees nothing sooner.
    if (! pending.empty())
        return pending.front().readyAtMs;

    if (! inbox.empty())
        return startOf (inbox.front());

    return std::nullopt;
}

void VirtualBootloader::unplug() noexcept
{
    unplugged = true;
    pending.clear();
    inbox.clear();
}

bool VirtualBootloader::busyAt (std::uint32_t nowMs) const noexcept
{
    return ! inbox.empty() || (freeAtMs.has_value() && ! isReadyAt (*freeAtMs, nowMs));
}

// The device takes a queued command up when it is done with the one before, never before
// the command arrived.
std::uint32_t VirtualBootloader::startOf (const Arrival& arrival) const noexcept
{
    // If the device is free at 100, a command that arrived at 40 starts at 100 and one that
    // arrived at 130 starts at 130.
    if (freeAtMs.has_value() && ! isReadyAt (*freeAtMs, arrival.atMs))
        return *freeAtMs;

    return arrival.atMs;
}

void VirtualBootloader::noteArrival (std::uint8_t code)
{
    ++stats.commandsByCode[code];

    if (code == 0x03)
        programSeen = true;
    else if (code == 0x02 && programSeen)
        ++stats.erasesAfterFirstProgram;
}

void VirtualBootloader::workThrough (const std::vector<std::uint8_t>& message, std::uint32_t startMs)
{
    const auto code = message[0];
    // Raised before workTime, which compares these counts with a 1-based nth. Unlike the arrival
    // counts, they leave out commands that were dropped.
    ++worked;
    ++workedByCode[code];

    const auto busyMs = workTime (code);

    if (busyMs != 0)
        ++stats.slowCommands;

    freeAtMs = startMs + busyMs;

    // One of two identical writes in a row goes unanswered; the one after is answered again.
    if (faults.duplicates != DuplicateWrite::answer && message == lastAnswered)
    {
        ++stats.duplicatesUnanswered;
        // Forgetting the message makes the third identical one count as new, so a run of equal
        // commands is answered, unanswered, answered.
        lastAnswered.clear();

        if (faults.duplicates == DuplicateWrite::redo)
            carryOut (message, *freeAtMs, false);

        return;
    }

    // Remembered whatever the outcome, so a program command refused for a bad record also makes
    // its resend a duplicate.
    lastAnswered = message;
    carryOut (message, *freeAtMs, true);
}

std::uint32_t VirtualBootloader::workTime (std::uint8_t code) const noexcept
{
    auto ms = code == 0x02 ? faults.eraseMs : 0;

    for (const auto& slow : faults.slowCommands)
    {
        const auto count = slow.code == 0 ? worked : workedByCode[code];

        // The longest time wins and times are not added: an erase of 200 ms that also matches a
        // slow entry of 500 ms takes 500.
        if ((slow.code == 0 || slow.code == code) && count == slow.nth)
            ms = std::max (ms, slow.ms);
    }

    return ms;
}

void VirtualBootloader::carryOut (const std::vector<std::uint8_t>& message, std::uint32_t replyAtMs, bool answer)
{
    switch (message[0])
    {
        case 0x01:
            if (answer)
                reply ({ 0x01, faults.identity[0], faults.identity[1] }, replyAtMs);
            break;

        case 0x02:
            flash.clear();
            // The upper address otherwise lasts from one program command to the next, so an
            // address record may arrive in an earlier command than its data.
            upperAddress = 0;

            if (answer)
                reply ({ 0x02 }, replyAtMs);
            break;

        case 0x03:
            if (! program (message.data() + 1, message.size() - 1))
                ++stats.refusedPrograms;
            else if (answer)
                reply ({ 0x03 }, replyAtMs);
            break;

        case 0x05:
            stats.finishSeen = true;
            break;

        default:
            break;
    }
}

bool VirtualBootloader::program (const std::uint8_t* records, std::size_t length)
{
    if (length == 0)
    {
        ++stats.malformedRecords;
        return false;
    }

    // Every record is checked before any is stored, so a refused command leaves the flash as it was.
    for (std::size_t p = 0; p < length;)
    {
        // The first test makes sure the fixed fields are there, the second that the announced data
        // is too: a count of 16 needs 21 bytes.
        if (length - p < recordOverhead || length - p < recordOverhead + records[p])
        {
            ++stats.malformedRecords;
            return false;
        }

        const std::size_t size = recordOverhead + records[p];
        unsigned sum = 0;

        for (std::size_t i = 0; i < size; ++i)
            sum += records[p + i];

        // An Intel HEX checksum brings the byte sum to 0 modulo 256: 00 00 00 01 FF adds up to
        // 0x100, which passes.
        if ((sum & 0xff) != 0)
        {
            ++stats.checksumErrors;
            return false;
        }

        if (! lengthFitsType (records[p + 3], records[p]))
        {
            ++stats.malformedRecords;
            return false;
        }

        p += size;
    }

    // No bounds are checked here because the first pass has proved every record complete. Record
    // types without a branch are accepted and skipped, and an end-of-file record does not stop the
    // loop.
    for (std::size_t p = 0; p < length; p += recordOverhead + records[p])
    {
        const auto count = records[p];
        const auto offset = static_cast<std::uint32_t> ((records[p + 1] << 8) | records[p + 2]);
        const auto* data = records + p + 4;

        if (records[p + 3] == extendedLinearAddressRecord)
        {
            // The two data bytes are the high half of the address: 00 01 gives 0x00010000, to
            // which the offsets of later data records are added.
            upperAddress = static_cast<std::uint32_t> ((data[0] << 24) | (data[1] << 16));
        }
        else if (records[p + 3] == dataRecord)
        {
            for (std::uint32_t i = 0; i < count; ++i)
            {
                if (flash.store (upperAddress + offset + i, data[i]))
                    ++stats.conflictingBytes;
            }

            ++stats.recordsStored;
        }
    }

    return true;
}

void VirtualBootloader::reply (std::vector<std::uint8_t> message, std::uint32_t nowMs)
{
    // Dropped replies count too, so dropEvery of 3 loses replies 3, 6 and 9. A reply that is due
    // for both dropping and corrupting is dropped.
    ++repliesMade;

    if (faults.silent || (faults.dropEvery != 0 && repliesMade % faults.dropEvery == 0))
    {
        ++stats.repliesDropped;
        return;
    }

    std::uint16_t crcXor = 0;

    if (faults.corruptEvery != 0 && repliesMade % faults.corruptEvery == 0)
    {
        crcXor = 0xA55A;
        ++stats.repliesCorrupted;
    }

    const auto frame = DeviceFrame::encode (message, crcXor);
    std::vector<std::uint8_t> report (reportSize, 0);
    // The subtraction is unsigned, so the encoded frame must never be longer than a report.
    const auto noise = std::min<std::size_t> (faults.noiseBytes, reportSize - frame.size());

    for (std::size_t i = 0; i < noise; ++i)
    {
        // The state carries over between replies from a fixed start, so the same run of commands
        // meets the same noise.
        noiseState ^= noiseState << 13;
        noiseState ^= noiseState >> 17;
        noiseState ^= noiseState << 5;

        // A DLE would escape the frame's SOH and make the reply unreadable to any host.
        const auto b = static_cast<std::uint8_t> (noiseState & 0xff);
        report[i] = b == DeviceFrame::dle ? std::uint8_t { 0x55 } : b;
    }

    std::copy (frame.begin(), frame.end(), report.begin() + static_cast<std::ptrdiff_t> (noise));
    queueReport (report, noise, nowMs + faults.latencyMs);
    ++stats.repliesSent;

    for (const auto& repeat : faults.repeatedReplies)
    {
        if (repeat.nth == repliesMade)
        {
            // The copy has the same noise and the same CRC, right or wrong, as the first.
            queueReport (report, noise, nowMs + faults.latencyMs + repeat.ms);
            ++stats.repliesRepeated;
        }
    }
}

void VirtualBootloader::queueReport (const std::vector<std::uint8_t>& report, std::size_t frameStart,
                                     std::uint32_t readyAtMs)
{
    std::vector<bool> cutAfter (report.size(), false);

    // With a size of 20, a report of 64 bytes is cut into pieces of 20, 20, 20 and 4.
    if (faults.splitReadSize != 0)
        for (std::size_t i = faults.splitReadSize - 1; i < report.size(); i += faults.splitReadSize)
            cutAfter[i] = true;

    if (faults.splitAfterEscape)
    {
        for (std::size_t i = frameStart + 1; i < report.size() && report[i] != DeviceFrame::eot; ++i)
        {
            // Stepping over the byte after an escape keeps an escaped end mark from ending the
            // scan, and an escaped DLE from being cut as another escape.
            if (report[i] == DeviceFrame::dle)
                cutAfter[i++] = true;
        }
    }

    // Without a cut at the end, the bytes after the last split would never be queued.
    cutAfter.back() = true;

    for (std::size_t start = 0, i = 0; i < report.size(); ++i)
    {
        if (! cutAfter[i])
            continue;

        // When the queue is full the rest of the report is given up, while pieces already queued
        // stay readable.
        if (pending.size() >= maxPendingReads)
        {
            ++stats.lostToOverflow;
            return;
        }

        pending.push_back ({ std::vector<std::uint8_t> (report.begin() + static_cast<std::ptrdiff_t> (start),
                                                        report.begin() + static_cast<std::ptrdiff_t> (i + 1)),
                             readyAtMs });
        start = i + 1;
    }
}
