#include "MainContentComponent.h"

#include "BinaryData.h"

#include <juce_gui_basics/juce_gui_basics.h>

class FirmwareUpdaterApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override       { return JUCE_APPLICATION_NAME_STRING; }
    const juce::String getApplicationVersion() override    { return JUCE_APPLICATION_VERSION_STRING; }
    bool moreThanOneInstanceAllowed() override             { return true; }

    // The command line is accepted and ignored.
    void initialise (const juce::String&) override
    {
        mainWindow = std::make_unique<MainWindow> (getApplicationName());
    }

    void shutdown() override
    {
        mainWindow.reset();
    }

    void systemRequestedQuit() override
    {
        quit();
    }

    // Every copy is independent, with its own window; a running one is not told of another.
    void anotherInstanceStarted (const juce::String&) override
    {
    }

    /** The program's only window; its content is the wizard screen, whose size it takes. */
    class MainWindow final : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& name)
            : DocumentWindow (name, juce::Colours::lightgrey, juce::DocumentWindow::allButtons, true)
        {
            setUsingNativeTitleBar (true);

            setContentOwned (new MainContentComponent(), true);

           #if JUCE_LINUX
            // Windows takes the icon from the executable's resources; here the window must
            // hand it to the native title bar itself.
            if (auto* peer = getPeer())
                peer->setIcon (juce::ImageCache::getFromMemory (BinaryData::appIcon_png, BinaryData::appIcon_pngSize));
           #endif

            centreWithSize (getWidth(), getHeight());
            setVisible (true);
        }

        void closeButtonPressed() override
        {
            juce::JUCEApplication::getInstance()->systemRequestedQuit();
        }

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    std::unique_ptr<MainWindow> mainWindow;
};

START_JUCE_APPLICATION (FirmwareUpdaterApplication)
