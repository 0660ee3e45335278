// The program's command exchange against the virtual bootloader, over the whole embedded
// image, driven pass by pass as the bootloader thread drives it, with a clock moved by hand.

#include "Texts.h"
#include "BinaryData.h"
#include "EmbeddedImageFlash.h"
#include "CommandExchange.h"
#include "FlashImage.h"
#include "VirtualBootloader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace
{
    const juce::String noResponseText ("There was no response from device");

    /** The exchange's device seam over the model, with a clock that moves only by hand. */
    class ModelLink final : public DeviceLink
    {
    public:
        explicit ModelLink (VirtualBootloader& d, std::uint32_t startMs) : device (d), clock (startMs) {}

        int read (std::uint8_t* buffer, std::size_t maxLength) override
        {
            return device.read (buffer, maxLength, clock);
        }

        // What is readable at the clock, at once: the test moves the clock pass by pass.
        int readTimeout (std::uint8_t* buffer, std::size_t maxLength, int) override
        {
            return read (buffer, maxLength);
        }

        int write (const std::uint8_t* data, std::size_t length) override
        {
            writeTimes.push_back (clock);
            return device.write (data, length, clock);
        }

        std::uint32_t nowMs() override { return clock; }

        VirtualBootloader& device;
        std::uint32_t clock;
        std::vector<std::uint32_t> writeTimes;
    };

    struct Outcome
    {
        std::vector<juce::String> statusTexts;
        std::vector<double> fractions;
        bool wrongDevice = false;
        bool programmingDone = false;
        bool noResponseShown = false;
        std::uint32_t noResponseAtMs = 0;
        std::uint32_t passes = 0;
    };

    constexpr std::uint32_t maxPasses = 5000000;

    // Longer than any retry delay: an exchange that has sent nothing for this long after
    // reporting no response has given up.
    constexpr std::uint32_t idleAfterFailureMs = 11000;

    /** One pass: receive, transmit, 1 ms. Results are collected every pass, and finish is
        sent once programming is done, as the timer on the message thread does. */
    Outcome drive (CommandExchange& exchange, ModelLink& link)
    {
        Outcome outcome;

        if (! exchange.sendCommand (BootCommand::checkDevice))
            return outcome;

        std::uint32_t passesAfterEnd = 0;
        UpdateSnapshot seen;

        for (; outcome.passes < maxPasses; ++outcome.passes)
        {
            exchange.receiveStep (link);
            exchange.transmitStep (link);
            ++link.clock;

            const auto state = exchange.getSnapshot();

            if (state.statusSerial != seen.statusSerial)
            {
                outcome.statusTexts.push_back (Texts::english (state.statusText));

                if (Texts::english (state.statusText) == noResponseText && ! outcome.noResponseShown)
                {
                    outcome.noResponseShown = true;
                    outcome.noResponseAtMs = link.clock;
                }
            }

            if (state.progressSerial != seen.progressSerial)
                outcome.fractions.push_back (state.progress);

            const auto outcomeIsNew = state.outcomeSerial != seen.outcomeSerial;
            seen = state;

            if (outcomeIsNew && state.outcome == UpdateSnapshot::Outcome::wrongDevice)
                outcome.wrongDevice = true;

            if (outcomeIsNew && state.outcome == UpdateSnapshot::Outcome::programmingDone)
            {
                outcome.programmingDone = true;
                EXPECT_TRUE (exchange.sendCommand (BootCommand::finish));
            }

            // A few passes more after the end, so that anything sent after it is seen too.
            if ((outcome.wrongDevice || outcome.programmingDone) && ++passesAfterEnd > 50)
                break;

            // A reply that arrives after its command was declared failed still carries the
            // exchange on, so "no response" alone does not end the run; an idle exchange and
            // silence after it do.
            if (outcome.noResponseShown && exchange.isIdle() && ! link.writeTimes.empty()
                && link.clock - link.writeTimes.back() > idleAfterFailureMs)
                break;
        }

        return outcome;
    }

    VirtualBootloaderFaults faultsWith (std::function<void (VirtualBootloaderFaults&)> change)
    {
        VirtualBootloaderFaults f;
        change (f);
        return f;
    }

    /** The embedded image sent to a device with the given faults, driven to its end when made. */
    struct ImageUpdate
    {
        explicit ImageUpdate (const VirtualBootloaderFaults& faults = {}, std::uint32_t startMs = 1000)
            : device (faults), link (device, startMs), outcome (drive (exchange, link))
        {
        }

        VirtualBootloader device;
        ModelLink link;
        CommandExchange exchange { BinaryData::firmware_hex, static_cast<std::size_t> (BinaryData::firmware_hexSize) };
        Outcome outcome;
    };
}

TEST (CommandExchangeScenario, CleanRunProgramsTheWholeImageExactly)
{
    const ImageUpdate update;
    const auto& outcome = update.outcome;
    const auto& stats = update.device.getStats();

    ASSERT_TRUE (outcome.programmingDone);
    EXPECT_EQ (stats.commandsByCode[1], 1u);
    EXPECT_EQ (stats.commandsByCode[2], 1u);
    EXPECT_EQ (stats.commandsByCode[3], 3755u);
    EXPECT_EQ (stats.commandsByCode[5], 1u) << "finish goes out exactly once";
    EXPECT_TRUE (stats.finishSeen);
    EXPECT_EQ (stats.refusedWrites + stats.badFrames + stats.checksumErrors + stats.conflictingBytes, 0u);
    EXPECT_LE (stats.largestWrite, VirtualBootloader::maxWriteLength);

    ASSERT_EQ (outcome.fractions.size(), 3755u);
    EXPECT_EQ (outcome.fractions.back(), 1.0);
    EXPECT_TRUE (std::is_sorted (outcome.fractions.begin(), outcome.fractions.end()));

    EXPECT_EQ (outcome.statusTexts, (std::vector<juce::String> { "Erasing...", "Programming..." }))
        << "the normal end of the image shows no error text";

    EXPECT_EQ (describeFlashDifference (update.device.getFlash(), embeddedImageFlash()), "");
    EXPECT_FALSE (embeddedImageFlash().empty());
}

