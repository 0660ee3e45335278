#pragma once

// The command exchange on a fake device and a clock moved by hand, shared by the exchange's
// tests: a small image, its records and frames, and a rig that drives the exchange pass by
// pass as the bootloader thread does.

#include "Texts.h"
#include "CommandExchange.h"
#include "FakeDeviceLink.h"
#include "UpdateSession.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace ExchangeRig
{
    using Bytes = FakeDeviceLink::Bytes;

    // The command codes as frames and replies carry them.
    inline constexpr std::uint8_t checkDeviceCode = codeOf (BootCommand::checkDevice);
    inline constexpr std::uint8_t eraseCode = codeOf (BootCommand::erase);
    inline constexpr std::uint8_t programCode = codeOf (BootCommand::program);
    inline constexpr std::uint8_t finishCode = codeOf (BootCommand::finish);

    inline const Bytes checkDeviceFrame { 0x00, 0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04 };
    inline const Bytes eraseFrame       { 0x00, 0x01, 0x02, 0x42, 0x20, 0x04 };
    inline const Bytes finishFrame      { 0x00, 0x01, 0x05, 0xa5, 0x50, 0x04 };
    inline const Bytes goodIdentity     { 0x01, 0x04, 0x01 };

    inline const char* const noResponse = "There was no response from device";
    inline const char* const notValid = "Not a valid hex file.";

    using TextList = std::vector<juce::String>;

    // Five records; the last command carries one line only.
    inline const char* const line1 = ":020000040000fa";
    inline const char* const line2 = ":020000041fc01b";
    inline const char* const line3 = ":040000001001045592";
    inline const char* const line4 = ":04000400deadbeefc0";
    inline const char* const line5 = ":00000001ff";

    inline std::string imageOf (std::initializer_list<std::string> lines)
    {
        std::string text;
        for (const auto& l : lines)
            text += l + "\r\n";
        return text;
    }

    inline const std::string fiveLineImage = imageOf ({ line1, line2, line3, line4, line5 });

    inline Bytes bytesOf (std::initializer_list<Bytes> parts)
    {
        Bytes all;
        for (const auto& p : parts)
            all.insert (all.end(), p.begin(), p.end());
        return all;
    }

    inline const Bytes record1 { 0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0xfa };
    inline const Bytes record2 { 0x02, 0x00, 0x00, 0x04, 0x1f, 0xc0, 0x1b };
    inline const Bytes record3 { 0x04, 0x00, 0x00, 0x00, 0x10, 0x01, 0x04, 0x55, 0x92 };
    inline const Bytes record4 { 0x04, 0x00, 0x04, 0x00, 0xde, 0xad, 0xbe, 0xef, 0xc0 };
    inline const Bytes record5 { 0x00, 0x00, 0x00, 0x01, 0xff };

    inline std::uint8_t codeOf (const Bytes& report)
    {
        const auto message = FakeDeviceLink::messageOf (report);
        return message.empty() ? 0 : message[0];
    }

    /** A device that answers every command as the bootloader does, and never answers finish. */
    inline std::vector<Bytes> answerEverything (const Bytes& report)
    {
        const auto message = FakeDeviceLink::messageOf (report);

        if (message.empty() || message[0] == finishCode)
            return {};

        if (message[0] == checkDeviceCode)
            return { FakeDeviceLink::replyReport (goodIdentity) };

        return { FakeDeviceLink::replyReport ({ message[0] }) };
    }

    /** An exchange over an image, driven pass by pass, collecting everything it hands to the
        message thread: one millisecond per pass (pass), or waiting in the read as the
        bootloader thread does (threadPass). */
    struct Rig
    {
        explicit Rig (std::string imageText, std::uint32_t startMs = 1000)
            : image (std::move (imageText)), exchange (image.data(), image.size())
        {
            link.clock = startMs;
        }

        void pass()
        {
            exchange.receiveStep (link);
            exchange.transmitStep (link);
            collect();
            ++link.clock;
        }

        void runFor (std::uint32_t ms)
        {
            for (std::uint32_t i = 0; i < ms; ++i)
                pass();
        }

        /** One pass as the bootloader thread makes it: while a command is out it waits in
            the read, for a report or until the exchange has something to do, at most
            maxWaitMs (the link moves the clock by what it waited); an idle exchange waits a
            millisecond, as the thread waits on its event. */
        void threadPass (int maxWaitMs = UpdateSession::replyWaitMs)
        {
            exchange.receiveStep (link, exchange.isIdle() ? 0 : maxWaitMs);
            exchange.transmitStep (link);
            collect();
            ++threadPasses;

            if (exchange.isIdle())
                ++link.clock;
        }

        /** Thread passes until the clock reaches endMs, or at most maxPasses. */
        void runThreadUntil (std::uint32_t endMs, int maxPasses = 1000000)
        {
            for (int i = 0; i < maxPasses && static_cast<std::int32_t> (link.clock - endMs) < 0; ++i)
                threadPass();
        }

        /** Drives the exchange for ms of its clock, a pass a millisecond or as the thread does. */
        void runFor (std::uint32_t ms, bool asTheThread)
        {
            if (asTheThread)
                runThreadUntil (link.clock + ms);
            else
                runFor (ms);
        }

        /** What is new in the exchange's snapshot since the last look, as the timer takes it. */
        void collect()
        {
            const auto state = exchange.getSnapshot();

            if (state.statusSerial != seen.statusSerial)
                texts.push_back ({ link.clock, Texts::english (state.statusText) });

            if (state.progressSerial != seen.progressSerial)
                fractions.push_back (state.progress);

            if (state.outcomeSerial != seen.outcomeSerial && state.outcome == UpdateSnapshot::Outcome::programmingDone)
            {
                if (! done)
                    doneAtMs = link.clock;

                done = true;
                ++timesDone;
            }

            wrongDevice = wrongDevice || state.outcome == UpdateSnapshot::Outcome::wrongDevice;
            seen = state;
        }

        [[nodiscard]] bool stopped() const   { return exchange.getSnapshot().hasStopped(); }

        std::vector<juce::String> textsOnly() const
        {
            std::vector<juce::String> result;
            for (const auto& t : texts)
                result.push_back (t.second);
            return result;
        }

        std::vector<Bytes> programMessages() const
        {
            std::vector<Bytes> result;
            for (const auto& w : link.writes)
                if (auto m = FakeDeviceLink::messageOf (w.report); ! m.empty() && m[0] == programCode)
                    result.push_back (m);
            return result;
        }

        /** When each write of a command was made. */
        std::vector<std::uint32_t> writeTimes (std::uint8_t code) const
        {
            std::vector<std::uint32_t> result;
            for (const auto& w : link.writes)
                if (codeOf (w.report) == code)
                    result.push_back (w.timeMs);
            return result;
        }

        std::string image;
        CommandExchange exchange;
        FakeDeviceLink link;
        std::vector<std::pair<std::uint32_t, juce::String>> texts;
        std::vector<double> fractions;
        bool done = false;
        std::uint32_t doneAtMs = 0;
        int timesDone = 0;
        bool wrongDevice = false;
        UpdateSnapshot seen;
        int threadPasses = 0;
    };
}
