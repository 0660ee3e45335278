// A bootloader that is there but cannot be opened (no permission on its node, in use, another
// error) against one that is not there at all: the wizard and its BootLoader with the virtual
// hidapi library refusing the open with a chosen errno, as the hidraw backend does.

#include "DeviceClaim.h"
#include "ScreenOnVirtualHid.h"

#include <gtest/gtest.h>
#include <hidapi/hidapi.h>

#include <cerrno>
#include <string>

namespace
{
    using namespace WizardDriver;

    constexpr int noRefusal = 0;

    class DeviceAccessTest : public ScreenOnVirtualHid
    {
    protected:
        void SetUp() override
        {
            start();
        }

        /** The device as the next attempt finds it: there or not, opened or refused. */
        static void deviceIs (bool present, int openErrno)
        {
            VirtualHid::setPresent (present);
            VirtualHid::setOpenError (openErrno);
        }

        /** Starts an attempt the way "NEXT" and "RETRY" do, without running the message
            loop, and ticks its BootLoader by hand until it gives up; expects that on the
            40th tick, as with no device at all. */
        void attemptUntilItGivesUp()
        {
            screen->setState (WizardState::updating);
            auto& bootLoader = *screen->getBootLoader();

            // The search ends on the last tick, and only once the thread has looked.
            ASSERT_TRUE (waitFor ([&] { return bootLoader.hasLookedForDevice(); }, 10000))
                << "the BootLoader's thread never looked for the device";

            for (int tick = 1; tick < BootLoader::connectTicks; ++tick)
            {
                bootLoader.timerCallback();
                ASSERT_EQ (screen->getState(), WizardState::updating) << "gave up on tick " << tick;
                ASSERT_EQ (screen->getStatusText(), "Connecting...") << "on tick " << tick;
            }

            bootLoader.timerCallback();
            ASSERT_EQ (screen->getState(), WizardState::retryInstructions)
                << "still updating after tick " << BootLoader::connectTicks << ": " << screen->getStatusText();
        }

        /** Each line of the panel's text within the panel at the screen's font, and all lines
            within its height: a longer text would be squeezed or cut. */
        void expectTextFitsThePanel() const
        {
            const juce::Font font (20.0f);
            const auto panelWidth = (float) (screen->getWidth() - 100);
            const auto panelHeight = (float) (screen->getHeight() - 175 - 20);
            const auto lines = juce::StringArray::fromLines (screen->getStatusText());

            for (const auto& line : lines)
                EXPECT_LE (font.getStringWidthFloat (line), panelWidth) << "too wide: \"" << line << "\"";

            EXPECT_LE ((float) lines.size() * font.getHeight(), panelHeight)
                << lines.size() << " lines:\n" << screen->getStatusText();
        }
    };
}

