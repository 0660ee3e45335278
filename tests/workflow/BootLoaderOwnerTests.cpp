// A BootLoader's owner may delete it in any of its callbacks, whether they come at a tick or
// are handed over at once; the BootLoader then touches nothing of itself. Run under
// AddressSanitizer, a use after the deletion fails the test.

#include "BootLoader.h"

#include "VirtualHid.h"
#include "WizardDriver.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace
{
    using namespace WizardDriver;

    enum class Callback { statusChanged, progressChanged, failed, notOpened, stopped, resumed, finished };

    const char* nameOf (Callback c)
    {
        switch (c)
        {
            case Callback::statusChanged:    return "bootloaderStatusChanged";
            case Callback::progressChanged:  return "bootloaderProgressChanged";
            case Callback::failed:           return "bootloaderFailed";
            case Callback::notOpened:        return "bootloaderNotOpened";
            case Callback::stopped:          return "bootloaderStopped";
            case Callback::resumed:          return "bootloaderResumed";
            case Callback::finished:         return "bootloaderFinished";
        }

        return "?";
    }

    /** Owns one BootLoader and deletes it inside the callback it is told to. */
    class DeletingOwner final : public BootLoaderOwner
    {
    public:
        DeletingOwner (Callback callbackToDeleteIn, BootLoader::HandOver handOverToUse)
            : deleteIn (callbackToDeleteIn), handOver (handOverToUse) {}

        void start()   { bootLoader = std::make_unique<BootLoader> (this, std::string(), handOver); }

        void bootloaderStatusChanged (TextId) override   { called (Callback::statusChanged); }
        void bootloaderProgressChanged (double) override              { called (Callback::progressChanged); }
        void bootloaderFailed() override                              { called (Callback::failed); }
        void bootloaderNotOpened (const DeviceOpenFailure&) override  { called (Callback::notOpened); }
        void bootloaderStopped (UpdateSnapshot::StopCause) override   { called (Callback::stopped); }
        void bootloaderResumed() override                             { called (Callback::resumed); }
        void bootloaderFinished() override                            { called (Callback::finished); }

        std::unique_ptr<BootLoader> bootLoader;
        bool deleted = false;
        juce::StringArray calls;   // the callbacks that came, in order, for a failure's message

    private:
        void called (Callback c)
        {
            if (calls.isEmpty() || calls[calls.size() - 1] != nameOf (c))
                calls.add (nameOf (c));

            EXPECT_NE (bootLoader, nullptr) << nameOf (c) << " came from a deleted BootLoader";

            if (c == deleteIn && bootLoader != nullptr)
            {
                bootLoader.reset();
                deleted = true;
            }
        }

        const Callback deleteIn;
        const BootLoader::HandOver handOver;
    };

    /** Records only that the update finished, and whether anything else ended it. */
    class FinishOwner final : public BootLoaderOwner
    {
    public:
        void bootloaderStatusChanged (TextId) override   {}
        void bootloaderProgressChanged (double) override              {}
        void bootloaderFailed() override                              { ended = "bootloaderFailed"; }
        void bootloaderNotOpened (const DeviceOpenFailure&) override  { ended = "bootloaderNotOpened"; }
        void bootloaderStopped (UpdateSnapshot::StopCause) override   { ended = "bootloaderStopped"; }
        void bootloaderResumed() override                             {}
        void bootloaderFinished() override                            { ended = "bootloaderFinished"; }

        juce::String ended;
    };
}

// Handed over at once, the update goes from the device's opening to its end without a single
// tick: with the timer stopped, the device check, the closing command and the end all still
// come. At ticks, the same BootLoader would wait for its first tick forever.
TEST (BootLoaderHandOver, AtOnceNeedsNoTickFromTheOpenedDeviceToTheEnd)
{
    juce::JUCEApplicationBase::createInstance = &noApplication;
    juce::ScopedJuceInitialiser_GUI framework;
    VirtualHid::reset ({});

    FinishOwner owner;
    auto bootLoader = std::make_unique<BootLoader> (&owner, std::string(), BootLoader::HandOver::atOnce);
    bootLoader->stopTimer();

    ASSERT_TRUE (pumpUntil ([&] { return owner.ended.isNotEmpty(); }, 120000)) << "nothing ended the update";
    EXPECT_EQ (owner.ended, "bootloaderFinished");
    bootLoader.reset();

    EXPECT_TRUE (BootLoader::waitForDevicesClosed (30000));
    const auto stats = VirtualHid::stats();
    EXPECT_EQ (stats.commandsByCode[1], 1u);
    EXPECT_EQ (stats.commandsByCode[2], 1u);
    EXPECT_TRUE (stats.finishSeen);
    EXPECT_EQ (describeFlashDifference (VirtualHid::flash(), imageFlash()), "");
}

TEST (BootLoaderOwner, MayDeleteTheBootLoaderInEveryCallback)
{
    juce::JUCEApplicationBase::createInstance = &noApplication;
    juce::ScopedJuceInitialiser_GUI framework;

    VirtualBootloaderFaults healthy;
    VirtualBootloaderFaults wrongIdentity;
    wrongIdentity.identity = { 4, 2 };
    VirtualBootloaderFaults unplugged;
    unplugged.unplugAfter = 3;   // gone after the first program command
    VirtualBootloaderFaults lateCheck;
    // Answered well after the update was declared stopped (6 s), so that the stop and the
    // late reply never fall within one timer tick, where they would cancel out.
    lateCheck.slowCommands = { { 1, 1, 7500 } };

    struct Case { Callback callback; VirtualBootloaderFaults faults; int openErrno; };

    const Case cases[] = {
        { Callback::statusChanged, healthy, 0 },
        { Callback::progressChanged, healthy, 0 },
        { Callback::failed, wrongIdentity, 0 },
        { Callback::notOpened, healthy, EACCES },
        { Callback::stopped, unplugged, 0 },
        { Callback::resumed, lateCheck, 0 },
        { Callback::finished, healthy, 0 },
    };

    for (const auto handOver : { BootLoader::HandOver::atTicks, BootLoader::HandOver::atOnce })
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (nameOf (c.callback)) + (handOver == BootLoader::HandOver::atOnce ? ", at once" : ", at ticks"));
        VirtualHid::reset (c.faults);
        VirtualHid::setOpenError (c.openErrno);

        DeletingOwner owner (c.callback, handOver);
        owner.start();

        ASSERT_TRUE (pumpUntil ([&] { return owner.deleted; }, 300000))
            << "the callback never came; came: " << owner.calls.joinIntoString (", ");

        // The rest of the tick that made the call, and a few more, with nothing left to run.
        pumpUntil ([] { return false; }, 150);
        EXPECT_TRUE (BootLoader::waitForDevicesClosed (30000));
        EXPECT_EQ (VirtualHid::openHandles(), 0);
    }
}
