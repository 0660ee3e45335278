#include "BootLoader.h"
#include "CommandLineOptions.h"
#include "CommandLineUpdate.h"
#include "DisplayCheck.h"
#include "Language.h"
#include "Texts.h"
#include "MainContentComponent.h"
#include "UpdateHistory.h"
#include "SessionEndGuard.h"
#include "WindowRepaints.h"

#if JUCE_LINUX
 #include "AtspiBridge.h"
#endif

#include "BinaryData.h"
#include "FirmwareImageIdentity.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

class FirmwareUpdaterApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override       { return JUCE_APPLICATION_NAME_STRING; }
    const juce::String getApplicationVersion() override    { return JUCE_APPLICATION_VERSION_STRING; }
    bool moreThanOneInstanceAllowed() override             { return true; }

    // The entry point below has answered every option before the framework started.
    void initialise (const juce::String&) override
    {
        mainWindow = std::make_unique<MainWindow> (getApplicationName());
    }

    void shutdown() override
    {
        mainWindow.reset();

        // The window is gone at once; an update's thread that is still finishing a device
        // write closes the device before the program ends.
        [[maybe_unused]] const auto closed = BootLoader::waitForDevicesClosed (10000);
    }

    // The window's close button and the system's request to end the session both come here:
    // while the device is being erased or written, the screen asks first (and the framework
    // tells the system that the program declines to end).
    void systemRequestedQuit() override
    {
        if (mainWindow == nullptr || mainWindow->mayQuit())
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
           #if JUCE_LINUX
            // Before the native window that stays (the title bar's), which takes the
            // framework's painting rate as it is made.
            WindowRepaints::attachTo (*this);
           #endif

            setUsingNativeTitleBar (true);

            // The window hands the keyboard focus on to the screen, whose button takes it.
            setWantsKeyboardFocus (false);

            auto content = std::make_unique<MainContentComponent>();

            if (FirmwareImageIdentity::isStandIn)
                content->setBuildMarking (Texts::get (TextId::standInMarking));

            // An update that began to erase and never ended left its compressor to be updated
            // again: the welcome screen says so until that device has been updated.
            UnfinishedUpdateNotices notices;

            for (const auto& unfinished : UpdateHistory().findUnfinished())
                notices.push_back ({ unfinished.time, unfinished.devicePath, unfinished.serialNumber });

            content->setUnfinishedUpdates (std::move (notices));

            screen = content.get();
            setContentOwned (content.release(), true);

           #if JUCE_LINUX
            // Windows takes the icon from the executable's resources; here the window must
            // hand it to the native title bar itself (decoded straight, as the screen's picture).
            if (auto* peer = getPeer())
                peer->setIcon (juce::ImageFileFormat::loadFrom (BinaryData::appIcon_png, BinaryData::appIcon_pngSize));
           #endif

            centreWithSize (getWidth(), getHeight());
            setVisible (true);

            sessionEndGuard = std::make_unique<SessionEndGuard> (*this, [this] { sessionEnding(); });
            screen->onWritingChanged = [this] (bool writing) { sessionEndGuard->setHeld (writing); };

           #if JUCE_LINUX
            accessibilityBridge = AtspiBridge::start (*this);
           #endif
        }

        // The screen resets the desktop's look and feel as it goes, which every window on the
        // desktop hears. Heard from the base class's destructor, where this window's style
        // is no longer its own, it would make a new native window with drop shadows just to
        // close them again (under Wine without a window manager, 2 s for each). So the screen
        // goes first, while the window is still itself.
        ~MainWindow() override
        {
           #if JUCE_LINUX
            accessibilityBridge.reset();
           #endif
            screen->onWritingChanged = nullptr;
            sessionEndGuard.reset();
            clearContentComponent();
        }

        void closeButtonPressed() override
        {
            juce::JUCEApplication::getInstance()->systemRequestedQuit();
        }

        [[nodiscard]] bool mayQuit()    { return screen->mayQuit(); }

    private:
        // The session ends although the update was still writing: the update is ended in
        // order and recorded before the system may end the process, once this returns.
        // Otherwise the program agreed to end and is quitting already.
        void sessionEnding()
        {
            if (! screen->isWriting())
                return;

            screen->stopUpdate();
            [[maybe_unused]] const auto closed = BootLoader::waitForDevicesClosed (sessionEndWaitMs);
            juce::JUCEApplication::quit();
        }

        // Windows gives a program about five seconds after the end of the session is told.
        static constexpr int sessionEndWaitMs = 3000;

        MainContentComponent* screen = nullptr;   // the content, owned by the window
        std::unique_ptr<SessionEndGuard> sessionEndGuard;
       #if JUCE_LINUX
        std::unique_ptr<AtspiBridge> accessibilityBridge;
       #endif

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

private:
    std::unique_ptr<MainWindow> mainWindow;
};

// The framework's usual entry (START_JUCE_APPLICATION) would start its GUI at once. This one
// first answers the command line's requests (on Windows an update needs the hidden window of
// the framework's message loop), and makes sure there is a display to open for the wizard.
namespace
{
    // The framework owns and deletes the application object it gets from this factory.
    juce::JUCEApplicationBase* createApplication()
    {
        return new FirmwareUpdaterApplication();
    }

    constexpr auto programName = JUCE_APPLICATION_NAME_STRING;
    constexpr auto programVersion = JUCE_APPLICATION_VERSION_STRING;
}

#if JUCE_WINDOWS
extern "C" int __stdcall WinMain (struct HINSTANCE__*, struct HINSTANCE__*, char*, int)
{
    const auto arguments = juce::JUCEApplicationBase::getCommandLineParameterArray();
    Language::select (CommandLineOptions::languageOf (arguments));
    const auto options = CommandLineOptions::parse (arguments);

    if (options.request != CommandLineOptions::Request::startWizard)
    {
        CommandLineOptions::useParentConsole();

        if (options.request == CommandLineOptions::Request::update)
        {
            if (const auto problem = DisplayCheck::findMessageLoopProblem(); problem.isNotEmpty())
            {
                std::cerr << Texts::get (TextId::cliCannotUpdate, { { "program", programName }, { "problem", problem } }) << std::endl;
                return 1;
            }
        }

        return CommandLineUpdate::answer (options, programName, programVersion);
    }

    if (const auto problem = DisplayCheck::findProblem(); problem.isNotEmpty())
    {
        CommandLineOptions::useParentConsole();
        std::cerr << Texts::get (TextId::cliProblem, { { "program", programName }, { "problem", problem } }) << std::endl;
        return 1;
    }

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main();
}
#else
int main (int argc, char* argv[])
{
    const juce::StringArray arguments (argv + 1, argc - 1);
    Language::select (CommandLineOptions::languageOf (arguments));
    const auto options = CommandLineOptions::parse (arguments);

    if (options.request != CommandLineOptions::Request::startWizard)
        return CommandLineUpdate::answer (options, programName, programVersion);

    if (const auto problem = DisplayCheck::findProblem(); problem.isNotEmpty())
    {
        std::cerr << Texts::get (TextId::cliProblem, { { "program", programName }, { "problem", problem } }) << std::endl;
        return 1;
    }

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
#endif
