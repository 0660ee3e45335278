// The Windows console program beside the window program: the same command line on the same
// code. A program built for the GUI subsystem gets no console of its own, and cmd and
// PowerShell neither wait for it nor hand its exit status on, so the terminal's update runs
// from this one.

#include "CommandLineOptions.h"
#include "CommandLineUpdate.h"
#include "FirmwareImageIdentity.h"

int main (int argc, char* argv[])
{
    constexpr auto programName = CORVELLA_CONSOLE_NAME_STRING;
    constexpr auto programVersion = CORVELLA_CONSOLE_VERSION_STRING;
    auto options = CommandLineOptions::parse (juce::StringArray (argv + 1, argc - 1));

    switch (options.request)
    {
        case CommandLineOptions::Request::update:
        case CommandLineOptions::Request::listDevices:
        case CommandLineOptions::Request::showHistory:
            return CommandLineUpdate::runInProgram (options);

        // The wizard is the window program's.
        case CommandLineOptions::Request::startWizard:
            options.request = CommandLineOptions::Request::refuse;
            options.problem = "no option given; the update wizard is CV_FU_TCompressor.exe";
            break;

        case CommandLineOptions::Request::showVersion:
        case CommandLineOptions::Request::showHelp:
        case CommandLineOptions::Request::refuse:
            break;
    }

    return CommandLineOptions::answer (options, programName, programVersion,
                                       { FirmwareImageIdentity::sha256, FirmwareImageIdentity::isStandIn });
}