//==============================================================================
// One screen through attempt after attempt, each finding the device differently: every retry
// screen says what the latest attempt met, never what an earlier one did.
TEST_F (DeviceAccessTest, EachWayOfFailingToOpenGetsItsOwnRetryTextOnTheFortiethTick)
{
    struct Attempt
    {
        const char* name;
        bool present;
        int openErrno;
        const char* mustSay[3];   // null entries are unused; empty for the no-device text
    };

    const Attempt attempts[] {
        { "no device",                 false, noRefusal, {} },
        { "permission denied",         true,  EACCES,    { "may not open it", "cv-fu-tcompressor package", "\"RETRY\"" } },
        { "node gone before the open", true,  ENOENT,    {} },
        // On Linux EBUSY comes from the USB bus, never from another program holding the node.
        { "busy",                      true,  EBUSY,     { "could not be opened", "(error 16: ", "\"RETRY\"" } },
        { "operation not permitted",   true,  EPERM,     { "may not open it", "README", "\"RETRY\"" } },
        { "no device again",           false, EACCES,    {} },
        { "input/output error",        true,  EIO,       { "could not be opened", "(error 5: ", "\"RETRY\"" } },
    };

    screen->setState (WizardState::bootloaderInstructions);
    juce::String noDeviceText;
    juce::String permissionText;

    for (const auto& attempt : attempts)
    {
        SCOPED_TRACE (attempt.name);
        deviceIs (attempt.present, attempt.openErrno);
        const auto refusedBefore = VirtualHid::refusedOpens();

        attemptUntilItGivesUp();
        if (HasFatalFailure())
            return;

        // A node may refuse an open for a moment after it appears (before udev gives its
        // access), so a refused device is tried again until the search ends.
        EXPECT_EQ (VirtualHid::openHandles(), 0);
        EXPECT_EQ (VirtualHid::refusedOpens() > refusedBefore, attempt.present && attempt.openErrno != 0)
            << "refused " << VirtualHid::refusedOpens() - refusedBefore << " times";

        auto& button = WizardDriver::button (*screen);
        EXPECT_TRUE (button.isVisible());
        EXPECT_EQ (button.getButtonText(), "RETRY");

        const auto& text = screen->getStatusText();

        if (attempt.mustSay[0] == nullptr)
        {
            if (noDeviceText.isEmpty())
                noDeviceText = text;

            EXPECT_EQ (text, noDeviceText) << "a device that is not there (any more) gets the usual retry text";
            EXPECT_TRUE (text.contains ("There is problem with connection:")) << text;
            continue;
        }

        for (const auto* part : attempt.mustSay)
        {
            if (part != nullptr)
            {
                EXPECT_TRUE (text.contains (part)) << "no \"" << part << "\" in:\n" << text;
            }
        }

        EXPECT_FALSE (text.contains ("There is problem with connection")) << text;
        EXPECT_FALSE (text.contains ("another program")) << "no open failure here can tell that";
        EXPECT_FALSE (text.contains ("SET knob")) << "the front-panel steps cannot help a device already in update mode";
        expectTextFitsThePanel();

        if (attempt.openErrno == EACCES)
        {
            permissionText = text;
        }
        else if (attempt.openErrno == EPERM)
        {
            EXPECT_EQ (text, permissionText) << "EPERM and EACCES both mean no permission";
        }
    }
}

// The user fixes the access as the screen says and clicks "RETRY": the update runs through.
TEST_F (DeviceAccessTest, AfterAccessIsGrantedRetryGoesOnToTheUpdate)
{
    deviceIs (true, EACCES);
    ASSERT_TRUE (click (*screen));   // START
    ASSERT_TRUE (click (*screen));   // NEXT
    ASSERT_EQ (screen->getState(), WizardState::updating);

    // The message loop drives the BootLoader's own timer here.
    ASSERT_TRUE (pumpUntil ([&] { return screen->getState() != WizardState::updating; }, 20000))
        << "no retry screen; text: " << screen->getStatusText();
    ASSERT_EQ (screen->getState(), WizardState::retryInstructions);
    EXPECT_TRUE (screen->getStatusText().contains ("may not open it")) << screen->getStatusText();
    EXPECT_EQ (VirtualHid::totalOpens(), 0u);
    const auto refused = VirtualHid::refusedOpens();
    EXPECT_GE (refused, 1u);

    deviceIs (true, noRefusal);
    ASSERT_TRUE (click (*screen));   // RETRY
    ASSERT_TRUE (pumpUntil ([&] { return screen->getState() != WizardState::updating; }, 120000))
        << "the update did not end; text: " << screen->getStatusText();

    ASSERT_EQ (screen->getState(), WizardState::upToDate) << screen->getStatusText();
    EXPECT_EQ (WizardDriver::button (*screen).getButtonText(), "CLOSE");
    EXPECT_EQ (VirtualHid::totalOpens(), 1u);
    EXPECT_EQ (VirtualHid::refusedOpens(), refused) << "the device was refused again after access was granted";

    ASSERT_TRUE (waitFor ([] { return VirtualHid::openHandles() == 0; }, 10000));
    EXPECT_TRUE (VirtualHid::stats().finishSeen);
    EXPECT_EQ (describeFlashDifference (VirtualHid::flash(), imageFlash()), "");
}

