#include "WizardScreenTest.h"

#include "CorvellaLookAndFeel.h"

#include "BinaryData.h"

#include <vector>

//==============================================================================
TEST_F (WizardScreenTest, EachStateShowsItsTextButtonAndProgressBar)
{
    for (const auto& c : stateCases())
    {
        SCOPED_TRACE (c.name);
        screen = std::make_unique<MainContentComponent>();
        goTo (c.state);

        ASSERT_EQ (screen->getState(), c.state);
        EXPECT_EQ (screen->getStatusText(), c.text);
        EXPECT_EQ (button().isVisible(), c.buttonText != nullptr);

        if (c.buttonText != nullptr)
        {
            EXPECT_EQ (button().getButtonText(), c.buttonText);
        }

        EXPECT_EQ (progressBar().isVisible(), c.progressBarVisible);

        // The button never moves, whatever the state.
        EXPECT_EQ (button().getBounds(), juce::Rectangle<int> (225, 358, 150, 30));
    }
}

TEST_F (WizardScreenTest, ScreenTakesThePictureSizeAndLaysOutFromIt)
{
    EXPECT_EQ (screen->getBounds(), juce::Rectangle<int> (0, 0, 600, 400));
    EXPECT_EQ (progressBar().getBounds(), juce::Rectangle<int> (60, 280, 475, 25));
    // The panel's text, the button, the bar, and the question's two buttons.
    EXPECT_EQ (screen->getNumChildComponents(), 5);

    // The window never resizes it; if anything did, the layout would follow the size.
    screen->setSize (800, 600);
    EXPECT_EQ (button().getBounds(), juce::Rectangle<int> (325, 558, 150, 30));
    EXPECT_EQ (progressBar().getBounds(), juce::Rectangle<int> (60, 480, 675, 25));
}

//==============================================================================
TEST_F (WizardScreenTest, UpdatingStartsWithTheIndeterminateBarEveryTime)
{
    goTo (WizardState::updating);
    EXPECT_EQ (screen->getProgress(), -1.0);

    // A BootLoader reports part of the image, then gives up; "RETRY" starts over.
    screen->bootloaderProgressChanged (0.4);
    ASSERT_EQ (screen->getProgress(), 0.4);
    screen->bootloaderFailed();
    ASSERT_EQ (screen->getState(), WizardState::retryInstructions);
    EXPECT_FALSE (progressBar().isVisible());
    EXPECT_EQ (screen->getBootLoader(), nullptr) << "the retry screen still holds the device";

    click();
    EXPECT_EQ (screen->getState(), WizardState::updating);
    EXPECT_EQ (screen->getProgress(), -1.0);
    EXPECT_TRUE (progressBar().isVisible());
    EXPECT_FALSE (button().isVisible());
}

TEST_F (WizardScreenTest, BootLoaderReportsOutsideUpdatingChangeNothing)
{
    for (const auto state : { WizardState::welcome, WizardState::bootloaderInstructions,
                              WizardState::retryInstructions, WizardState::upToDate })
    {
        SCOPED_TRACE ((int) state);
        screen = std::make_unique<MainContentComponent>();
        goTo (state);
        const auto text = screen->getStatusText();
        const auto* bootLoader = screen->getBootLoader();

        screen->bootloaderFinished();
        screen->bootloaderFailed();
        screen->bootloaderStopped (UpdateSnapshot::StopCause::noResponse);
        screen->bootloaderResumed();

        EXPECT_EQ (screen->getState(), state);
        EXPECT_EQ (screen->getStatusText(), text);
        EXPECT_EQ (screen->getBootLoader(), bootLoader);
    }
}

// A stopped update keeps its BootLoader, so that a late reply can still move it on: back on
// the update screen without a new one. "RETRY" replaces it with a new update.
TEST_F (WizardScreenTest, AStoppedUpdateResumesOrIsRetried)
{
    goTo (WizardState::updateStopped);
    ASSERT_EQ (screen->getState(), WizardState::updateStopped);
    const auto* stopped = screen->getBootLoader();
    ASSERT_NE (stopped, nullptr);

    screen->bootloaderResumed();
    EXPECT_EQ (screen->getState(), WizardState::updating);
    EXPECT_EQ (screen->getBootLoader(), stopped) << "resuming must not start a new update";
    EXPECT_FALSE (button().isVisible());
    EXPECT_TRUE (progressBar().isVisible());

    screen->bootloaderStopped (UpdateSnapshot::StopCause::noResponse);
    ASSERT_EQ (screen->getState(), WizardState::updateStopped);
    click();   // RETRY
    EXPECT_EQ (screen->getState(), WizardState::updating);
    EXPECT_EQ (screen->getStatusText(), "Connecting...");
    EXPECT_EQ (screen->getProgress(), -1.0);
    EXPECT_FALSE (button().isVisible());
}

