#include "CommandLineOptions.h"

#include <iostream>

#if JUCE_WINDOWS
 #include <windows.h>
 #include <cstdio>
#endif

namespace CommandLineOptions
{
namespace
{
    Parsed refused (const juce::String& problem)
    {
        Parsed parsed;
        parsed.request = Request::refuse;
        parsed.problem = problem;
        return parsed;
    }

    // The value of the option at i, given as "--name VALUE" (i moves past it) or "--name=VALUE";
    // empty when there is none.
    juce::String valueOf (const juce::StringArray& arguments, int& i)
    {
        const auto& argument = arguments[i];
        return argument.contains ("=") ? argument.fromFirstOccurrenceOf ("=", false, false) : arguments[++i];
    }
}

Parsed parse (const juce::StringArray& arguments)
{
    if (arguments.isEmpty())
        return {};

    Parsed parsed;
    juce::StringArray requests;

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (argument == "--help" || argument == "-h")
            requests.add ("--help");
        else if (argument == "--version" || argument == "--update" || argument == "--list" || argument == "--history")
            requests.add (argument);
        else if (argument == "--all")
            parsed.all = true;
        else if (argument == "--json")
            parsed.json = true;
        else if (argument == "--allow-stand-in")
            parsed.allowStandIn = true;
        else if (argument == "--station")
            parsed.station = true;
        else if (argument == "--report" || argument.startsWith ("--report="))
        {
            if (parsed.reportPath.isNotEmpty())
                return refused ("--report given twice");

            parsed.reportPath = valueOf (arguments, i);

            if (parsed.reportPath.isEmpty())
                return refused ("--report needs the path of the file to write");
        }
        else if (argument == "--device" || argument.startsWith ("--device="))
        {
            if (parsed.devicePath.isNotEmpty())
                return refused ("--device given twice");

            parsed.devicePath = valueOf (arguments, i);

            if (parsed.devicePath.isEmpty())
                return refused ("--device needs the path of a bootloader (see --list)");
        }
        else
            return refused ("unknown option '" + argument + "'");
    }

    // --device, --all and --station say which devices to update: on their own they ask for the
    // update.
    if (requests.isEmpty() && (parsed.all || parsed.station || parsed.devicePath.isNotEmpty()))
        requests.add ("--update");

    // One request at a time: "--version --help" is as much a mistake as an unknown option.
    if (requests.size() != 1)
        return refused (requests.isEmpty() ? "--json needs --update, --list or --history" : "more than one option");

    const auto request = requests[0];
    const auto isUpdate = request == "--update";

    if (parsed.all && parsed.devicePath.isNotEmpty())
        return refused ("--device and --all exclude each other");

    if (! isUpdate && (parsed.all || parsed.devicePath.isNotEmpty()))
        return refused ("--device and --all go with --update");

    if (! isUpdate && parsed.allowStandIn)
        return refused ("--allow-stand-in goes with --update");

    if (parsed.station && (parsed.all || parsed.devicePath.isNotEmpty()))
        return refused ("--station updates each bootloader as it appears: it goes with neither --device nor --all");

    if (! isUpdate && parsed.station)
        return refused ("--station goes with --update");

    if (parsed.reportPath.isNotEmpty() && ! parsed.station)
        return refused ("--report goes with --station");

    if (parsed.json && (request == "--help" || request == "--version"))
        return refused ("more than one option");

    if (request == "--help")           parsed.request = Request::showHelp;
    else if (request == "--version")   parsed.request = Request::showVersion;
    else if (request == "--list")      parsed.request = Request::listDevices;
    else if (request == "--history")   parsed.request = Request::showHistory;
    else                               parsed.request = Request::update;

    return parsed;
}

juce::String usage (const juce::String& programName)
{
    return "Usage: " + programName + " [--help | --version]\n"
           "       " + programName + " --update [--device PATH | --all] [--json] [--allow-stand-in]\n"
           "       " + programName + " --station [--report FILE] [--json] [--allow-stand-in]\n"
           "       " + programName + " --list [--json]\n"
           "       " + programName + " --history [--json]\n"
           "\n"
           "Writes new firmware into the Corvella Tarnline Compressor over USB. Without options\n"
           "it opens the update wizard, which needs a graphical desktop. The options below work\n"
           "in a terminal, without a desktop.\n"
           "\n"
           "  -h, --help      show this help and exit\n"
           "  --version       show the program's name and version, and which firmware image\n"
           "                  it carries, and exit\n"
           "  --update        update the first bootloader found, as the wizard does\n"
           "  --device PATH   update the bootloader at PATH (as --list shows it)\n"
           "  --all           update every attached bootloader at the same time\n"
           "  --station       keep running and update each bootloader once as it is plugged\n"
           "                  in, several at once, until Ctrl-C; then a summary\n"
           "  --report FILE   with --station: keep the session's summary and units in FILE\n"
           "  --list          list the attached bootloaders: path, serial number, product\n"
           "  --history       show the record of past updates on this computer\n"
           "  --json          print one JSON object per line instead of text\n"
           "  --allow-stand-in  let a build that carries the image for the demo and tests\n"
           "                  (see --version) write it; never to a real Compressor\n"
           "\n"
           "Exit status:\n"
           "  0  updated: the Compressor is up-to-date\n"
           "  1  the program could not run (no desktop for the wizard, history unreadable)\n"
           "  2  bad usage\n"
           "  3  no bootloader found\n"
           "  4  not the expected device\n"
           "  5  another copy of this program is updating it\n"
           "  6  it could not be opened (for example no access)\n"
           "  7  no response: the update stopped\n"
           "  8  interrupted (Ctrl-C, a signal, the terminal closed): update it again\n"
           "  9  the firmware image in this program could not be read: install it again\n"
           "  10 this build carries the stand-in image and --allow-stand-in was not given\n"
           "With --all, the status of the worst outcome.\n";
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
        case Request::update:
        case Request::listDevices:
        case Request::showHistory:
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
