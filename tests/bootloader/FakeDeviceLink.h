#pragma once

#include "DeviceLink.h"
#include "FrameCodec.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

/** A device the test scripts by hand: reads return queued chunks, writes are recorded with
    the time they were made, and the clock moves only when the test moves it or a timed read
    waits. An optional
    responder turns each written frame into the chunks the device sends back; replies can
    also be scheduled to become readable at a later time. */
class FakeDeviceLink final : public DeviceLink
{
public:
    using Bytes = std::vector<std::uint8_t>;

    struct Write
    {
        std::uint32_t timeMs;
        Bytes report;
    };

    int read (std::uint8_t* buffer, std::size_t maxLength) override
    {
        if (unplugged)
            return -1;

        while (! scheduled.empty() && static_cast<std::int32_t> (clock - scheduled.begin()->first) >= 0)
        {
            incoming.push_back (scheduled.begin()->second);
            scheduled.erase (scheduled.begin());
        }

        if (incoming.empty())
            return 0;

        const auto chunk = incoming.front();
        incoming.pop_front();
        const auto count = std::min (chunk.size(), maxLength);
        std::copy_n (chunk.begin(), count, buffer);
        return static_cast<int> (count);
    }

    /** Waits as the device would: until a report is readable, but no longer than timeoutMs,
        moving the clock by the time waited. Each wait is noted. */
    int readTimeout (std::uint8_t* buffer, std::size_t maxLength, int timeoutMs) override
    {
        waits.push_back ({ clock, timeoutMs });

        if (unplugged)
            return -1;

        auto waitMs = static_cast<std::uint32_t> (timeoutMs);

        if (! incoming.empty())
            waitMs = 0;
        else if (! scheduled.empty())
            waitMs = std::min (waitMs, static_cast<std::uint32_t> (std::max (0, static_cast<std::int32_t> (scheduled.begin()->first - clock))));

        clock += waitMs;
        return read (buffer, maxLength);
    }

    int write (const std::uint8_t* data, std::size_t length) override
    {
        writes.push_back ({ clock, Bytes (data, data + length) });

        // A busy device holds the write: it returns later, and the device takes it then.
        clock += writeHoldMs;

        if (unplugged || failWrites)
            return -1;

        if (responder)
            for (auto& chunk : responder (writes.back().report))
                incoming.push_back (chunk);

        return writesReportFailure ? -1 : static_cast<int> (length);
    }

    std::uint32_t nowMs() override   { return clock; }

    /** The report the device sends for a reply message: the frame without the report number,
        padded with zeros to 64 bytes. */
    static Bytes replyReport (const Bytes& message)
    {
        Bytes frame (maxFrameLength);
        frame.resize (encodeFrame (message.data(), message.size(), frame.data(), frame.size()));
        Bytes report (frame.begin() + 1, frame.end());
        report.resize (64, 0);
        return report;
    }

    /** The message a recorded report carries, decoded as the device would. */
    static Bytes messageOf (const Bytes& report)
    {
        BootFrameDecoder decoder;
        decoder.feed (report.data() + 1, static_cast<std::uint16_t> (report.size() - 1));

        if (! decoder.frameComplete)
            return {};

        return Bytes (decoder.rxData.begin(), decoder.rxData.begin() + decoder.rxLength - 2);
    }

    void queueReply (const Bytes& message)    { incoming.push_back (replyReport (message)); }

    /** The reply becomes readable at atMs (and stays queued behind earlier ones). */
    void scheduleReply (std::uint32_t atMs, const Bytes& message)
    {
        scheduled.emplace (atMs, replyReport (message));
    }

    /** The reply becomes readable at atMs in two reads, the first ending after cut bytes,
        the second readable secondAfterMs later. */
    void scheduleSplitReply (std::uint32_t atMs, const Bytes& message, std::size_t cut, std::uint32_t secondAfterMs = 0)
    {
        const auto report = replyReport (message);
        scheduled.emplace (atMs, Bytes (report.begin(), report.begin() + static_cast<std::ptrdiff_t> (cut)));
        scheduled.emplace (atMs + secondAfterMs, Bytes (report.begin() + static_cast<std::ptrdiff_t> (cut), report.end()));
    }

    struct Wait
    {
        std::uint32_t fromMs;
        int timeoutMs;
    };

    std::uint32_t clock = 0;
    bool unplugged = false;
    bool failWrites = false;      // writes are recorded but report failure
    bool writesReportFailure = false;   // writes reach the device but report failure
    std::uint32_t writeHoldMs = 0;      // how long each write call takes
    std::deque<Bytes> incoming;
    std::multimap<std::uint32_t, Bytes> scheduled;
    std::vector<Write> writes;
    std::vector<Wait> waits;      // every timed read, from when and for how long at most
    std::function<std::vector<Bytes> (const Bytes& report)> responder;
};