TEST (CommandExchangeScenario, RecoverableFaultsStillLeaveTheExactImage)
{
    // noResponseShown: whether "There was no response from device" was ever shown. A command
    // whose first two replies are lost is answered within its third write's retry delay, so
    // the text never shows, however slow or split that reply is.
    struct Case { const char* name; VirtualBootloaderFaults faults; bool noResponseShown; };

    const Case cases[] = {
        { "every 50th reply dropped", faultsWith ([] (auto& f) { f.dropEvery = 50; }), false },
        { "every 50th reply corrupted", faultsWith ([] (auto& f) { f.corruptEvery = 50; }), false },
        { "replies in 5-byte reads", faultsWith ([] (auto& f) { f.splitReadSize = 5; }), false },
        { "reads end right after each escape", faultsWith ([] (auto& f) { f.splitAfterEscape = true; }), false },
        { "1-byte reads", faultsWith ([] (auto& f) { f.splitReadSize = 1; }), false },
        { "noise before every frame", faultsWith ([] (auto& f) { f.noiseBytes = 20; }), false },
        { "replies 150 ms late, below every retry delay", faultsWith ([] (auto& f) { f.latencyMs = 150; }), false },
        { "all at once; replies 1067 and 1068 both lost", faultsWith ([] (auto& f)
          {
              f.dropEvery = 97; f.corruptEvery = 89; f.splitReadSize = 7; f.splitAfterEscape = true;
              f.noiseBytes = 9; f.latencyMs = 20;
          }), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const ImageUpdate update (c.faults);
        const auto& outcome = update.outcome;
        const auto& stats = update.device.getStats();

        EXPECT_TRUE (outcome.programmingDone);
        EXPECT_LT (outcome.passes, maxPasses);
        EXPECT_EQ (outcome.noResponseShown, c.noResponseShown);
        ASSERT_FALSE (outcome.fractions.empty());
        EXPECT_EQ (outcome.fractions.back(), 1.0);
        EXPECT_GE (stats.commandsByCode[3], 3755u);
        EXPECT_TRUE (stats.finishSeen);
        EXPECT_EQ (stats.conflictingBytes, 0u);
        EXPECT_EQ (describeFlashDifference (update.device.getFlash(), embeddedImageFlash()), "");
    }
}

TEST (CommandExchangeScenario, UnrecoverableFaultsNeverEndInSuccess)
{
    struct Case
    {
        const char* name;
        VirtualBootloaderFaults faults;
        bool wrongDevice;
        std::uint32_t eraseCommands;
    };

    const Case cases[] = {
        { "silent device", faultsWith ([] (auto& f) { f.silent = true; }), false, 0 },
        { "wrong identity 01 04 02", faultsWith ([] (auto& f) { f.identity = { 4, 2 }; }), true, 0 },
        { "wrong identity 01 05 01", faultsWith ([] (auto& f) { f.identity = { 5, 1 }; }), true, 0 },
        { "unplugged during the device check", faultsWith ([] (auto& f) { f.unplugAfter = 1; }), false, 0 },
        { "unplugged during programming", faultsWith ([] (auto& f) { f.unplugAfter = 500; }), false, 1 },
        { "unplugged before the last program command", faultsWith ([] (auto& f) { f.unplugAfter = 3701; }), false, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const ImageUpdate update (c.faults);
        const auto& outcome = update.outcome;
        const auto& stats = update.device.getStats();

        EXPECT_FALSE (outcome.programmingDone);
        EXPECT_FALSE (stats.finishSeen);
        EXPECT_EQ (outcome.wrongDevice, c.wrongDevice);
        EXPECT_EQ (outcome.noResponseShown, ! c.wrongDevice);
        EXPECT_LT (outcome.passes, maxPasses);
        EXPECT_EQ (stats.commandsByCode[2], c.eraseCommands);
        EXPECT_NE (describeFlashDifference (update.device.getFlash(), embeddedImageFlash()), "");
    }
}

TEST (CommandExchangeScenario, SilentDeviceGetsThirtyChecksTwoHundredMillisecondsApart)
{
    // Start just below the 32-bit wrap, so the retry timing is also checked across it.
    const std::uint32_t start = 0xFFFFF000;
    const ImageUpdate update (faultsWith ([] (auto& f) { f.silent = true; }), start);
    const auto& outcome = update.outcome;
    const auto& link = update.link;

    ASSERT_EQ (link.writeTimes.size(), 30u);
    EXPECT_EQ (update.device.getStats().commandsByCode[1], 30u);

    for (std::size_t i = 1; i < link.writeTimes.size(); ++i)
    {
        const auto gap = link.writeTimes[i] - link.writeTimes[i - 1];
        EXPECT_GE (gap, 200u) << "write " << i;
        EXPECT_LE (gap, 202u) << "write " << i;
    }

    // The failure comes once the last write has had its whole delay too: about 6 s in all.
    ASSERT_TRUE (outcome.noResponseShown);
    const auto total = static_cast<std::uint32_t> (outcome.noResponseAtMs - start);
    EXPECT_GE (total, 30u * 200u);
    EXPECT_LE (total, 30u * 202u + 10u);
    EXPECT_FALSE (outcome.wrongDevice);
    EXPECT_FALSE (outcome.programmingDone);
}
