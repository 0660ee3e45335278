// Every phase of an update reaches the message thread once and in order, however seldom it
// reads the update's snapshot: the texts to tell (statusTextsSince) from what the exchange set.

#include "ExchangeRig.h"
#include "Texts.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
    using namespace ExchangeRig;
    using Phase = UpdateSnapshot::Phase;

    std::string joined (const TextList& texts)
    {
        juce::StringArray all;
        for (const auto& t : texts)
            all.add ("\"" + t + "\"");
        return all.joinIntoString (", ").toStdString();
    }

    using Step = std::function<void (ExchangeResults&)>;

    Step phase (Phase p)                  { return [p] (ExchangeResults& r) { r.beginPhase (p); }; }
    // A step that sets the status whose English text is t.
    Step text (const char* t)
    {
        return [t] (ExchangeResults& r)
        {
            for (const auto id : allTextIds)
                if (Texts::english (id) == t)
                    r.setStatusText (id);
        };
    }

    // What is told, by the texts' English words.
    TextList inEnglish (const std::vector<TextId>& ids)
    {
        TextList texts;

        for (const auto id : ids)
            texts.push_back (Texts::english (id));

        return texts;
    }
    Step stop()                           { return [] (ExchangeResults& r) { r.stop (UpdateSnapshot::StopCause::noResponse); }; }

    /** What the results come to in two reads: the steps before the first read are heard; the
        texts told at the second read are those of the steps after. */
    struct ReadCase
    {
        const char* name;
        std::vector<Step> heard;
        std::vector<Step> sinceThen;
        TextList told;
    };

    class TextsSince : public testing::TestWithParam<ReadCase> {};

    TEST_P (TextsSince, TellEachPhaseOnceInOrderThenTheLatestText)
    {
        const auto& c = GetParam();
        ExchangeResults results;

        for (const auto& step : c.heard)
            step (results);

        const auto seen = results.getSnapshot().statusSerial;

        for (const auto& step : c.sinceThen)
            step (results);

        const auto told = inEnglish (statusTextsSince (results.getSnapshot(), seen));
        EXPECT_EQ (told, c.told) << "told " << joined (told) << "; expected " << joined (c.told);
    }

    INSTANTIATE_TEST_SUITE_P (Phases, TextsSince, testing::Values (
        ReadCase { "nothingNew", { phase (Phase::deviceConnected) }, {}, {} },
        ReadCase { "everyPhaseInOneRead", {},
                   { phase (Phase::deviceConnected), phase (Phase::checkingDevice), phase (Phase::erasing), phase (Phase::programming) },
                   { "Device connected", "Checking device...", "Erasing...", "Programming..." } },
        ReadCase { "onlyThoseSinceTheLastRead", { phase (Phase::deviceConnected), phase (Phase::checkingDevice) },
                   { phase (Phase::erasing), phase (Phase::programming) },
                   { "Erasing...", "Programming..." } },
        ReadCase { "aPhaseThenAStopTellsBoth", { phase (Phase::checkingDevice) }, { phase (Phase::erasing), stop() },
                   { "Erasing...", noResponse } },
        ReadCase { "aPhaseBegunAgainIsTheLatestTextOnly", { phase (Phase::programming), stop() }, { phase (Phase::programming) },
                   { "Programming..." } },
        ReadCase { "goingOnAfterAStopIsTheLatestText", { phase (Phase::erasing), phase (Phase::programming), stop() },
                   { text ("Programming...") }, { "Programming..." } },
        ReadCase { "aStopAndTheWayOnBothSinceTheLastRead", { phase (Phase::programming) }, { stop(), text ("Programming...") },
                   { "Programming..." } },
        ReadCase { "theSameTextAgainIsToldAgain", { text (notValid) }, { text (notValid) }, { notValid } },
        ReadCase { "aTextThatIsNoPhase", { phase (Phase::checkingDevice) }, { text (notValid) }, { notValid } }),
        [] (const auto& testCase) { return std::string (testCase.param.name); });

    //==============================================================================
    // A device that answers at once: read only at the end, the update still tells each phase
    // the exchange went through.
    TEST (PhasesOfAQuickDevice, AreAllToldFromOneLateRead)
    {
        Rig rig (fiveLineImage);
        rig.link.responder = answerEverything;
        rig.exchange.beginPhase (Phase::deviceConnected);
        rig.exchange.beginPhase (Phase::checkingDevice);
        ASSERT_TRUE (rig.exchange.sendCommand (BootCommand::checkDevice));

        for (int i = 0; i < 1000 && rig.exchange.getSnapshot().outcome != UpdateSnapshot::Outcome::programmingDone; ++i)
        {
            rig.exchange.receiveStep (rig.link);
            rig.exchange.transmitStep (rig.link);
            ++rig.link.clock;
        }

        const auto state = rig.exchange.getSnapshot();
        ASSERT_EQ (state.outcome, UpdateSnapshot::Outcome::programmingDone);

        const auto told = inEnglish (statusTextsSince (state, 0));
        const TextList expected { "Device connected", "Checking device...", "Erasing...", "Programming..." };
        EXPECT_EQ (told, expected) << "told " << joined (told);

        EXPECT_TRUE (statusTextsSince (state, state.statusSerial).empty()) << "told again: " << joined (inEnglish (statusTextsSince (state, state.statusSerial)));
    }
}
