#include "WizardScreenTest.h"
#include "StatusIds.h"

#include "CorvellaLookAndFeel.h"
#include "ScratchHistory.h"

#include "BinaryData.h"

#include <functional>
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
        screen->bootloaderStatusChanged (statusId (c.lastText));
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

//==============================================================================
// A request to quit (the window closed, the system ending the session) asks first only while
// the device is being erased or written.
namespace
{
    constexpr auto erasing = "Erasing...";
    constexpr auto programming = "Programming...";

    class StopQuestionTest : public WizardScreenTest
    {
    protected:
        /** The update screen with the device being written, as its BootLoader reports it. */
        void startWriting (const char* text = programming)
        {
            goTo (WizardState::updating);
            screen->bootloaderStatusChanged (statusId ("Checking device..."));
            screen->bootloaderStatusChanged (statusId (text));
        }

        juce::TextButton* buttonLabelled (const juce::String& label)
        {
            for (auto* child : screen->getChildren())
                if (auto* b = dynamic_cast<juce::TextButton*> (child); b != nullptr && b->getButtonText() == label)
                    return b;

            ADD_FAILURE() << "no button \"" << label << "\"";
            return nullptr;
        }

        juce::TextButton& keep()   { return *buttonLabelled ("KEEP UPDATING"); }
        juce::TextButton& stop()   { return *buttonLabelled ("STOP"); }

        void expectQuestion()
        {
            EXPECT_TRUE (screen->isQuestionShown());
            EXPECT_EQ (screen->getStatusText(), Texts::get (TextId::stopQuestion));
            EXPECT_TRUE (keep().isVisible());
            EXPECT_TRUE (stop().isVisible());
            EXPECT_FALSE (button().isVisible());
            EXPECT_TRUE (progressBar().isVisible()) << "the update's bar is hidden behind the question";
        }

        void expectNoQuestion()
        {
            EXPECT_FALSE (screen->isQuestionShown());
            EXPECT_NE (screen->getStatusText(), Texts::get (TextId::stopQuestion));
            EXPECT_FALSE (keep().isVisible());
            EXPECT_FALSE (stop().isVisible());
        }

        /** Clicks one of the question's buttons and lets the click's message arrive. */
        static void press (juce::TextButton& b)
        {
            b.triggerClick();
            pump (20);
        }
    };
}

