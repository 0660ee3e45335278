// The window's painting timer runs only while something asks to be repainted: every
// change is painted in the frames that follow it, a screen where nothing moves asks for no
// frame at all, and the bar's stripes keep asking while they show. The framework's own
// painting timer runs at one frame a second meanwhile, so a change it alone painted would
// be seen only after a second of frames. What is painted must also reach the display with
// no event from it, as on a screen at rest: it is read back over a connection of its own.

#include "WizardScreenTest.h"

#include "DisplayProbe.h"

#include "WindowRepaints.h"

namespace
{
    /** A window that counts how often it is painted, in a colour that each change swaps. */
    class PaintCounter final : public juce::Component
    {
    public:
        void paint (juce::Graphics& g) override
        {
            ++paints;
            g.fillAll (colour);
        }

        juce::Colour colour { juce::Colours::black };
        int paints = 0;
    };

    class WindowRepaintsTest : public WizardScreenTest
    {
    protected:
        /** Attaches the repaints to a window and puts it on the display. */
        static WindowRepaints& show (juce::Component& window)
        {
            auto& repaints = WindowRepaints::attachTo (window);
            window.setSize (200, 100);
            window.addToDesktop (0);
            window.setVisible (true);
            return repaints;
        }

        /** Runs the message loop for this many of the window's frames, or until it stops
            painting (at most 10 s). */
        static void pumpFrames (const WindowRepaints& repaints, int frames)
        {
            const auto until = repaints.getFramesPainted() + frames;

            for (int i = 0; i < 2000 && repaints.isPainting() && repaints.getFramesPainted() < until; ++i)
                pump (5);
        }

        /** Runs the message loop until the timer has stopped (at most 10 s). */
        static bool settle (const WindowRepaints& repaints)
        {
            for (int i = 0; i < 1000 && repaints.isPainting(); ++i)
                pump (10);

            return ! repaints.isPainting();
        }
    };
}

//==============================================================================
TEST_F (WindowRepaintsTest, EachChangeIsPaintedInTheFramesThatFollowItThenThePaintingStops)
{
    PaintCounter window;
    auto& repaints = show (window);
    ASSERT_TRUE (settle (repaints)) << "the window went on painting after it first showed";

    // One change after another: a frame the X server has not taken in yet must not hold up
    // the next one until the framework's own timer comes round.
    for (int change = 0; change < 5; ++change)
    {
        SCOPED_TRACE (change);
        const auto paintsBefore = window.paints;
        window.colour = change % 2 == 0 ? juce::Colours::white : juce::Colours::black;
        window.repaint();

        EXPECT_TRUE (repaints.isPainting());
        pumpFrames (repaints, 2);
        EXPECT_GT (window.paints, paintsBefore) << "a change was not painted in the two frames after it";
    }

    const auto framesAtLastChange = repaints.getFramesPainted();
    ASSERT_TRUE (settle (repaints)) << "the window went on painting after the last change";
    EXPECT_LE (repaints.getFramesPainted() - framesAtLastChange, WindowRepaints::lingerFrames);
}

// A small change makes a frame far smaller than the connection's buffer, which a screen at
// rest would otherwise hold back (a button going back from its hover look, say).
TEST_F (WindowRepaintsTest, ASmallChangeIsOnTheDisplayOnceItsFramesArePainted)
{
    PaintCounter window;
    auto& repaints = show (window);
    ASSERT_TRUE (settle (repaints)) << "the window went on painting after it first showed";

    for (const auto colour : { juce::Colours::white, juce::Colours::red, juce::Colours::black })
    {
        SCOPED_TRACE (colour.toDisplayString (false).toStdString());
        window.colour = colour;
        window.repaint (0, 0, 8, 8);
        ASSERT_TRUE (settle (repaints)) << "the window went on painting after the change";

        const auto shown = displayPixel (window, 4, 4);
        ASSERT_TRUE (shown.has_value()) << "the window's pixels could not be read from the display";
        EXPECT_EQ (*shown, colour.getARGB() & 0xffffffu)
            << "the display shows " << juce::String::toHexString ((int) *shown) << " where the frame painted "
            << colour.toDisplayString (false);
    }
}

TEST_F (WindowRepaintsTest, AScreenWhereNothingMovesAsksForNoFrame)
{
    for (const auto& c : stateCases())
    {
        if (c.state == WizardState::updating)
            continue;

        SCOPED_TRACE (c.name);
        screen = std::make_unique<MainContentComponent>();
        auto& repaints = show (*screen);
        goTo (c.state);
        ASSERT_EQ (screen->getState(), c.state);
        ASSERT_TRUE (settle (repaints)) << "the screen never stopped asking to be repainted";

        const auto framesBefore = repaints.getFramesPainted();

        for (int i = 0; i < 50; ++i)
            pump (10);

        EXPECT_EQ (repaints.getFramesPainted(), framesBefore) << "frames were painted while nothing changed";
        EXPECT_FALSE (repaints.isPainting());
    }
}

TEST_F (WindowRepaintsTest, TheBarsStripesKeepThePaintingGoing)
{
    auto& repaints = show (*screen);
    goTo (WizardState::updating);
    ASSERT_EQ (screen->getState(), WizardState::updating);
    ASSERT_LT (screen->getProgress(), 0.0) << "the bar shows no stripes";

    const auto framesBefore = repaints.getFramesPainted();
    pumpFrames (repaints, 3 * WindowRepaints::lingerFrames);

    // Still updating (with no device the BootLoader gives up only after 2 s of its ticks).
    ASSERT_EQ (screen->getState(), WizardState::updating);
    EXPECT_GE (repaints.getFramesPainted(), framesBefore + 3 * WindowRepaints::lingerFrames);
    EXPECT_TRUE (repaints.isPainting()) << "the stripes stopped asking to be repainted";
}
