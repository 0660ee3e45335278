// The instructions promise that the update starts by itself: the wizard against the virtual
// bootloader, which arrives (is plugged in, or enters its update mode) at chosen moments,
// with the real enumeration through the virtual hidapi library and the message loop running.

#include "CompressorUpdateMode.h"
#include "DeviceClaim.h"
#include "ScreenOnVirtualHid.h"

#include <gtest/gtest.h>
#include <hidapi/hidapi.h>

#include <string>

namespace
{
    using namespace WizardDriver;

    // Whole updates under a sanitizer on a loaded machine take minutes.
    constexpr int updateTimeoutMs = 240000;

    class ArrivalTest : public ScreenOnVirtualHid
    {
    protected:
        /** Runs the message loop for ms, the screen going its own way meanwhile. */
        static void pumpFor (int ms)
        {
            const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
            pumpUntil ([end] { return juce::Time::getMillisecondCounter() >= end; }, ms + 1000);
        }

        /** Runs the message loop until the screen's watch has listed the devices n times.
            What the tests change on the device side must come after a look has seen the screen
            without it, however slowly the watch's thread starts on a busy machine. */
        bool waitForLooks (int n)
        {
            return pumpUntil ([&] { return screen->getArrivalWatch() != nullptr && screen->getArrivalWatch()->getLooks() >= n; },
                              20000);
        }

        void expectUpToDate()
        {
            ASSERT_TRUE (pumpUntil ([&] { return screen->getState() != WizardState::updating; }, updateTimeoutMs))
                << "the update did not end; text: " << screen->getStatusText();
            EXPECT_EQ (screen->getState(), WizardState::upToDate) << screen->getStatusText();
            EXPECT_EQ (describeFlashDifference (VirtualHid::flash(), imageFlash()), "");
            EXPECT_EQ (VirtualHid::stats().commandsByCode[2], 1u) << "erases";
        }

        static std::string devicePath()
        {
            auto* list = hid_enumerate (CompressorUpdateMode::vendorId, CompressorUpdateMode::productId);
            const std::string path = list != nullptr ? list->path : "";
            hid_free_enumeration (list);
            return path;
        }
    };
}

// A bootloader that appears while a screen with the front-panel steps shows starts the update
// without "NEXT", from the instructions and from the retry screen alike.
TEST_F (ArrivalTest, ADeviceThatAppearsWhileTheStepsShowStartsTheUpdate)
{
    for (const auto from : { WizardState::bootloaderInstructions, WizardState::retryInstructions })
    {
        SCOPED_TRACE (from == WizardState::bootloaderInstructions ? "instructions" : "retry screen");
        start ({}, false);
        ASSERT_TRUE (click (*screen));   // START

        if (from == WizardState::retryInstructions)
        {
            ASSERT_TRUE (click (*screen));   // NEXT, with nothing there
            ASSERT_TRUE (pumpUntil ([&] { return screen->getState() == WizardState::retryInstructions; }, 20000))
                << screen->getStatusText();
        }

        ASSERT_NE (screen->getArrivalWatch(), nullptr);
        ASSERT_TRUE (waitForLooks (2)) << "the watch never looked";
        ASSERT_EQ (screen->getState(), from) << "started without a device";

        VirtualHid::setPresent (true);
        ASSERT_TRUE (pumpUntil ([&] { return screen->getState() != from; }, 20000)) << "the arrival was not seen";
        expectUpToDate();
        EXPECT_EQ (screen->getArrivalWatch(), nullptr) << "still looking on the up-to-date screen";
        screen.reset();
        ASSERT_TRUE (BootLoader::waitForDevicesClosed (30000));
    }
}

// The bootloader enumerates a moment after the front-panel keys: one that appears 1.5 s after
// "NEXT" is found and updated, not reported missing.
TEST_F (ArrivalTest, ADeviceThatAppearsSoonAfterNextIsUpdated)
{
    start ({}, false);
    ASSERT_TRUE (click (*screen));   // START
    ASSERT_TRUE (click (*screen));   // NEXT
    ASSERT_EQ (screen->getArrivalWatch(), nullptr) << "the update screen needs no watch";

    pumpFor (1500);
    ASSERT_EQ (screen->getState(), WizardState::updating);
    VirtualHid::setPresent (true);
    expectUpToDate();
    EXPECT_EQ (VirtualHid::totalOpens(), 1u);
}

// What is there when the screen shows is no arrival: a device that answers the check wrongly,
// or that another copy holds, brings the retry screen once and it stays, still looking for a
// device that really arrives.
TEST_F (ArrivalTest, ARefusedDeviceThatStaysNeverStartsAnotherUpdateByItself)
{
    struct Case
    {
        const char* name;
        bool wrongIdentity;
        bool claimedByAnotherCopy;
        std::uint32_t opens;
    };

    const Case cases[] = {
        { "answers the check wrongly", true, false, 1 },
        { "another copy holds it", false, true, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VirtualBootloaderFaults faults;

        if (c.wrongIdentity)
            faults.identity = { 4, 2 };

        start (faults, true);
        std::unique_ptr<DeviceClaim> otherCopy;

        if (c.claimedByAnotherCopy)
        {
            DeviceOpenFailure failure;
            otherCopy = DeviceClaim::acquire (devicePath(), failure);
            ASSERT_NE (otherCopy, nullptr);
        }

        // It arrives while the instructions show, once the watch has seen them without it.
        VirtualHid::setPresent (false);
        ASSERT_TRUE (click (*screen));   // START
        ASSERT_TRUE (waitForLooks (1)) << "the watch never looked";
        VirtualHid::setPresent (true);

        ASSERT_TRUE (pumpUntil ([&] { return screen->getState() == WizardState::retryInstructions; }, 20000))
            << "state " << (int) screen->getState() << ", text: " << screen->getStatusText();

        const auto looksBefore = screen->getArrivalWatch()->getLooks();
        pumpFor (2000);

        EXPECT_EQ (screen->getState(), WizardState::retryInstructions) << "started again by itself";
        EXPECT_EQ (VirtualHid::totalOpens(), c.opens);
        EXPECT_EQ (VirtualHid::stats().commandsByCode[2], 0u) << "erased";
        ASSERT_NE (screen->getArrivalWatch(), nullptr);
        EXPECT_GT (screen->getArrivalWatch()->getLooks(), looksBefore) << "stopped looking";

        // A few looks a second, not a busy loop: the 2 s hold at most 2000 / 250 + 1.
        EXPECT_LE (screen->getArrivalWatch()->getLooks() - looksBefore, 9);

        screen.reset();
        otherCopy.reset();
        ASSERT_TRUE (BootLoader::waitForDevicesClosed (30000));
    }
}

// Unplugged and plugged in again, a device arrives anew: that is the user's doing, and it
// starts the update.
TEST_F (ArrivalTest, ADeviceUnpluggedAndPluggedInAgainArrivesAnew)
{
    start ({}, true);
    ASSERT_TRUE (click (*screen));   // START: the device is there already
    ASSERT_TRUE (waitForLooks (2)) << "the watch never looked";
    ASSERT_EQ (screen->getState(), WizardState::bootloaderInstructions) << "a device that was there is no arrival";

    // Two looks more: at least one of them began after the device had gone.
    VirtualHid::setPresent (false);
    ASSERT_TRUE (waitForLooks (screen->getArrivalWatch()->getLooks() + 2)) << "the watch stopped looking";
    VirtualHid::setPresent (true);
    ASSERT_TRUE (pumpUntil ([&] { return screen->getState() != WizardState::bootloaderInstructions; }, 20000));
    expectUpToDate();
}