TEST_F (StopQuestionTest, OnlyErasingAndWritingAskBeforeQuitting)
{
    struct Case
    {
        const char* name;
        WizardState state;
        const char* lastText;   // the update's last status text, if it got so far
        bool asks;
    };

    const Case cases[] = {
        { "welcome", WizardState::welcome, nullptr, false },
        { "instructions", WizardState::bootloaderInstructions, nullptr, false },
        { "connecting", WizardState::updating, nullptr, false },
        { "device connected", WizardState::updating, "Device connected", false },
        // Nothing on the device has changed yet: it still holds its firmware.
        { "checking", WizardState::updating, "Checking device...", false },
        { "erasing", WizardState::updating, erasing, true },
        { "programming", WizardState::updating, programming, true },
        { "retry", WizardState::retryInstructions, nullptr, false },
        { "stopped", WizardState::updateStopped, nullptr, false },
        { "up to date", WizardState::upToDate, nullptr, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The old screen goes first: it takes the look and feel away with it.
        screen.reset();
        screen = std::make_unique<MainContentComponent>();
        goTo (c.state);

        if (c.lastText != nullptr)
            screen->bootloaderStatusChanged (statusId (c.lastText));

        const auto textBefore = screen->getStatusText();
        EXPECT_EQ (screen->isWriting(), c.asks);
        EXPECT_EQ (screen->mayQuit(), ! c.asks);

        if (c.asks)
        {
            expectQuestion();
        }
        else
        {
            expectNoQuestion();
            EXPECT_EQ (screen->getStatusText(), textBefore);
        }
    }
}

// The update goes on behind the question: its texts and progress arrive meanwhile, and
// "KEEP UPDATING" shows the latest again. Asking again while it shows changes nothing.
TEST_F (StopQuestionTest, KeepGoesBackToTheUpdateAsItHasGoneOn)
{
    startWriting (erasing);
    const auto* bootLoader = screen->getBootLoader();
    ASSERT_FALSE (screen->mayQuit());
    ASSERT_FALSE (screen->mayQuit());

    screen->bootloaderStatusChanged (statusId (programming));
    screen->bootloaderProgressChanged (0.3);
    expectQuestion();
    EXPECT_EQ (screen->getProgress(), 0.3);

    press (keep());
    expectNoQuestion();
    EXPECT_EQ (screen->getState(), WizardState::updating);
    EXPECT_EQ (screen->getStatusText(), programming);
    EXPECT_EQ (screen->getBootLoader(), bootLoader) << "keeping the update started another";
    EXPECT_TRUE (progressBar().isVisible());
    EXPECT_TRUE (screen->isWriting());

    // Closing again asks again.
    EXPECT_FALSE (screen->mayQuit());
    expectQuestion();
}

// An update that ends while the question shows takes it away: the screen shows that end,
// and closing then quits at once.
TEST_F (StopQuestionTest, AnEndWhileTheQuestionShowsReplacesIt)
{
    struct Case
    {
        const char* name;
        std::function<void (MainContentComponent&)> end;
        WizardState endsOn;
        const char* buttonText;
    };

    const Case cases[] = {
        { "finished", [] (MainContentComponent& s) { s.bootloaderFinished(); }, WizardState::upToDate, "CLOSE" },
        { "stopped", [] (MainContentComponent& s) { s.bootloaderStopped (UpdateSnapshot::StopCause::noResponse); },
          WizardState::updateStopped, "RETRY" },
        { "failed", [] (MainContentComponent& s) { s.bootloaderFailed(); }, WizardState::retryInstructions, "RETRY" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The old screen goes first: it takes the look and feel away with it.
        screen.reset();
        screen = std::make_unique<MainContentComponent>();
        startWriting();
        ASSERT_FALSE (screen->mayQuit());

        c.end (*screen);

        EXPECT_EQ (screen->getState(), c.endsOn);
        expectNoQuestion();
        EXPECT_TRUE (button().isVisible());
        EXPECT_EQ (button().getButtonText(), c.buttonText);
        EXPECT_TRUE (screen->mayQuit());
        expectNoQuestion();
    }
}

// A stopped update that a late reply moves on writes the device again: closing asks again.
TEST_F (StopQuestionTest, AResumedUpdateAsksAgain)
{
    startWriting();
    screen->bootloaderStopped (UpdateSnapshot::StopCause::noResponse);
    ASSERT_TRUE (screen->mayQuit());

    screen->bootloaderResumed();
    EXPECT_FALSE (screen->mayQuit());
    expectQuestion();
}

// "STOP" ends the update in order: recorded as interrupted, its BootLoader gone, and the
// program asked to quit, which it now may. Windows hears each change of writing.
TEST_F (StopQuestionTest, StopRecordsAnInterruptedUpdateAndQuits)
{
    ScratchHistory history;
    QuitRecorder application;
    std::vector<bool> told;
    screen->onWritingChanged = [&] (bool writing) { told.push_back (writing); };

    startWriting (erasing);
    screen->bootloaderStatusChanged (statusId (programming));
    EXPECT_EQ (told, std::vector<bool> { true });

    ASSERT_FALSE (screen->mayQuit());
    EXPECT_EQ (application.quitRequests, 0) << "the question itself quit";

    press (stop());

    EXPECT_EQ (application.quitRequests, 1);
    EXPECT_EQ (screen->getBootLoader(), nullptr) << "the device is still held";
    EXPECT_FALSE (screen->isWriting());
    EXPECT_TRUE (screen->mayQuit());
    expectNoQuestion();
    EXPECT_TRUE (screen->getStatusText().contains ("needs to be updated again")) << screen->getStatusText();
    EXPECT_EQ (told, (std::vector<bool> { true, false }));

    EXPECT_EQ (history.results(), "interrupted");

    const auto records = history.records();
    ASSERT_EQ (records.size(), 1);
    EXPECT_EQ (records[0]["from"].toString(), "wizard");
}

TEST_F (StopQuestionTest, WritingIsToldAtItsStartAndItsEnd)
{
    std::vector<bool> told;
    screen->onWritingChanged = [&] (bool writing) { told.push_back (writing); };

    startWriting (erasing);
    screen->bootloaderStatusChanged (statusId (programming));
    ASSERT_FALSE (screen->mayQuit());
    press (keep());
    screen->bootloaderStopped (UpdateSnapshot::StopCause::noResponse);   // the device went silent
    screen->bootloaderResumed();                                          // and answered after all
    screen->bootloaderFinished();

    EXPECT_EQ (told, (std::vector<bool> { true, false, true, false }));
}

TEST_F (StopQuestionTest, TheQuestionsButtonsSitSideBySideUnderTheBar)
{
    startWriting();
    ASSERT_FALSE (screen->mayQuit());

    EXPECT_EQ (keep().getBounds(), juce::Rectangle<int> (115, 358, 200, 30));
    EXPECT_EQ (stop().getBounds(), juce::Rectangle<int> (335, 358, 150, 30));
    EXPECT_LT (screen->getChildren()[0]->getBottom(), progressBar().getY()) << "the question runs under the bar";
}

//==============================================================================
// The welcome screen tells of updates that began erasing and never ended.
namespace
{
    /** Whether the text, laid out as the panel lays it out, fits the panel: every line on a
        line of its own (none wrapped) and every glyph inside the panel. */
    ::testing::AssertionResult fitsThePanel (const juce::String& text, juce::Rectangle<int> panel)
    {
        juce::GlyphArrangement laidOut;
        laidOut.addFittedText (juce::Font (20.0f), text, (float) panel.getX(), (float) panel.getY(),
                               (float) panel.getWidth(), (float) panel.getHeight(), juce::Justification::centred, 10, 0.0f);

        juce::SortedSet<int> baselines;

        for (const auto& glyph : laidOut)
            if (! glyph.isWhitespace())
                baselines.add (juce::roundToInt (glyph.getBaselineY()));

        const auto lines = juce::StringArray::fromLines (text.trimEnd());
        auto nonEmpty = lines;
        nonEmpty.removeEmptyStrings();

        if (baselines.size() != nonEmpty.size())
        {
            juce::String found;

            for (int i = 0; i < laidOut.getNumGlyphs(); ++i)
                found << laidOut.getGlyph (i).getCharacter() << "@" << juce::roundToInt (laidOut.getGlyph (i).getBaselineY()) << " ";

            return ::testing::AssertionFailure() << nonEmpty.size() << " lines laid out on " << baselines.size() << ": " << found;
        }

        const auto box = laidOut.getBoundingBox (0, -1, true);

        if (! panel.toFloat().contains (box))
            return ::testing::AssertionFailure() << "laid out in " << box.toString() << ", outside " << panel.toString();

        return ::testing::AssertionSuccess();
    }

    const juce::String steps = lines ({ "1. Turn on Corvella Tarnline Compressor.",
                                        "2. Connect Corvella Tarnline Compressor",
                                        "to the computer with the USB cable.",
                                        "3. Be sure that you have only one Compressor",
                                        "connected to the computer.",
                                        "4. Click \"START\" button." });

    // Noon: the same day in every time zone the machine may be set to.
    constexpr auto noon = "2027-01-04T12:00:00.000Z";
    constexpr auto evening = "2027-01-03T19:30:00.000Z";
}

TEST_F (WizardScreenTest, TheWelcomeScreenTellsOfUnfinishedUpdates)
{
    const auto windowsPath = juce::String ("\\\\?\\hid#vid_04d8&pid_f045#7&2b3c4d5e&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}");

    struct Case
    {
        const char* name;
        UnfinishedUpdateNotices notices;
        std::vector<const char*> mustSay;
        const char* mustNotSay;
    };

    const Case cases[] = {
        { "one, with a serial number", { { noon, "/dev/hidraw3", "0001" } },
          { "An update did not finish; update it again:\nCompressor 0001, 4 Jan 2027 " }, "hidraw3" },
        { "one without a serial number", { { noon, "/dev/hidraw3", "" } },
          { "\nCompressor at /dev/hidraw3, 4 Jan 2027 " }, nullptr },
        { "two", { { noon, "/dev/hidraw3", "0001" }, { evening, "/dev/hidraw4", "0002" } },
          { "Updates did not finish; update them again:\n", "\nCompressor 0001, 4 Jan 2027 ",
            "\nCompressor 0002, 3 Jan 2027 " }, nullptr },
        { "three", { { noon, "/dev/hidraw3", "0001" }, { evening, "", "0002" }, { evening, "", "0003" } },
          { "\nCompressor 0001, 4 Jan 2027 ", "\nand 2 more Compressors\n" }, "0002" },
        { "a Windows path", { { noon, windowsPath, "" } }, { "\nCompressor at \\\\?\\hid...00030}, 4 Jan 2027 " }, nullptr },
        // What the device reported is outside input: one line, and not too long for it.
        { "a hostile serial number", { { "not a time", "", "AB\nCD\tEF0123456789012345678901234567" } },
          { "\nCompressor ABCDEF0...234567, not a time\n" }, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The old screen goes first: it takes the look and feel away with it.
        screen.reset();
        screen = std::make_unique<MainContentComponent>();
        screen->setUnfinishedUpdates (c.notices);
        const auto text = screen->getStatusText();

        for (auto* said : c.mustSay)
            EXPECT_TRUE (text.contains (said)) << "no \"" << said << "\" in:\n" << text;

        if (c.mustNotSay != nullptr)
        {
            EXPECT_FALSE (text.contains (c.mustNotSay)) << text;
        }

        EXPECT_TRUE (text.endsWith (steps)) << "the steps changed:\n" << text;
        EXPECT_TRUE (fitsThePanel (text, screen->getChildren()[0]->getBounds())) << text;
        EXPECT_EQ (button().getButtonText(), "START");

        // The notice belongs to the welcome screen alone.
        click();
        EXPECT_EQ (screen->getState(), WizardState::bootloaderInstructions);
        EXPECT_FALSE (screen->getStatusText().contains ("did not finish"));
    }
}

// Without a notice the welcome screen is the one of every start, pixel for pixel.
TEST_F (WizardScreenTest, NoUnfinishedUpdateLeavesTheWelcomeScreenAsItIs)
{
    const auto before = render();
    screen->setUnfinishedUpdates ({});
    EXPECT_EQ (screen->getStatusText(), stateCases().front().text);

    const auto after = render();
    int changed = 0;

    for (int y = 0; y < before.getHeight(); ++y)
        for (int x = 0; x < before.getWidth(); ++x)
            changed += before.getPixelAt (x, y) != after.getPixelAt (x, y) ? 1 : 0;

    EXPECT_EQ (changed, 0);
}

// The question, too, fits where it stands.
TEST_F (StopQuestionTest, TheQuestionFitsAboveTheBar)
{
    startWriting();
    ASSERT_FALSE (screen->mayQuit());
    EXPECT_TRUE (fitsThePanel (screen->getStatusText(), screen->getChildren()[0]->getBounds()));
}