// The stopped screen says why the update stopped, whatever text the update showed last: no
// answer from the device, or the image's text when the next command could not be prepared
// from it; either way "RETRY" is the way on.
TEST_F (WizardScreenTest, TheStoppedScreenSaysWhyItStopped)
{
    using Cause = UpdateSnapshot::StopCause;

    struct Case
    {
        const char* lastText;
        Cause cause;
        const char* mustStartWith;
        const char* mustSay;
    };

    const Case cases[] = {
        { "There was no response from device", Cause::noResponse, "There was no response from device\n", "Check the USB cable" },
        { "Programming...", Cause::noResponse, "There was no response from device\n", "Check the USB cable" },
        { "Not a valid hex file.", Cause::badImage, "Not a valid hex file.\n", "The update has stopped." },
        { "Error in resetting the file pointer", Cause::rewindFailed, "Error in resetting the file pointer\n", "The update has stopped." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.lastText);
        screen = std::make_unique<MainContentComponent>();
        goTo (WizardState::updating);
        screen->bootloaderStatusChanged (c.lastText);
        screen->bootloaderStopped (c.cause);

        ASSERT_EQ (screen->getState(), WizardState::updateStopped);
        EXPECT_TRUE (screen->getStatusText().startsWith (c.mustStartWith)) << screen->getStatusText();
        EXPECT_TRUE (screen->getStatusText().contains (c.mustSay)) << screen->getStatusText();
        EXPECT_TRUE (screen->getStatusText().contains ("\"RETRY\"")) << screen->getStatusText();
        EXPECT_EQ (button().getButtonText(), "RETRY");
        EXPECT_TRUE (button().isVisible());
    }
}

TEST_F (WizardScreenTest, FinishedUpdateEndsOnUpToDate)
{
    goTo (WizardState::updating);
    ASSERT_NE (screen->getBootLoader(), nullptr);
    screen->bootloaderFinished();

    EXPECT_EQ (screen->getBootLoader(), nullptr);
    EXPECT_EQ (screen->getState(), WizardState::upToDate);
    EXPECT_EQ (button().getButtonText(), "CLOSE");
    EXPECT_FALSE (progressBar().isVisible());
}

TEST_F (WizardScreenTest, CloseAsksTheApplicationToQuitAndOtherClicksDoNot)
{
    QuitRecorder application;

    goTo (WizardState::upToDate);   // clicks "START" and "NEXT" on the way
    EXPECT_EQ (application.quitRequests, 0);

    button().triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    EXPECT_EQ (application.quitRequests, 1);
    EXPECT_EQ (screen->getState(), WizardState::upToDate);
}

TEST_F (WizardScreenTest, ScreenInstallsItsLookForEveryWindow)
{
    EXPECT_NE (dynamic_cast<CorvellaLookAndFeel*> (&juce::Desktop::getInstance().getDefaultLookAndFeel()), nullptr);

    // Alert windows, which the screen never makes itself, get the look's 22 pixel buttons.
    EXPECT_EQ (juce::LookAndFeel::getDefaultLookAndFeel().getAlertWindowButtonHeight(), 22);
}

TEST_F (WizardScreenTest, ClickWhileUpdatingDoesNothing)
{
    goTo (WizardState::updating);
    const auto* bootLoader = screen->getBootLoader();
    const auto text = screen->getStatusText();

    // The button is hidden; a click that reached it all the same is ignored.
    button().triggerClick();
    pump (20);

    EXPECT_EQ (screen->getState(), WizardState::updating);
    EXPECT_EQ (screen->getStatusText(), text);
    EXPECT_EQ (screen->getBootLoader(), bootLoader);   // no second update started
}

//==============================================================================
namespace
{
    ::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance = 2)
    {
        if (std::abs (actual.getRed() - expected.getRed()) <= tolerance
             && std::abs (actual.getGreen() - expected.getGreen()) <= tolerance
             && std::abs (actual.getBlue() - expected.getBlue()) <= tolerance
             && std::abs (actual.getAlpha() - expected.getAlpha()) <= tolerance)
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << actual.toString() << " is not " << expected.toString();
    }

    /** The picture seen through the panel's black at alpha 0x99. */
    juce::Colour underPanel (juce::Colour background)
    {
        return background.overlaidWith (juce::Colour (0x99000000));
    }
}

