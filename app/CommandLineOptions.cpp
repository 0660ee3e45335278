#include "CommandLineOptions.h"

#include <iostream>

#if JUCE_WINDOWS
 #include <windows.h>
 #include <cstdio>
#endif

namespace CommandLineOptions
{
Parsed parse (const juce::StringArray& arguments)
{
    if (arguments.isEmpty())
        return {};

    const auto isHelp = [] (const juce::String& argument) { return argument == "--help" || argument == "-h"; };
    const auto isVersion = [] (const juce::String& argument) { return argument == "--version"; };

    for (const auto& argument : arguments)
        if (! isHelp (argument) && ! isVersion (argument))
            return { Request::refuse, "unknown option '" + argument + "'" };

    // One request at a time: "--version --help" is as much a mistake as an unknown option.
    if (arguments.size() > 1)
        return { Request::refuse, "more than one option" };

    return { isHelp (arguments[0]) ? Request::showHelp : Request::showVersion, {} };
}

juce::String usage (const juce::String& programName)
{
    return "Usage: " + programName + " [--help | --version]\n"
           "\n"
           "Writes new firmware into the Corvella Tarnline Compressor over USB. Without options\n"
           "it opens the update wizard, which needs a graphical desktop.\n"
           "\n"
           "  -h, --help   show this help and exit\n"
           "  --version    show the program's name and version, and which firmware image it\n"
           "               carries, and exit\n";
}

int answer (const Parsed& parsed, const juce::String& programName, const juce::String& version,
            const FirmwareImage& image)
{
    switch (parsed.request)
    {
        case Request::showHelp:
            std::cout << usage (programName) << std::flush;
            return 0;

        case Request::showVersion:
            std::cout << programName << ' ' << version << '\n'
                      << "Firmware image SHA-256: " << image.sha256 << '\n'
                      << "Firmware image: "
                      << (image.isStandIn ? "STAND-IN (made-up data for the demo and tests; never write it to a real compressor)"
                                          : "given at build time (not the stand-in)")
                      << std::endl;
            return 0;

        case Request::refuse:
            std::cerr << programName << ": " << parsed.problem << '\n'
                      << usage (programName) << std::flush;
            return 2;

        case Request::startWizard:
            break;
    }

    jassertfalse;
    return 2;
}

#if JUCE_WINDOWS
void useParentConsole()
{
    const auto isOpen = [] (DWORD which)
    {
        const auto handle = GetStdHandle (which);
        return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetFileType (handle) != FILE_TYPE_UNKNOWN;
    };

    const auto outputOpen = isOpen (STD_OUTPUT_HANDLE);
    const auto errorOpen = isOpen (STD_ERROR_HANDLE);

    if ((outputOpen && errorOpen) || ! AttachConsole (ATTACH_PARENT_PROCESS))
        return;

    FILE* reopened = nullptr;

    if (! outputOpen)
        freopen_s (&reopened, "CONOUT$", "w", stdout);

    if (! errorOpen)
        freopen_s (&reopened, "CONOUT$", "w", stderr);

    std::cout.clear();
    std::cerr.clear();
}
#endif
}