// A late report from a BootLoader outside `updating` changes nothing, and leaves no reason
// behind for the next retry screen.
TEST_F (DeviceAccessTest, NotOpenedOutsideAnUpdateChangesNothing)
{
    const DeviceOpenFailure denied { DeviceOpenFailure::Reason::accessDenied, EACCES, {} };

    for (const auto state : { WizardState::welcome, WizardState::bootloaderInstructions })
    {
        screen->setState (state);
        const auto textBefore = screen->getStatusText();

        screen->bootloaderNotOpened (denied);
        EXPECT_EQ (screen->getState(), state);
        EXPECT_EQ (screen->getStatusText(), textBefore);
    }

    deviceIs (false, noRefusal);
    attemptUntilItGivesUp();
    EXPECT_TRUE (screen->getStatusText().startsWith ("There is problem with connection:")) << screen->getStatusText();
}

// Another copy of the program holds the device: this one writes nothing to it, says so, and
// "RETRY" updates once the other copy has let go.
TEST_F (DeviceAccessTest, ADeviceAnotherCopyIsUpdatingIsLeftAloneUntilItIsFree)
{
    auto* list = hid_enumerate (0x04D8, 0xF045);
    ASSERT_NE (list, nullptr);
    const std::string path = list->path;
    hid_free_enumeration (list);

    DeviceOpenFailure failure;
    auto otherCopy = DeviceClaim::acquire (path, failure);
    ASSERT_NE (otherCopy, nullptr);

    ASSERT_TRUE (click (*screen));   // START
    ASSERT_TRUE (click (*screen));   // NEXT
    ASSERT_TRUE (pumpUntil ([&] { return screen->getState() != WizardState::updating; }, 20000))
        << "no retry screen; text: " << screen->getStatusText();
    ASSERT_EQ (screen->getState(), WizardState::retryInstructions);
    EXPECT_TRUE (screen->getStatusText().contains ("Another copy of this program")) << screen->getStatusText();

    // That copy may be on its stopped screen, keeping the device for a late reply: the user
    // is told how to end it rather than to wait for it.
    EXPECT_TRUE (screen->getStatusText().contains ("If its window shows \"RETRY\", close that window")) << screen->getStatusText();
    EXPECT_EQ (VirtualHid::totalOpens(), 0u) << "opened a device another copy is updating";
    EXPECT_EQ (VirtualHid::writeCalls(), 0u);
    expectTextFitsThePanel();

    otherCopy.reset();
    ASSERT_TRUE (click (*screen));   // RETRY
    ASSERT_TRUE (pumpUntil ([&] { return screen->getState() != WizardState::updating; }, 120000))
        << "the update did not end; text: " << screen->getStatusText();
    ASSERT_EQ (screen->getState(), WizardState::upToDate) << screen->getStatusText();
    EXPECT_EQ (describeFlashDifference (VirtualHid::flash(), imageFlash()), "");
}

// A device that opens but takes no writes (on Windows, hidapi falls back to a handle without
// access when the read-write open fails) could not be opened, to the user: its own retry
// text after the first write, not "no response" after every try.
TEST_F (DeviceAccessTest, ADeviceThatTakesNoWritesIsReportedAtItsFirstWrite)
{
    VirtualHid::setWritesFail (true);

    ASSERT_TRUE (click (*screen));   // START
    ASSERT_TRUE (click (*screen));   // NEXT
    ASSERT_TRUE (pumpUntil ([&] { return screen->getState() != WizardState::updating; }, 20000))
        << "no retry screen; text: " << screen->getStatusText();

    ASSERT_EQ (screen->getState(), WizardState::retryInstructions);
    EXPECT_TRUE (screen->getStatusText().contains ("could not be opened")) << screen->getStatusText();
    EXPECT_TRUE (screen->getStatusText().contains ("Writes refused (VBOOT_WRITES_FAIL)")) << "the library's words are lost:\n" << screen->getStatusText();
    EXPECT_EQ (VirtualHid::writeCalls(), 1u) << "written to again after the first write failed";
    expectTextFitsThePanel();
}