TEST_F (WizardScreenTest, WelcomeScreenRendersPanelTitleAndButton)
{
    const auto image = render();
    const auto background = juce::ImageCache::getFromMemory (BinaryData::background_png, BinaryData::background_pngSize);

    // The panel darkens the picture inside (50, 150, 500, 225) with rounded corners, and
    // nothing outside it.
    const juce::Point<int> inside[] = { { 52, 200 }, { 545, 200 }, { 300, 152 }, { 70, 372 } };
    const juce::Point<int> outside[] = { { 47, 200 }, { 553, 200 }, { 300, 147 }, { 100, 378 }, { 51, 151 } };

    for (auto p : inside)
        EXPECT_TRUE (near (image.getPixelAt (p.x, p.y), underPanel (background.getPixelAt (p.x, p.y))))
            << "inside at " << p.toString();

    for (auto p : outside)
        EXPECT_TRUE (near (image.getPixelAt (p.x, p.y), background.getPixelAt (p.x, p.y)))
            << "outside at " << p.toString();

    // The title line is white text above the panel, centred on the screen.
    juce::Rectangle<int> title;

    // Rows from 133 down: the logo's box may reach row 131.
    for (int y = 133; y < 150; ++y)
        for (int x = 50; x < 550; ++x)
            if (image.getPixelAt (x, y) == juce::Colours::white && background.getPixelAt (x, y) != juce::Colours::white)
                title = title.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : title.getUnion ({ x, y, 1, 1 });

    ASSERT_FALSE (title.isEmpty());
    EXPECT_NEAR (title.getCentreX(), 300, 3);
    EXPECT_GT (title.getWidth(), 300);

    // The logo, white, scaled to span the width less the margins and placed from row 20.
    juce::Rectangle<int> logo;

    for (int y = 0; y < 125; ++y)
        for (int x = 0; x < 600; ++x)
            if (image.getPixelAt (x, y) == juce::Colours::white && background.getPixelAt (x, y) != juce::Colours::white)
                logo = logo.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : logo.getUnion ({ x, y, 1, 1 });

    EXPECT_NEAR (logo.getX(), 50, 2);
    EXPECT_NEAR (logo.getRight(), 550, 2);
    EXPECT_NEAR (logo.getY(), 20, 2);

    // The button at rest, away from its label.
    EXPECT_EQ (image.getPixelAt (228, 361).getARGB(), 0xff333333u);
    EXPECT_EQ (image.getPixelAt (372, 385).getARGB(), 0xff333333u);
}

TEST_F (WizardScreenTest, BuildMarkingShowsOnEveryScreenOutsideEverythingElse)
{
    const juce::String marking ("STAND-IN FIRMWARE: FOR THE DEMO AND TESTS, NEVER FOR A REAL COMPRESSOR");
    const auto inMarking = [] (int x, int y) { return y < 18 || x < 4 || x >= 596 || y >= 396; };

    for (const auto& c : stateCases())
    {
        SCOPED_TRACE (c.name);
        screen = std::make_unique<MainContentComponent>();
        goTo (c.state);
        // The indeterminate bar moves between two pictures; it is set still here.
        screen->bootloaderProgressChanged (0.5);
        const auto plain = render();

        screen->setBuildMarking (marking);
        const auto marked = render();
        EXPECT_EQ (screen->getDescription(), marking) << "screen readers do not get the marking";

        int changedInside = 0;
        int changedOutside = 0;

        for (int y = 0; y < plain.getHeight(); ++y)
            for (int x = 0; x < plain.getWidth(); ++x)
                if (plain.getPixelAt (x, y) != marked.getPixelAt (x, y))
                    ++(inMarking (x, y) ? changedInside : changedOutside);

        EXPECT_EQ (changedOutside, 0) << "the marking reaches into the screen's own content";
        // The band and the frame cover 18 * 600 + 2 * 4 * 382 + 4 * 592 = 16224 pixels, nearly all changed.
        EXPECT_GT (changedInside, 14000);

        // Red, not a shade of the picture, where the band has no text.
        EXPECT_EQ (marked.getPixelAt (1, 1).getARGB(), 0xffd01010u);
        EXPECT_EQ (marked.getPixelAt (598, 200).getARGB(), 0xffd01010u);
    }
}
