// How replies are matched to commands when the device answers late, twice or not at all:
// a reply counts only for the command out now, and the next command (or the end of
// programming) waits until every write of the current one has had its reply or its retry
// delay has passed since its last write. Driven on a fake clock, pass by pass and, for the
// fault and release tables, also as the bootloader thread drives it, waiting in the read.

#include "ExchangeRig.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace
{
    using namespace ExchangeRig;

    /** What becomes of one write: whether the frame reaches the device, and after how many
        milliseconds its reply becomes readable (none: the device does not answer it). */
    struct Fate
    {
        bool arrives = true;
        int replyAfterMs = 1;    // below 0: no reply

        static Fate answeredAfter (int ms)   { return { true, ms }; }
        static Fate unanswered()             { return { true, -1 }; }
        static Fate lostOnTheWay()           { return { false, -1 }; }
    };

    /** Chooses the fate of the n-th write (from 0) of a command code. */
    using Plan = std::function<Fate (std::uint8_t code, int nth)>;

    /** A device that takes each write as the bootloader does: it keeps the records of every
        program frame that reaches it, forgets them on erase, and answers as the plan says. */
    struct PlannedDevice
    {
        PlannedDevice (Rig& rigToServe, Plan planToFollow) : rig (rigToServe), plan (std::move (planToFollow))
        {
            rig.link.responder = [this] (const Bytes& report) { return take (report); };
        }

        std::vector<Bytes> take (const Bytes& report)
        {
            const auto message = FakeDeviceLink::messageOf (report);

            if (message.empty())
                return {};

            const auto code = message[0];
            const auto fate = plan (code, writesByCode[code]++);

            if (! fate.arrives)
                return {};

            if (code == eraseCode)
            {
                stored.clear();
                erasesAfterProgramming += programmed ? 1 : 0;
            }
            else if (code == programCode)
            {
                programmed = true;

                // The records one after the other, each as long as its byte count says.
                for (std::size_t at = 1; at < message.size(); at += message[at] + 5u)
                    stored.insert (Bytes (message.begin() + (long) at, message.begin() + (long) (at + message[at] + 5u)));
            }

            if (fate.replyAfterMs >= 0 && code != finishCode)
                rig.link.scheduleReply (rig.link.clock + (std::uint32_t) fate.replyAfterMs,
                                        code == checkDeviceCode ? goodIdentity : Bytes { code });

            return {};
        }

        Rig& rig;
        Plan plan;
        std::map<std::uint8_t, int> writesByCode;
        std::set<Bytes> stored;
        bool programmed = false;
        int erasesAfterProgramming = 0;
    };

    const std::set<Bytes> wholeImage { record1, record2, record3, record4, record5 };

    //==============================================================================
    // The update as a whole under a fault: success only with every record stored, never a
    // second erase once programming has begun, and programming ends at most once.
    struct FaultCase
    {
        const char* name;
        Plan plan;
        bool succeeds;
    };

    // Each case runs pass by pass and as the bootloader thread runs it, waiting in the read.
    class ReplyFault : public testing::TestWithParam<std::tuple<FaultCase, bool>> {};

    TEST_P (ReplyFault, EndsWithTheWholeImageOrWithoutSuccess)
    {
        const auto& [c, asTheThread] = GetParam();
        Rig rig (fiveLineImage);
        PlannedDevice device (rig, c.plan);

        ASSERT_TRUE (rig.exchange.sendCommand (BootCommand::checkDevice));
        rig.runFor (60000, asTheThread);

        EXPECT_EQ (rig.done, c.succeeds) << "texts: " << rig.textsOnly().size()
                                         << ", program writes: " << rig.programMessages().size();
        EXPECT_LE (rig.timesDone, 1);
        EXPECT_EQ (device.erasesAfterProgramming, 0) << "an erase went out after programming had begun";

        if (rig.done)
        {
            EXPECT_EQ (device.stored, wholeImage) << "records stored: " << device.stored.size() << " of 5";
            ASSERT_FALSE (rig.fractions.empty());
            EXPECT_EQ (rig.fractions.back(), 1.0);
        }
        else
        {
            ASSERT_FALSE (rig.texts.empty());
            EXPECT_EQ (rig.texts.back().second, noResponse);
        }
    }

    Fate healthy (std::uint8_t, int)   { return Fate::answeredAfter (1); }

    // The first pair's first write is answered only after its resend (whose own reply came
    // first), and the second pair's first write is lost on its way to the device.
    Fate resendAnsweredFirstThenNextLost (std::uint8_t code, int nth)
    {
        if (code != programCode)  return Fate::answeredAfter (1);
        if (nth == 0)         return Fate::answeredAfter (5100);
        if (nth == 2)         return Fate::lostOnTheWay();
        return Fate::answeredAfter (1);
    }

    template <typename Case>
    std::string nameWithDrive (const testing::TestParamInfo<std::tuple<Case, bool>>& info)
    {
        return std::string (std::get<0> (info.param).name) + (std::get<1> (info.param) ? "_waitingInTheRead" : "_passByPass");
    }

    INSTANTIATE_TEST_SUITE_P (Faults, ReplyFault, testing::Combine (testing::Values (
        FaultCase { "healthyDevice", healthy, true },
        FaultCase { "checkAnsweredAfterItsResendTwice", [] (std::uint8_t code, int nth)
            { return code == checkDeviceCode && nth < 2 ? Fate::answeredAfter (250) : Fate::answeredAfter (1); }, true },
        FaultCase { "checkAnsweredLateOnlyOnce", [] (std::uint8_t code, int nth)
            { return code == checkDeviceCode ? (nth == 0 ? Fate::answeredAfter (250) : Fate::unanswered()) : Fate::answeredAfter (1); }, true },
        FaultCase { "eraseSlowerThanItsRetryDelay", [] (std::uint8_t code, int)
            { return Fate::answeredAfter (code == eraseCode ? 5500 : 1); }, true },
        FaultCase { "programAnsweredAfterItsResendThenNextFrameLostOnTheWay", resendAnsweredFirstThenNextLost, true },
        FaultCase { "oneOfTwoIdenticalProgramWritesAnswered", [] (std::uint8_t code, int nth)
            { return code == programCode && nth == 0 ? Fate::unanswered() : Fate::answeredAfter (1); }, true },
        FaultCase { "lastProgramAnsweredOnlyForItsFirstWrite", [] (std::uint8_t code, int nth)
            { return code == programCode && nth == 2 ? Fate::answeredAfter (5100) : (code == programCode && nth == 3 ? Fate::unanswered() : Fate::answeredAfter (1)); }, true },
        FaultCase { "everyProgramFrameLostOnTheWay", [] (std::uint8_t code, int)
            { return code == programCode ? Fate::lostOnTheWay() : Fate::answeredAfter (1); }, false },
        FaultCase { "secondProgramNeverAnswered", [] (std::uint8_t code, int nth)
            { return code == programCode && nth >= 1 ? Fate::unanswered() : Fate::answeredAfter (1); }, false }),
        testing::Bool()), nameWithDrive<FaultCase>);

    //==============================================================================
    // When the answered command lets the next one go: with the reply owed to its last write,
    // or without it once no reply can be expected: the retry delay plus the time the first
    // answer took (the device may have been busy that long with each write), after the later
    // of the last write and the last reply.
    struct ReleaseCase
    {
        const char* name;
        std::uint8_t code;            // the command answered late, after its resend
        int secondReplyAfterMs;       // after the resend; below 0: never
        std::uint32_t expectedDelay;  // from the resend to the next command (or the end)
    };

    // Pass by pass and waiting in the read: the wait ends with the owed reply, or exactly when
    // none can come any more.
    class HeldCommand : public testing::TestWithParam<std::tuple<ReleaseCase, bool>> {};

    TEST_P (HeldCommand, GoesWithTheLastOwedReplyOrOnceNoneCanCome)
    {
        const auto& [c, asTheThread] = GetParam();
        Rig rig (imageOf ({ line1, line2, line5 }));   // two program commands

        // The command is written, resent, and its first reply comes after the resend.
        const auto retryDelay = c.code == checkDeviceCode ? 200 : 5000;
        const auto programsBefore = c.code == programCode ? 1 : 0;   // the last program is late

        PlannedDevice device (rig, [&] (std::uint8_t code, int nth)
        {
            if (code != c.code || (code == programCode && nth < programsBefore))
                return Fate::answeredAfter (1);

            const auto write = code == programCode ? nth - programsBefore : nth;

            if (write == 0)
                return Fate::answeredAfter (retryDelay + 50);

            return write == 1 && c.secondReplyAfterMs >= 0 ? Fate::answeredAfter (c.secondReplyAfterMs)
                                                          : Fate::unanswered();
        });

        ASSERT_TRUE (rig.exchange.sendCommand (BootCommand::checkDevice));
        rig.runFor (20000, asTheThread);

        const auto writes = rig.writeTimes (c.code);
        ASSERT_GE (writes.size(), (std::size_t) programsBefore + 2);
        const auto resend = writes[(std::size_t) programsBefore + 1];
        EXPECT_EQ (writes.size(), (std::size_t) programsBefore + 2) << "the answered command was resent";

        // The first reply is acted on at once (its text or its progress), the next step waits.
        const auto firstReply = writes[(std::size_t) programsBefore] + (std::uint32_t) retryDelay + 50;

        if (c.code == checkDeviceCode)
        {
            ASSERT_FALSE (rig.texts.empty());
            EXPECT_EQ (rig.texts.front(), std::make_pair (firstReply, juce::String ("Erasing...")));
        }

        std::uint32_t released = 0;

        if (c.code == checkDeviceCode)
        {
            const auto erases = rig.writeTimes (eraseCode);
            ASSERT_EQ (erases.size(), 1u);
            released = erases.front();
        }
        else
        {
            ASSERT_TRUE (rig.done);
            released = rig.doneAtMs;
        }

        EXPECT_EQ (released - resend, c.expectedDelay);
        EXPECT_EQ (device.stored, (std::set<Bytes> { record1, record2, record5 }));
        EXPECT_EQ (rig.timesDone, 1);
    }

    INSTANTIATE_TEST_SUITE_P (Release, HeldCommand, testing::Combine (testing::Values (
        ReleaseCase { "eraseWithTheSecondCheckReply", checkDeviceCode, 100, 100 },
        // Written at 0 and 201, first reply at 250: let go at 250 + 200 + 250 + 1, 500 after the resend.
        ReleaseCase { "eraseWithoutItOnceNoReplyCanCome", checkDeviceCode, -1, 500 },
        ReleaseCase { "programmingDoneWithTheSecondProgramReply", programCode, 300, 300 },
        // Written at 0 and 5001, first reply at 5050: done at 5050 + 5000 + 5050 + 1, 10100 after the resend.
        ReleaseCase { "programmingDoneWithoutItOnceNoReplyCanCome", programCode, -1, 10100 }),
        testing::Bool()), nameWithDrive<ReleaseCase>);

    //==============================================================================
    // A reply with a code other than the current command's answers an earlier command's
    // resend: it changes nothing, and the current command goes on being resent.
    struct StaleCase
    {
        const char* name;
        int repliesBefore;        // good replies given before the stale one: 0 none, 1 check, 2 erase
        bool beforeTheFirstWrite;
        Bytes staleReply;
        std::uint8_t current;
    };

    class StaleReply : public testing::TestWithParam<StaleCase> {};

    TEST_P (StaleReply, IsIgnoredAndTheCurrentCommandIsResent)
    {
        const auto& c = GetParam();
        Rig rig (fiveLineImage);
        ASSERT_TRUE (rig.exchange.sendCommand (BootCommand::checkDevice));

        const Bytes replies[] = { goodIdentity, Bytes { eraseCode } };

        for (int i = 0; i < c.repliesBefore; ++i)
        {
            rig.pass();
            rig.link.queueReply (replies[i]);
            rig.runFor (3);
        }

        if (c.beforeTheFirstWrite)
        {
            rig.link.queueReply (c.staleReply);
            rig.pass();
        }
        else
        {
            rig.pass();
            rig.link.queueReply (c.staleReply);
        }

        ASSERT_EQ (rig.exchange.getCommand(), c.current);
        const auto writesBefore = rig.link.writes.size();
        const auto textsBefore = rig.texts.size();

        rig.runFor (5500);   // past one erase or program resend, short of the check's last try

        std::vector<std::uint8_t> codesAfter;
        for (auto i = writesBefore; i < rig.link.writes.size(); ++i)
            codesAfter.push_back (codeOf (rig.link.writes[i].report));

        ASSERT_FALSE (codesAfter.empty()) << "the current command was not resent";
        EXPECT_TRUE (std::all_of (codesAfter.begin(), codesAfter.end(), [&] (auto code) { return code == c.current; }))
            << "a write of code " << (int) codesAfter.front() << " followed the stale reply";
        EXPECT_EQ (rig.texts.size(), textsBefore) << "last text: " << rig.texts.back().second;
        EXPECT_TRUE (rig.fractions.empty());
        EXPECT_FALSE (rig.done);
        EXPECT_FALSE (rig.wrongDevice);

        // A resent program carries the same records.
        for (const auto& m : rig.programMessages())
            EXPECT_EQ (m, bytesOf ({ { programCode }, record1, record2 }));
    }

    INSTANTIATE_TEST_SUITE_P (Replies, StaleReply, testing::Values (
        StaleCase { "checkReplyBeforeTheCheckWasWritten", 0, true, goodIdentity, checkDeviceCode },
        StaleCase { "unknownCodeDuringTheCheck", 0, false, { 0x07, 0x04, 0x01 }, checkDeviceCode },
        StaleCase { "programReplyDuringTheCheck", 0, false, { programCode }, checkDeviceCode },
        StaleCase { "checkReplyAfterEraseStarted", 1, false, goodIdentity, eraseCode },
        StaleCase { "wrongIdentityAfterEraseStarted", 1, false, { 0x01, 0x04, 0x02 }, eraseCode },
        StaleCase { "programReplyWhileEraseIsOut", 1, false, { programCode }, eraseCode },
        StaleCase { "eraseReplyWhileTheFirstProgramIsOut", 2, false, { eraseCode }, programCode },
        StaleCase { "checkReplyWhileTheFirstProgramIsOut", 2, false, goodIdentity, programCode }),
        [] (const auto& testCase) { return std::string (testCase.param.name); });

    //==============================================================================
    TEST (ResentProgram, ItsSecondReplyReleasesTheNextPairAndNeverSkipsOne)
    {
        // Both writes of the first pair are answered, the first after the resend; the second
        // pair's first write is lost on its way. Taking the late reply as the answer to the
        // second pair would skip it.
        Rig rig (fiveLineImage);
        PlannedDevice device (rig, resendAnsweredFirstThenNextLost);

        ASSERT_TRUE (rig.exchange.sendCommand (BootCommand::checkDevice));
        rig.runFor (30000);

        const auto pair1 = bytesOf ({ { programCode }, record1, record2 });
        const auto pair2 = bytesOf ({ { programCode }, record3, record4 });
        const auto last = bytesOf ({ { programCode }, record5 });
        EXPECT_EQ (rig.programMessages(), (std::vector<Bytes> { pair1, pair1, pair2, pair2, last }));

        const auto programs = rig.writeTimes (programCode);
        ASSERT_EQ (programs.size(), 5u);
        EXPECT_EQ (programs[2], programs[0] + 5100) << "the second pair went before the first write's late reply";
        EXPECT_EQ (programs[3], programs[2] + 5001) << "the lost second pair was not resent on time";

        EXPECT_EQ (rig.fractions, (std::vector<double> { 2.0 / 5, 4.0 / 5, 1.0 }));
        EXPECT_TRUE (rig.done);
        EXPECT_EQ (device.stored, wholeImage);
    }
}
