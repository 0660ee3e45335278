#include "ExchangeRig.h"

#include "BinaryData.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{
    using namespace ExchangeRig;

    //==============================================================================
    struct SilenceCase
    {
        const char* name;
        BootCommand command;
        std::uint16_t delayMs;
        std::uint32_t startMs;
        Bytes frame;
        std::size_t writes;
        std::uint32_t spacingMs;
        TextList texts;
    };

    class SilentDevice : public testing::TestWithParam<SilenceCase> {};

    TEST_P (SilentDevice, GetsEveryTryOnTimeThenTheFailureText)
    {
        const auto& c = GetParam();
        Rig rig (fiveLineImage, c.startMs);
        rig.link.clock = c.startMs;

        ASSERT_TRUE (rig.exchange.sendCommand (c.command));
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

        // The failure is declared once the last write has had its whole retry delay, and shown
        // at the pass after.
        if (! rig.texts.empty())
        {
            EXPECT_EQ (rig.texts.front().first - rig.link.writes.back().timeMs, c.delayMs + 2u);
        }

        EXPECT_EQ (rig.stopped(), ! c.texts.empty());

        EXPECT_FALSE (rig.done);
        EXPECT_FALSE (rig.wrongDevice);
        EXPECT_EQ (rig.exchange.getTriesLeft(), 0);
    }

    INSTANTIATE_TEST_SUITE_P (Commands, SilentDevice, testing::Values (
        SilenceCase { "checkDevice", BootCommand::checkDevice, 200, 1000, checkDeviceFrame, 30, 201, { noResponse } },
        SilenceCase { "checkDeviceAcrossClockWrap", BootCommand::checkDevice, 200, 0xffffffffu - 2000, checkDeviceFrame, 30, 201, { noResponse } },
        SilenceCase { "eraseAcrossClockWrap", BootCommand::erase, 5000, 0xffffffffu - 6000, eraseFrame, 3, 5001, { noResponse } },
        SilenceCase { "finishOnceAndQuietly", BootCommand::finish, 10, 1000, finishFrame, 1, 0, {} }),
        [] (const auto& testCase) { return std::string (testCase.param.name); });

    //==============================================================================
    struct IdentityCase
    {
        const char* name;
        Bytes reply;
        TextList texts;
        bool wrongDevice;
        std::vector<Bytes> writesAfterReply;
    };

    class CheckDeviceReply : public testing::TestWithParam<IdentityCase> {};

    TEST_P (CheckDeviceReply, DecidesBetweenEraseAndWrongDevice)
    {
        const auto& c = GetParam();
        Rig rig (fiveLineImage);

        ASSERT_TRUE (rig.exchange.sendCommand (BootCommand::checkDevice));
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
        IdentityCase { "identityBytesMissing", { 0x01 }, {}, true, {} }),
        [] (const auto& testCase) { return std::string (testCase.param.name); });

    //==============================================================================
    TEST (Programming, TheEmbeddedImageGoesOutIn3755CommandsEndingAtExactlyOne)
    {
        Rig rig (std::string (BinaryData::firmware_hex, static_cast<std::size_t> (BinaryData::firmware_hexSize)));
        rig.link.responder = answerEverything;

        ASSERT_TRUE (rig.exchange.sendCommand (BootCommand::checkDevice));

        for (int i = 0; i < 20000 && ! rig.done; ++i)
            rig.pass();

        const auto messages = rig.programMessages();
        // 7400 lines: 3700 pairs, and 55 more commands where an address record that follows
        // a data record leads a command of its own.
        ASSERT_EQ (messages.size(), 3755u);
        EXPECT_EQ (messages.front(), bytesOf ({ { programCode }, record1, record2 }));
        EXPECT_EQ (messages.front().size(), 15u);

        ASSERT_FALSE (rig.fractions.empty());
        EXPECT_EQ (rig.fractions.back(), 1.0);
        EXPECT_TRUE (rig.done);
        EXPECT_EQ (rig.textsOnly(), (TextList { "Erasing...", "Programming..." }));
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

        ASSERT_TRUE (rig.exchange.sendCommand (BootCommand::checkDevice));
        rig.runFor (20000);

        EXPECT_EQ (rig.programMessages().size(), c.programWrites);
        ASSERT_FALSE (rig.texts.empty());
        EXPECT_EQ (rig.textsOnly().back(), notValid);
        EXPECT_FALSE (rig.done);
        EXPECT_TRUE (rig.stopped()) << "the update stands still without a way on";
        EXPECT_TRUE (rig.exchange.isIdle());
    }

    // 32 data bytes of 0x10: every one is escaped, so the record alone needs a frame of 81 bytes.
    std::string repeated (const std::string& text, int times)
    {
        std::string result;
        for (int i = 0; i < times; ++i)
            result += text;
        return result;
    }

    const std::string record32 = ":20000000" + repeated ("10", 32) + "e0";

    INSTANTIATE_TEST_SUITE_P (Images, BadImage, testing::Values (
        BadImageCase { "firstLineWithoutColon", imageOf ({ "020000040000fa", line2, line3, line4, line5 }), 0 },
        BadImageCase { "badFirstLineOfAPair", imageOf ({ line1, line2, ":040000001001045593", line4, line5 }), 1 },
        BadImageCase { "badSecondLineOfAPair", imageOf ({ line1, line2, line3, ":04000400deadbeef", line5 }), 1 },
        BadImageCase { "blankLineInTheMiddle", imageOf ({ line1, line2, "", line4, line5 }), 1 },
        BadImageCase { "recordTooLongForOneReportEvenAlone", imageOf ({ line1, record32, line5 }), 1 },
        BadImageCase { "emptyImage", "", 0 }),
        [] (const auto& testCase) { return std::string (testCase.param.name); });

    //==============================================================================
    // A busy USB device does not take reports, and the HID driver holds the write meanwhile
    // (for seconds): every try still gets its whole retry delay after its write returns.
    struct HeldWriteCase
    {
        const char* name;
        BootCommand command;
        std::uint16_t tries, delayMs;
        std::uint32_t holdMs;
    };

    class HeldWrite : public testing::TestWithParam<HeldWriteCase> {};

    TEST_P (HeldWrite, EveryTryGetsItsWholeDelayAfterItsWriteReturns)
    {
        const auto& c = GetParam();

        for (const bool asTheThread : { false, true })
        {
            SCOPED_TRACE (asTheThread ? "waiting in the read" : "a pass a millisecond");
            Rig rig (fiveLineImage);
            rig.link.writeHoldMs = c.holdMs;

            ASSERT_TRUE (rig.exchange.sendCommand (c.command));
            std::vector<std::uint32_t> stoppedAt;

            for (std::uint32_t end = rig.link.clock + c.tries * (c.holdMs + c.delayMs) + 1000; static_cast<std::int32_t> (rig.link.clock - end) < 0;)
            {
                asTheThread ? rig.threadPass() : rig.pass();

                if (rig.stopped() && stoppedAt.empty())
                    stoppedAt.push_back (rig.link.clock);
            }

            // Signed: a try that came before the previous write even returned shows as negative.
            const auto sinceReturn = [&c] (std::uint32_t time, std::uint32_t writtenAt)
            {
                return static_cast<std::int64_t> (time) - static_cast<std::int64_t> (writtenAt + c.holdMs);
            };

            const auto times = rig.writeTimes (codeOf (c.command));
            ASSERT_EQ (times.size(), c.tries);

            for (std::size_t i = 1; i < times.size(); ++i)
                EXPECT_GT (sinceReturn (times[i], times[i - 1]), c.delayMs)
                    << "try " << i + 1 << " came before the delay after try " << i << "'s write returned";

            ASSERT_EQ (stoppedAt.size(), 1u) << "never stopped";
            EXPECT_GT (sinceReturn (stoppedAt.front(), times.back()), c.delayMs)
                << "stopped before the last try had its whole delay";
            EXPECT_EQ (rig.textsOnly(), (TextList { noResponse }));
        }
    }

    INSTANTIATE_TEST_SUITE_P (Commands, HeldWrite, testing::Values (
        HeldWriteCase { "checkHeldLongerThanItsDelay", BootCommand::checkDevice, 30, 200, 250 },
        HeldWriteCase { "eraseHeldLongerThanItsDelay", BootCommand::erase, 3, 5000, 5500 },
        HeldWriteCase { "eraseHeldBrieflyOnly", BootCommand::erase, 3, 5000, 40 }),
        [] (const auto& testCase) { return std::string (testCase.param.name); });

    // A HID layer may report a write that went out as failed (hidapi 0.13 on Windows, for a
    // write that completed at once). An answer proves the write; only a failed first write
    // that nothing answers within its retry delay means a device that cannot be written to.
    TEST (FirstWrite, ReportedFailedButAnsweredGoesOnAndUnansweredIsRefusedAfterItsDelay)
    {
        struct Case
        {
            const char* name;
            bool reachesTheDevice;
            bool refused;
            std::size_t writesAtTheEnd;
        };

        const Case cases[] = {
            { "reported failed, but every write reaches the device", true, false, 0 },
            { "reported failed, and nothing reaches the device", false, true, 1 },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            Rig rig (fiveLineImage);
            rig.link.responder = answerEverything;
            rig.link.writesReportFailure = c.reachesTheDevice;
            rig.link.failWrites = ! c.reachesTheDevice;

            ASSERT_TRUE (rig.exchange.sendCommand (BootCommand::checkDevice));
            std::uint32_t refusedAt = 0;

            for (int i = 0; i < 3000 && refusedAt == 0; ++i)
            {
                rig.pass();

                if (rig.exchange.getSnapshot().outcome == UpdateSnapshot::Outcome::writeRefused)
                    refusedAt = rig.link.clock;
            }

            EXPECT_EQ (refusedAt != 0, c.refused);

            if (c.refused)
            {
                EXPECT_EQ (rig.link.writes.size(), c.writesAtTheEnd) << "written to again after the first write failed";
                EXPECT_GT (refusedAt - rig.link.writes.front().timeMs, 200u) << "refused before the write's delay ended";
                EXPECT_LE (refusedAt - rig.link.writes.front().timeMs, 203u) << "refused long after the write's delay";
                EXPECT_TRUE (rig.stopped());
            }
            else
            {
                EXPECT_TRUE (rig.done) << "texts: " << rig.textsOnly().size() << ", writes " << rig.link.writes.size();
                EXPECT_FALSE (rig.stopped());
            }
        }
    }

    TEST (Programming, AnEraseThatFollowedNoDeviceCheckHasNoImageToRewind)
    {
        Rig rig (fiveLineImage);
        ASSERT_TRUE (rig.exchange.sendCommand (BootCommand::erase));
        rig.pass();
        rig.link.queueReply ({ eraseCode });
        rig.runFor (20000);

        EXPECT_EQ (rig.textsOnly(), (TextList { "Error in resetting the file pointer" }));
        EXPECT_TRUE (rig.programMessages().empty());
        EXPECT_FALSE (rig.done);
    }

    struct ImageShapeCase
    {
        const char* name;
        std::string image;
    };

    class ImageShape : public testing::TestWithParam<ImageShapeCase> {};

    TEST_P (ImageShape, GoesOutTwoRecordsAtATimeAndEndsWithoutTheErrorText)
    {
        Rig rig (GetParam().image);
        rig.link.responder = answerEverything;

        ASSERT_TRUE (rig.exchange.sendCommand (BootCommand::checkDevice));
        rig.runFor (100);

        EXPECT_EQ (rig.programMessages(), (std::vector<Bytes> { bytesOf ({ { programCode }, record1, record2 }),
                                                                bytesOf ({ { programCode }, record3, record4 }),
                                                                bytesOf ({ { programCode }, record5 }) }));
        EXPECT_EQ (rig.fractions, (std::vector<double> { 2.0 / 5, 4.0 / 5, 1.0 }));
        EXPECT_EQ (rig.textsOnly(), (TextList { "Erasing...", "Programming..." }));
        EXPECT_TRUE (rig.done);

        // Nothing more until the closing command, which goes out once and quietly.
        const auto writesBefore = rig.link.writes.size();
        rig.runFor (20000);
        EXPECT_EQ (rig.link.writes.size(), writesBefore);

        ASSERT_TRUE (rig.exchange.sendCommand (BootCommand::finish));
        rig.runFor (10000);
        ASSERT_EQ (rig.link.writes.size(), writesBefore + 1);
        EXPECT_EQ (rig.link.writes.back().report, finishFrame);
        EXPECT_EQ (rig.textsOnly(), (TextList { "Erasing...", "Programming..." }));
    }

    INSTANTIATE_TEST_SUITE_P (Images, ImageShape, testing::Values (
        ImageShapeCase { "crLfLines", fiveLineImage },
        ImageShapeCase { "lineFeedsAlone", std::string (line1) + "\n" + line2 + "\n" + line3 + "\n" + line4 + "\n" + line5 + "\n" },
        ImageShapeCase { "noLineEndAfterTheLastLine", std::string (line1) + "\r\n" + line2 + "\r\n" + line3 + "\r\n" + line4 + "\r\n" + line5 },
        ImageShapeCase { "emptyLinesAtTheEnd", imageOf ({ line1, line2, line3, line4, line5, "", "" }) },
        ImageShapeCase { "emptyLinesAtTheEndAfterLineFeeds", std::string (line1) + "\n" + line2 + "\n" + line3 + "\n" + line4 + "\n" + line5 + "\n\n\n" }),
        [] (const auto& testCase) { return std::string (testCase.param.name); });

    //==============================================================================
    TEST (Replies, AreAssembledWhereverTheReadsSplitThem)
    {
        const auto report = FakeDeviceLink::replyReport (goodIdentity);

        // Every cut inside the frame, including right after each DLE, then one byte per read.
        for (std::size_t cut = 1; cut < 16; ++cut)
        {
            SCOPED_TRACE ("cut at " + std::to_string (cut));
            Rig rig (fiveLineImage);
            ASSERT_TRUE (rig.exchange.sendCommand (BootCommand::checkDevice));
            rig.pass();

            rig.link.incoming.push_back (Bytes (report.begin(), report.begin() + (long) cut));
            rig.link.incoming.push_back (Bytes (report.begin() + (long) cut, report.end()));
            rig.runFor (5);

            EXPECT_EQ (rig.textsOnly(), (TextList { "Erasing..." }));
            EXPECT_EQ (rig.link.writes.back().report, eraseFrame);
        }

        Rig rig (fiveLineImage);
        ASSERT_TRUE (rig.exchange.sendCommand (BootCommand::checkDevice));
        rig.pass();

        for (auto b : report)
            rig.link.incoming.push_back ({ b });

        rig.runFor (100);
        EXPECT_EQ (rig.textsOnly(), (TextList { "Erasing..." }));
    }

    TEST (Replies, ANewExchangeIsNotDisturbedByWhatAnEarlierOneLeftHalfRead)
    {
        // The first update was abandoned right after an escape byte had come in.
        Rig abandoned (fiveLineImage);
        abandoned.link.incoming.push_back ({ 0x55, frameEscape });
        abandoned.pass();

        Rig rig (fiveLineImage);
        ASSERT_TRUE (rig.exchange.sendCommand (BootCommand::checkDevice));
        rig.pass();
        rig.link.queueReply (goodIdentity);
        rig.runFor (5);

        EXPECT_EQ (rig.textsOnly(), (TextList { "Erasing..." }));
    }

    struct LateReplyCase
    {
        const char* name;
        std::uint8_t code;               // the command whose tries run out
        std::uint32_t msAfterLastWrite;  // the reply becomes readable this long after the last write
        TextList textsAfterTheReply;        // what is shown from the last write on
        std::uint8_t nextCode;
    };

    class LateReply : public testing::TestWithParam<LateReplyCase> {};

    // A reply after the tries ran out still answers the command (nothing else was sent since),
    // and the status text follows: the failure text never shows once the reply has come, and
    // if it was shown, the step's text replaces it. The other writes may still be answered, by
    // a device that was busy for as long as the first answer took, so the next command waits
    // for the retry delay plus that time after the reply.
    TEST_P (LateReply, IsActedOnAndTheTextFollows)
    {
        const auto& c = GetParam();
        Rig rig (fiveLineImage);
        ASSERT_TRUE (rig.exchange.sendCommand (BootCommand::checkDevice));

        if (c.code == programCode)
        {
            rig.pass();
            rig.link.queueReply (goodIdentity);
            rig.runFor (5);
            rig.link.queueReply ({ eraseCode });
            rig.runFor (5);
            ASSERT_EQ (rig.exchange.getCommand(), programCode);
        }

        const auto tries = c.code == programCode ? 3u : 30u;

        for (int i = 0; i < 30000 && rig.writeTimes (c.code).size() < tries; ++i)
            rig.pass();

        const auto writes = rig.writeTimes (c.code);
        ASSERT_EQ (writes.size(), tries);
        const auto lastWrite = writes.back();
        const auto textsBefore = rig.texts.size();

        while (rig.link.clock < lastWrite + c.msAfterLastWrite)
            rig.pass();

        const auto failureShown = ! c.textsAfterTheReply.empty() && c.textsAfterTheReply.front() == noResponse;
        EXPECT_EQ (rig.stopped(), failureShown) << "stopped exactly once the failure text is out";

        const auto replyAt = rig.link.clock;
        rig.link.queueReply (c.code == checkDeviceCode ? goodIdentity : Bytes { c.code });
        const auto nextCodeWrites = rig.writeTimes (c.nextCode).size();

        for (int i = 0; i < 30000 && rig.writeTimes (c.nextCode).size() == nextCodeWrites; ++i)
            rig.pass();

        TextList after;
        for (auto i = textsBefore; i < rig.texts.size(); ++i)
            after.push_back (rig.texts[i].second);

        EXPECT_EQ (after, c.textsAfterTheReply);
        EXPECT_FALSE (rig.stopped()) << "the reply moved the update on";

        const auto nextWrites = rig.writeTimes (c.nextCode);
        const auto next = std::upper_bound (nextWrites.begin(), nextWrites.end(), lastWrite);
        ASSERT_NE (next, nextWrites.end()) << "the update did not go on";
        const auto delay = c.code == programCode ? 5000u : 200u;
        EXPECT_EQ (*next, replyAt + delay + (replyAt - writes.front()) + 1);
    }

    // The last write gets its whole retry delay: the failure is declared in the first pass
    // after it (delay + 1) and shown in the pass after that (delay + 2).
    INSTANTIATE_TEST_SUITE_P (Timing, LateReply, testing::Values (
        LateReplyCase { "checkInThePassAfterTheLastWrite", checkDeviceCode, 2, { "Erasing..." }, eraseCode },
        LateReplyCase { "checkAsItsLastDelayEnds", checkDeviceCode, 200, { "Erasing..." }, eraseCode },
        LateReplyCase { "checkWhenTheFailureIsDeclared", checkDeviceCode, 201, { "Erasing..." }, eraseCode },
        LateReplyCase { "checkBeforeTheFailureIsShown", checkDeviceCode, 202, { "Erasing..." }, eraseCode },
        LateReplyCase { "checkJustAfterTheFailureWasShown", checkDeviceCode, 203, { noResponse, "Erasing..." }, eraseCode },
        LateReplyCase { "programInThePassAfterTheLastWrite", programCode, 2, {}, programCode },
        LateReplyCase { "programAsItsLastDelayEnds", programCode, 5000, {}, programCode },
        LateReplyCase { "programBeforeTheFailureIsShown", programCode, 5002, {}, programCode },
        LateReplyCase { "programJustAfterTheFailureWasShown", programCode, 5003, { noResponse, "Programming..." }, programCode },
        LateReplyCase { "programLongAfterTheFailureWasShown", programCode, 9000, { noResponse, "Programming..." }, programCode }),
        [] (const auto& testCase) { return std::string (testCase.param.name); });

    // A removed device fails every read and write: the update stops about a second after the
    // first failure, not after every try of the command (10 s for a program command).
    TEST (Replies, UnpluggingDuringProgrammingStopsWithinASecond)
    {
        Rig rig (fiveLineImage);
        rig.link.responder = [&rig] (const Bytes& report) -> std::vector<Bytes>
        {
            if (codeOf (report) == programCode)
            {
                rig.link.unplugged = true;
                return {};
            }

            return answerEverything (report);
        };

        ASSERT_TRUE (rig.exchange.sendCommand (BootCommand::checkDevice));
        rig.runFor (20000);

        // The device check, the erase, and one program command that it never answers.
        ASSERT_EQ (rig.programMessages().size(), 1u) << "resent to a device that is gone";
        ASSERT_EQ (rig.link.writes.size(), 3u);
        EXPECT_EQ (rig.textsOnly(), (TextList { "Erasing...", "Programming...", noResponse }));
        ASSERT_FALSE (rig.texts.empty());
        const auto shownAfter = rig.texts.back().first - rig.link.writes.back().timeMs;
        EXPECT_GE (shownAfter, CommandExchange::goneAfterMs);
        EXPECT_LE (shownAfter, CommandExchange::goneAfterMs + 3);
        EXPECT_TRUE (rig.stopped());
        EXPECT_FALSE (rig.done);
    }

    //==============================================================================
    // The bootloader thread waits in the read while a command is out: the wait ends the moment
    // a report arrives or the exchange has something to do, and lasts at most the thread's cap.
    constexpr auto waitCapMs = static_cast<std::uint32_t> (UpdateSession::replyWaitMs);

    /** A device that answers every command but finish latencyMs after each write. */
    void answerAfter (Rig& rig, std::uint32_t latencyMs)
    {
        rig.link.responder = [&rig, latencyMs] (const Bytes& report) -> std::vector<Bytes>
        {
            const auto message = FakeDeviceLink::messageOf (report);

            if (! message.empty() && message[0] != finishCode)
                rig.link.scheduleReply (rig.link.clock + latencyMs, message[0] == checkDeviceCode ? goodIdentity
                                                                                                : Bytes { message[0] });
            return {};
        };
    }

    void expectEveryWaitWithinTheCap (const Rig& rig)
    {
        for (const auto& wait : rig.link.waits)
        {
            EXPECT_GT (wait.timeoutMs, 0) << "a timed read at " << wait.fromMs;
            EXPECT_LE (wait.timeoutMs, (int) waitCapMs) << "a timed read at " << wait.fromMs;
        }
    }

    class ReplyDuringTheWait : public testing::TestWithParam<std::uint32_t> {};

    TEST_P (ReplyDuringTheWait, IsActedOnAndTheNextCommandWrittenInThePassItArrivesIn)
    {
        const auto latency = GetParam();
        Rig rig (fiveLineImage);
        answerAfter (rig, latency);

        ASSERT_TRUE (rig.exchange.sendCommand (BootCommand::checkDevice));

        for (int i = 0; i < 1000 && ! rig.done; ++i)
            rig.threadPass();

        ASSERT_TRUE (rig.done);
        EXPECT_EQ (rig.textsOnly(), (TextList { "Erasing...", "Programming..." }));

        // The check, the erase and three program commands: each went out the moment the reply
        // before it came, and programming ended with the last reply.
        const auto& writes = rig.link.writes;
        ASSERT_EQ (writes.size(), 5u);

        for (std::size_t i = 1; i < writes.size(); ++i)
            EXPECT_EQ (writes[i].timeMs - writes[i - 1].timeMs, latency) << "write " << i;

        EXPECT_EQ (rig.doneAtMs - writes.back().timeMs, latency);

        // One pass writes the check; each of the five replies then takes the waits its latency
        // needs at waitCapMs a wait (at least one), and not a pass more.
        const auto waitsPerReply = std::max (1u, (latency + waitCapMs - 1) / waitCapMs);
        EXPECT_EQ (rig.threadPasses, 1 + 5 * (int) waitsPerReply);
        expectEveryWaitWithinTheCap (rig);
    }

    INSTANTIATE_TEST_SUITE_P (Latencies, ReplyDuringTheWait, testing::Values (0u, 1u, 2u, 5u, 7u, 12u));

    struct WaitedResendCase
    {
        const char* name;
        BootCommand command;
        std::uint16_t tries, delayMs;
        std::uint32_t startMs;
    };

    class ResendWhileWaiting : public testing::TestWithParam<WaitedResendCase> {};

    // A silent device: the thread sleeps through each retry delay in waits of at most the cap,
    // and each resend still goes out in the first millisecond after its delay, the failure
    // with the last one's.
    TEST_P (ResendWhileWaiting, ComesInTheFirstMillisecondAfterItsDelay)
    {
        const auto& c = GetParam();
        Rig rig (fiveLineImage, c.startMs);

        ASSERT_TRUE (rig.exchange.sendCommand (c.command));

        for (int i = 0; i < 100000 && rig.texts.empty(); ++i)
            rig.threadPass();

        const auto writes = rig.writeTimes (codeOf (c.command));
        ASSERT_EQ (writes.size(), (std::size_t) c.tries);

        for (std::size_t i = 1; i < writes.size(); ++i)
            EXPECT_EQ (writes[i] - writes[i - 1], c.delayMs + 1u) << "write " << i;

        ASSERT_EQ (rig.textsOnly(), (TextList { noResponse }));
        EXPECT_EQ (rig.texts.front().first - writes.back(), c.delayMs + 1u)
            << "the failure is shown in the pass after the one that declares it, without a wait between";
        EXPECT_TRUE (rig.stopped());

        const auto waitsPerTry = (c.delayMs + 1u + waitCapMs - 1) / waitCapMs;
        EXPECT_LE (rig.threadPasses, (int) (c.tries * waitsPerTry) + 2) << "the thread did not sleep through the delays";
        expectEveryWaitWithinTheCap (rig);
    }

    INSTANTIATE_TEST_SUITE_P (Commands, ResendWhileWaiting, testing::Values (
        WaitedResendCase { "checkDevice", BootCommand::checkDevice, 30, 200, 1000 },
        WaitedResendCase { "checkDeviceAcrossClockWrap", BootCommand::checkDevice, 30, 200, 0xffffffffu - 2000 },
        WaitedResendCase { "eraseAcrossClockWrap", BootCommand::erase, 3, 5000, 0xffffffffu - 6000 }),
        [] (const auto& testCase) { return std::string (testCase.param.name); });

    // A reply split over two reads is acted on in one pass: after the first piece the rest is
    // read at once, waiting for it if need be, and the next command goes out in the same pass.
    TEST (ReplyDuringTheWait, SplitOverTwoReadsCostsNoFurtherPass)
    {
        for (const auto waiting : { false, true })
        {
            // Every cut inside the identity reply's ten-byte frame, right after each DLE too.
            for (std::size_t cut = 1; cut < 10; ++cut)
            {
                for (const std::uint32_t gapMs : { 0u, 2u })
                {
                    if (! waiting && gapMs != 0)
                        continue;

                    SCOPED_TRACE (std::string (waiting ? "waiting" : "pass by pass") + ", cut at " + std::to_string (cut)
                                  + ", second piece after " + std::to_string (gapMs) + " ms");
                    Rig rig (fiveLineImage);
                    ASSERT_TRUE (rig.exchange.sendCommand (BootCommand::checkDevice));
                    rig.threadPass();
                    ASSERT_EQ (rig.link.writes.size(), 1u);

                    const auto written = rig.link.clock;
                    const auto arrives = waiting ? written + 1 : written;
                    rig.link.scheduleSplitReply (arrives, goodIdentity, cut, gapMs);

                    if (waiting)
                        rig.threadPass();
                    else
                        rig.pass();

                    ASSERT_EQ (rig.link.writes.size(), 2u) << "the erase did not go out in the pass the reply came in";
                    EXPECT_EQ (rig.link.writes[1].report, eraseFrame);
                    EXPECT_EQ (rig.link.writes[1].timeMs, arrives + gapMs);
                }
            }
        }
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
                started = exchange.sendCommand (BootCommand::checkDevice);

            const auto state = exchange.getSnapshot();
            text = Texts::english (state.statusText);

            if (state.progressSerial != 0)
                lastFraction = state.progress;

            if (state.outcome == UpdateSnapshot::Outcome::programmingDone)
                finished = exchange.sendCommand (BootCommand::finish);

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
            programWrites += codeOf (w.report) == programCode ? 1 : 0;

        EXPECT_EQ (programWrites, 3);
    }
}
