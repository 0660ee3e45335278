// The Windows console program beside the window program: the same command line on the same
// code. A program built for the GUI subsystem gets no console of its own, and cmd and
// PowerShell neither wait for it nor hand its exit status on, so the terminal's update runs
// from this one.

#include "CommandLineOptions.h"
#include "CommandLineUpdate.h"
#include "DisplayCheck.h"
#include "Language.h"
#include "Texts.h"

#include <iostream>

int main (int argc, char* argv[])
{
    constexpr auto programName = CORVELLA_CONSOLE_NAME_STRING;
    constexpr auto programVersion = CORVELLA_CONSOLE_VERSION_STRING;
    const juce::StringArray arguments (argv + 1, argc - 1);
    Language::select (CommandLineOptions::languageOf (arguments));
    auto options = CommandLineOptions::parse (arguments);
    options.opensWizard = false;

    // The wizard is the window program's.
    if (options.request == CommandLineOptions::Request::startWizard)
    {
        options.request = CommandLineOptions::Request::refuse;
        options.problem = Texts::get (TextId::cliConsoleNeedsOption);
    }

    // An update runs the framework's message loop, which cannot work without its window.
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
