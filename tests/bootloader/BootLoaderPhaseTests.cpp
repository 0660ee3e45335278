// The BootLoader against the virtual bootloader with no latency, where one tick sees several
// phases go by: its owner still hears each phase once, in order.

#include "BootLoader.h"
#include "Texts.h"
#include "MessageLoop.h"

#include "VirtualHid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    // Keeps what the BootLoader tells its owner: every status text in order of arrival, and the
    // latest ending as a word. Progress and resumption leave no trace, so a resumption would not
    // clear an ending already noted.
    class RecordingOwner final : public BootLoaderOwner
    {
    public:
        void bootloaderStatusChanged (TextId text) override   { texts.push_back (Texts::english (text)); }
        void bootloaderProgressChanged (double) override                   {}
        void bootloaderFailed() override                                   { ended = "failed"; }
        void bootloaderNotOpened (const DeviceOpenFailure&) override       { ended = "not opened"; }
        void bootloaderStopped (UpdateSnapshot::StopCause) override        { ended = "stopped"; }
        void bootloaderResumed() override                                  {}
        void bootloaderFinished() override                                 { ended = "finished"; }

        std::vector<juce::String> texts;
        juce::String ended;
    };

    // Quotes each text, so an empty or repeated one still shows in a failure message; no texts at
    // all give an empty string.
    std::string joined (const std::vector<juce::String>& texts)
    {
        juce::StringArray all;
        for (const auto& t : texts)
            all.add ("\"" + t + "\"");
        return all.joinIntoString (", ").toStdString();
    }

    class BootLoaderPhases : public testing::TestWithParam<BootLoader::HandOver> {};

    TEST_P (BootLoaderPhases, EachIsToldOnceInOrderAgainstADeviceWithoutLatency)
    {
        const juce::ScopedJuceInitialiser_GUI framework;
        VirtualHid::reset();

        // Declared before the BootLoader that holds its address, so it is destroyed after it, even
        // when a failed ASSERT leaves the test early.
        RecordingOwner owner;
        auto bootLoader = std::make_unique<BootLoader> (&owner, std::string(), GetParam());

        // A whole update takes a fraction of a second here; the limit only keeps a broken one
        // from hanging the test.
        ASSERT_TRUE (MessageLoop::pumpUntil ([&] { return owner.ended.isNotEmpty(); }, 120000))
            << "nothing ended the update; told " << joined (owner.texts);
        // The wait above ends on any ending, so this is what tells success from "failed", "not
        // opened" or "stopped".
        EXPECT_EQ (owner.ended, "finished");

        // The whole list is compared: "Erasing..." told twice would make five entries against
        // four, and a skipped phase three.
        const std::vector<juce::String> phases { "Device connected", "Checking device...", "Erasing...", "Programming..." };
        EXPECT_EQ (owner.texts, phases) << "told " << joined (owner.texts);
        EXPECT_TRUE (VirtualHid::stats().finishSeen);

        // Deleted before the end of the scope, so that the wait below covers the closing of its
        // device.
        bootLoader.reset();
        EXPECT_TRUE (BootLoader::waitForDevicesClosed (20000));
    }

    // Runs the test once per hand-over. The name function calls everything but atTicks "atOnce",
    // so a third value needs a name of its own: GoogleTest rejects duplicates.
    INSTANTIATE_TEST_SUITE_P (HandOver, BootLoaderPhases,
                              testing::Values (BootLoader::HandOver::atTicks, BootLoader::HandOver::atOnce),
                              [] (const auto& p) { return std::string (p.param == BootLoader::HandOver::atTicks ? "atTicks" : "atOnce"); });
}
