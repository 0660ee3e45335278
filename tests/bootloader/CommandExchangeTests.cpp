#include "CommandExchange.h"
#include "FakeDeviceLink.h"

#include "BinaryData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
    using Bytes = FakeDeviceLink::Bytes;

    const Bytes checkDeviceFrame { 0x00, 0x01, 0x10, 0x01, 0x21, 0x10, 0x10, 0x04 };
    const Bytes eraseFrame       { 0x00, 0x01, 0x02, 0x42, 0x20, 0x04 };
    const Bytes finishFrame      { 0x00, 0x01, 0x05, 0xa5, 0x50, 0x04 };
    const Bytes goodIdentity     { 0x01, 0x04, 0x01 };

    const char* const noResponse = "There was no response from device";
    const char* const notValid = "Not a valid hex file.";

    // Five records; the last command carries one line only.
    const char* const line1 = ":020000040000fa";
    const char* const line2 = ":020000041fc01b";
    const char* const line3 = ":040000001001045592";
    const char* const line4 = ":04000400deadbeefc0";
    const char* const line5 = ":00000001ff";

    std::string imageOf (std::initializer_list<std::string> lines)
    {
        std::string text;
        for (const auto& l : lines)
            text += l + "\r\n";
        return text;
    }

    const std::string fiveLineImage = imageOf ({ line1, line2, line3, line4, line5 });

    Bytes bytesOf (std::initializer_list<Bytes> parts)
    {
        Bytes all;
        for (const auto& p : parts)
            all.insert (all.end(), p.begin(), p.end());
        return all;
    }

    const Bytes record1 { 0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0xfa };
    const Bytes record2 { 0x02, 0x00, 0x00, 0x04, 0x1f, 0xc0, 0x1b };
    const Bytes record3 { 0x04, 0x00, 0x00, 0x00, 0x10, 0x01, 0x04, 0x55, 0x92 };
    const Bytes record4 { 0x04, 0x00, 0x04, 0x00, 0xde, 0xad, 0xbe, 0xef, 0xc0 };
    const Bytes record5 { 0x00, 0x00, 0x00, 0x01, 0xff };

    std::uint8_t codeOf (const Bytes& report)
    {
        const auto message = FakeDeviceLink::messageOf (report);
        return message.empty() ? 0 : message[0];
    }

    /** A device that answers every command as the bootloader does, and never answers finish. */
    std::vector<Bytes> answerEverything (const Bytes& report)
    {
        const auto message = FakeDeviceLink::messageOf (report);

        if (message.empty() || message[0] == finish)
            return {};

        if (message[0] == checkDevice)
            return { FakeDeviceLink::replyReport (goodIdentity) };

        return { FakeDeviceLink::replyReport ({ message[0] }) };
    }

    /** An exchange over an image, driven pass by pass as the bootloader thread drives it,
        one millisecond per pass, collecting everything it hands to the message thread. */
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

        void collect()
        {
            juce::String text;
            if (exchange.takeStatusText (text))
                texts.push_back ({ link.clock, text });

            double fraction = 0;
            if (exchange.takeProgress (fraction))
                fractions.push_back (fraction);

            done = exchange.takeProgrammingDone() || done;
            wrongDevice = exchange.takeWrongDevice() || wrongDevice;
        }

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
                if (auto m = FakeDeviceLink::messageOf (w.report); ! m.empty() && m[0] == program)
                    result.push_back (m);
            return result;
        }

        std::string image;
        CommandExchange exchange;
        FakeDeviceLink link;
        std::vector<std::pair<std::uint32_t, juce::String>> texts;
        std::vector<double> fractions;
        bool done = false;
        bool wrongDevice = false;
    };

    using Texts = std::vector<juce::String>;

    //==============================================================================
    struct SilenceCase
    {
        const char* name;
        std::uint8_t code;
        std::uint16_t tries, delayMs;
        std::uint32_t startMs;
        Bytes frame;
        std::size_t writes;
        std::uint32_t spacingMs;
        Texts texts;
    };

    class SilentDevice : public testing::TestWithParam<SilenceCase> {};

    TEST_P (SilentDevice, GetsEveryTryOnTimeThenTheFailureText)
    {
        const auto& c = GetParam();
        Rig rig (fiveLineImage, c.startMs);
        rig.link.clock = c.startMs;

        ASSERT_TRUE (rig.exchange.sendCommand (c.code, c.tries, c.delayMs));
        rig.runFor (20000);

        ASSERT_EQ (rig.link.writes.size(), c.writes);

        for (std::size_t i = 0; i < rig.link.writes.size(); ++i)
        {
            EXPECT_EQ (rig.link.writes[i].report, c.frame);

            // Each resend comes at the first pass after its delay has passed.
            if (i > 0)
            {
                EXPECT_EQ (rig.link.writes[i].timeMs - rig.link.writes[i - 1].timeMs, c.spacingMs) << "write " << i;
            }
        }

        EXPECT_EQ (rig.textsOnly(), c.texts);

        // The failure is declared at the pass after the last write and shown at the one after.
        if (! rig.texts.empty())
        {
            EXPECT_EQ (rig.texts.front().first - rig.link.writes.back().timeMs, 2u);
        }

        EXPECT_FALSE (rig.done);
        EXPECT_FALSE (rig.wrongDevice);
        EXPECT_EQ (rig.exchange.getTriesLeft(), 0);
    }

    INSTANTIATE_TEST_SUITE_P (Commands, SilentDevice, testing::Values (
        SilenceCase { "checkDevice", checkDevice, 30, 200, 1000, checkDeviceFrame, 30, 201, { noResponse } },
        SilenceCase { "checkDeviceAcrossClockWrap", checkDevice, 30, 200, 0xffffffffu - 2000, checkDeviceFrame, 30, 201, { noResponse } },
        SilenceCase { "eraseAcrossClockWrap", erase, 3, 5000, 0xffffffffu - 6000, eraseFrame, 3, 5001, { noResponse } },
        SilenceCase { "finishOnceAndQuietly", finish, 30, 200, 1000, finishFrame, 1, 0, {} }),
        [] (const auto& testCase) { return std::string (testCase.param.name); });

    //==============================================================================
    struct IdentityCase
    {
        const char* name;
        Bytes reply;
        Texts texts;
        bool wrongDevice;
        std::vector<Bytes> writesAfterReply;
    };

    class CheckDeviceReply : public testing::TestWithParam<IdentityCase> {};

    TEST_P (CheckDeviceReply, DecidesBetweenEraseAndWrongDevice)
    {
        const auto& c = GetParam();
        Rig rig (fiveLineImage);

        ASSERT_TRUE (rig.exchange.sendCommand (checkDevice, 30, 200));
        rig.pass();
        ASSERT_EQ (rig.link.writes.size(), 1u);

        rig.link.queueReply (c.reply);
        rig.runFor (3000);   // shorter than an erase retry, longer than many check retries

        std::vector<Bytes> after;
        for (std::size_t i = 1; i < rig.link.writes.size(); ++i)
            after.push_back (rig.link.writes[i].report);

        EXPECT_EQ (after, c.writesAfterReply);
        EXPECT_EQ (rig.textsOnly(), c.texts);
        EXPECT_EQ (rig.wrongDevice, c.wrongDevice);
        EXPECT_FALSE (rig.done);
    }

    INSTANTIATE_TEST_SUITE_P (Replies, CheckDeviceReply, testing::Values (
        IdentityCase { "goodIdentity", goodIdentity, { "Erasing..." }, false, { eraseFrame } },
        IdentityCase { "goodIdentityWithMoreBytes", { 0x01, 0x04, 0x01, 0x99, 0x98 }, { "Erasing..." }, false, { eraseFrame } },
        IdentityCase { "wrongSecondByte", { 0x01, 0x04, 0x02 }, {}, true, {} },
        IdentityCase { "wrongFirstByte", { 0x01, 0x05, 0x01 }, {}, true, {} },
        IdentityCase { "unknownCodeEndsTheRetriesSilently", { 0x07, 0x04, 0x01 }, {}, false, {} }),
        [] (const auto& testCase) { return std::string (testCase.param.name); });

    //==============================================================================
    TEST (Programming, SendsTheImageTwoRecordsAtATimeAndEndsWithoutTheErrorText)
    {
        Rig rig (fiveLineImage);
        rig.link.responder = answerEverything;

        ASSERT_TRUE (rig.exchange.sendCommand (checkDevice, 30, 200));
        rig.runFor (100);

        EXPECT_EQ (rig.programMessages(), (std::vector<Bytes> { bytesOf ({ { program }, record1, record2 }),
                                                                bytesOf ({ { program }, record3, record4 }),
                                                                bytesOf ({ { program }, record5 }) }));
        EXPECT_EQ (rig.fractions, (std::vector<double> { 2.0 / 5, 4.0 / 5, 1.0 }));
        EXPECT_EQ (rig.textsOnly(), (Texts { "Erasing...", "Programming..." }));
        EXPECT_TRUE (rig.done);

        // Nothing more until the closing command, which goes out once and quietly.
        const auto writesBefore = rig.link.writes.size();
        rig.runFor (20000);
        EXPECT_EQ (rig.link.writes.size(), writesBefore);

        ASSERT_TRUE (rig.exchange.sendCommand (finish, 30, 200));
        rig.runFor (10000);
        ASSERT_EQ (rig.link.writes.size(), writesBefore + 1);
        EXPECT_EQ (rig.link.writes.back().report, finishFrame);
        EXPECT_EQ (rig.textsOnly(), (Texts { "Erasing...", "Programming..." }));
    }

    TEST (Programming, AnEraseReplyAlwaysStartsOverFromTheFirstLine)
    {
        Rig rig (fiveLineImage);
        ASSERT_TRUE (rig.exchange.sendCommand (checkDevice, 30, 200));
        rig.pass();

        for (const auto& reply : { goodIdentity, Bytes { erase }, Bytes { program }, Bytes { erase } })
        {
            rig.link.queueReply (reply);
            rig.runFor (5);
        }

        const auto firstPair = bytesOf ({ { program }, record1, record2 });
        EXPECT_EQ (rig.programMessages(), (std::vector<Bytes> { firstPair, bytesOf ({ { program }, record3, record4 }), firstPair }));
    }

    TEST (Programming, TheEmbeddedImageGoesOutIn3700CommandsEndingAtExactlyOne)
    {
        Rig rig (std::string (BinaryData::firmware_hex, static_cast<std::size_t> (BinaryData::firmware_hexSize)));
        rig.link.responder = answerEverything;

        ASSERT_TRUE (rig.exchange.sendCommand (checkDevice, 30, 200));

        for (int i = 0; i < 20000 && ! rig.done; ++i)
            rig.pass();

        const auto messages = rig.programMessages();
        ASSERT_EQ (messages.size(), 3700u);
        EXPECT_EQ (messages.front(), bytesOf ({ { program }, record1, record2 }));
        EXPECT_EQ (messages.front().size(), 15u);

        ASSERT_FALSE (rig.fractions.empty());
        EXPECT_EQ (rig.fractions.back(), 1.0);
        EXPECT_TRUE (rig.done);
        EXPECT_EQ (rig.textsOnly(), (Texts { "Erasing...", "Programming..." }));
    }

    //==============================================================================
    struct BadImageCase
    {
        const char* name;
        std::string image;
        std::size_t programWrites;
    };

    class BadImage : public testing::TestWithParam<BadImageCase> {};

    TEST_P (BadImage, StopsWithTheErrorTextAndNeverReportsSuccess)
    {
        const auto& c = GetParam();
        Rig rig (c.image);
        rig.link.responder = answerEverything;

        ASSERT_TRUE (rig.exchange.sendCommand (checkDevice, 30, 200));
        rig.runFor (20000);

        EXPECT_EQ (rig.programMessages().size(), c.programWrites);
        ASSERT_FALSE (rig.texts.empty());
        EXPECT_EQ (rig.textsOnly().back(), notValid);
        EXPECT_FALSE (rig.done);
    }

    const std::string record32 = ":20000000" + std::string (64, 'a') + "a0";   // 32 data bytes of 0xaa

    INSTANTIATE_TEST_SUITE_P (Images, BadImage, testing::Values (
        BadImageCase { "firstLineWithoutColon", imageOf ({ "020000040000fa", line2, line3, line4, line5 }), 0 },
        BadImageCase { "badFirstLineOfAPair", imageOf ({ line1, line2, ":040000001001045593", line4, line5 }), 1 },
        BadImageCase { "badSecondLineOfAPair", imageOf ({ line1, line2, line3, ":04000400deadbeef", line5 }), 1 },
        BadImageCase { "blankLineAtTheEnd", imageOf ({ line1, line2, line3, line4, line5, "" }), 2 },
        BadImageCase { "pairTooLongForOneReport", imageOf ({ record32, record32, line5 }), 0 },
        BadImageCase { "emptyImage", "", 0 }),
        [] (const auto& testCase) { return std::string (testCase.param.name); });

    TEST (Programming, AProgramReplyOutOfTurnNeverEndsInSuccess)
    {
        // Before any device check there is no image; during the erase it is not rewound yet.
        for (const bool checkedFirst : { false, true })
        {
            SCOPED_TRACE (checkedFirst ? "during erase" : "before the device check");
            Rig rig (fiveLineImage);

            if (checkedFirst)
            {
                ASSERT_TRUE (rig.exchange.sendCommand (checkDevice, 30, 200));
                rig.pass();
                rig.link.queueReply (goodIdentity);
                rig.runFor (10);
            }

            const auto writesBefore = rig.link.writes.size();
            rig.link.queueReply ({ program });
            rig.runFor (20000);

            ASSERT_FALSE (rig.texts.empty());
            EXPECT_EQ (rig.textsOnly().back(), notValid);
            EXPECT_FALSE (rig.done);
            EXPECT_EQ (rig.link.writes.size(), writesBefore);
        }
    }

    TEST (Programming, AnEraseReplyBeforeTheDeviceCheckHasNoImageToRewind)
    {
        Rig rig (fiveLineImage);
        rig.link.queueReply ({ erase });
        rig.runFor (20000);

        EXPECT_EQ (rig.textsOnly(), (Texts { "Error in resetting the file pointer" }));
        EXPECT_TRUE (rig.link.writes.empty());
        EXPECT_FALSE (rig.done);
    }

    //==============================================================================
    TEST (Replies, AreAssembledWhereverTheReadsSplitThem)
    {
        const auto report = FakeDeviceLink::replyReport (goodIdentity);

        // Every cut inside the frame, including right after each DLE, then one byte per read.
        for (std::size_t cut = 1; cut < 16; ++cut)
        {
            SCOPED_TRACE ("cut at " + std::to_string (cut));
            Rig rig (fiveLineImage);
            ASSERT_TRUE (rig.exchange.sendCommand (checkDevice, 30, 200));
            rig.pass();

            rig.link.incoming.push_back (Bytes (report.begin(), report.begin() + (long) cut));
            rig.link.incoming.push_back (Bytes (report.begin() + (long) cut, report.end()));
            rig.runFor (5);

            EXPECT_EQ (rig.textsOnly(), (Texts { "Erasing..." }));
            EXPECT_EQ (rig.link.writes.back().report, eraseFrame);
        }

        Rig rig (fiveLineImage);
        ASSERT_TRUE (rig.exchange.sendCommand (checkDevice, 30, 200));
        rig.pass();

        for (auto b : report)
            rig.link.incoming.push_back ({ b });

        rig.runFor (100);
        EXPECT_EQ (rig.textsOnly(), (Texts { "Erasing..." }));
    }

    TEST (Replies, ANewExchangeIsNotDisturbedByWhatAnEarlierOneLeftHalfRead)
    {
        // The first update was abandoned right after an escape byte had come in.
        Rig abandoned (fiveLineImage);
        abandoned.link.incoming.push_back ({ 0x55, frameEscape });
        abandoned.pass();

        Rig rig (fiveLineImage);
        ASSERT_TRUE (rig.exchange.sendCommand (checkDevice, 30, 200));
        rig.pass();
        rig.link.queueReply (goodIdentity);
        rig.runFor (5);

        EXPECT_EQ (rig.textsOnly(), (Texts { "Erasing..." }));
    }

    struct LateReplyCase
    {
        const char* name;
        int passesAfterLastWrite;
        Texts texts;
    };

    class LateReply : public testing::TestWithParam<LateReplyCase> {};

    TEST_P (LateReply, IsActedOnEvenAfterTheTriesRanOut)
    {
        const auto& c = GetParam();
        Rig rig (fiveLineImage);
        ASSERT_TRUE (rig.exchange.sendCommand (checkDevice, 30, 200));

        for (int i = 0; i < 10000 && rig.link.writes.size() < 30; ++i)
            rig.pass();

        ASSERT_EQ (rig.link.writes.size(), 30u);

        for (int i = 1; i < c.passesAfterLastWrite; ++i)
            rig.pass();

        rig.link.queueReply (goodIdentity);
        rig.runFor (10);

        EXPECT_EQ (rig.textsOnly(), c.texts);
        EXPECT_EQ (rig.link.writes.back().report, eraseFrame);
    }

    INSTANTIATE_TEST_SUITE_P (Timing, LateReply, testing::Values (
        LateReplyCase { "inThePassAfterTheLastWrite", 1, { "Erasing..." } },
        LateReplyCase { "afterTheFailureWasShown", 4, { noResponse, "Erasing..." } }),
        [] (const auto& testCase) { return std::string (testCase.param.name); });

    TEST (Replies, UnpluggingDuringProgrammingEndsInNoResponse)
    {
        Rig rig (fiveLineImage);
        rig.link.responder = [&rig] (const Bytes& report) -> std::vector<Bytes>
        {
            if (codeOf (report) == program)
            {
                rig.link.unplugged = true;
                return {};
            }

            return answerEverything (report);
        };

        ASSERT_TRUE (rig.exchange.sendCommand (checkDevice, 30, 200));
        rig.runFor (20000);

        const auto programs = rig.programMessages();
        ASSERT_EQ (programs.size(), 3u);
        EXPECT_EQ (programs[0], programs[2]);
        EXPECT_EQ (rig.textsOnly(), (Texts { "Erasing...", "Programming...", noResponse }));
        EXPECT_FALSE (rig.done);
    }

    //==============================================================================
    TEST (Threads, TheMessageThreadPreparesCommandsWhileTheBootloaderThreadRuns)
    {
        const std::string image = fiveLineImage;
        CommandExchange exchange (image.data(), image.size());
        FakeDeviceLink link;   // the bootloader thread's alone until it is joined
        link.responder = answerEverything;
        std::atomic<bool> stop { false };

        std::thread bootloaderThread ([&]
        {
            for (int i = 0; i < 2000000 && ! stop; ++i)
            {
                exchange.receiveStep (link);
                exchange.transmitStep (link);
                ++link.clock;
                std::this_thread::yield();
            }
        });

        // The message thread's side, as the 50 ms timer does it, polled faster.
        bool started = false, finished = false;
        double lastFraction = -1.0;
        juce::String text;

        for (int tick = 0; tick < 20000 && ! finished; ++tick)
        {
            if (! started)
                started = exchange.sendCommand (checkDevice, 30, 200);

            exchange.takeStatusText (text);
            exchange.takeProgress (lastFraction);

            if (exchange.takeProgrammingDone())
                finished = exchange.sendCommand (finish, 30, 200);

            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }

        // Let the closing command go out before the thread is stopped.
        for (int i = 0; i < 1000 && exchange.getTriesLeft() != 0; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        stop = true;
        bootloaderThread.join();

        ASSERT_TRUE (finished);
        EXPECT_EQ (lastFraction, 1.0);
        EXPECT_EQ (text, "Programming...");
        ASSERT_FALSE (link.writes.empty());
        EXPECT_EQ (link.writes.back().report, finishFrame);

        int programWrites = 0;
        for (const auto& w : link.writes)
            programWrites += codeOf (w.report) == program ? 1 : 0;

        EXPECT_EQ (programWrites, 3);
    }
}
