#pragma once

#include <juce_core/juce_core.h>

/** The program's command line: "--help" and "--version" are answered without a window and
    without touching a device; "--update", "--list" and "--history" work without a window
    (CommandLineUpdate); no argument starts the wizard. Anything else is refused, so that a
    mistyped option never passes for a start of the update. */
namespace CommandLineOptions
{
    enum class Request
    {
        startWizard,
        showVersion,
        showHelp,
        update,        ///< one device (devicePath, or the first found) or every one (all)
        listDevices,
        showHistory,
        refuse
    };

    struct Parsed
    {
        Request request = Request::startWizard;
        juce::String problem;       // what was wrong, when request is refuse
        juce::String devicePath;    // --device PATH; empty for the first bootloader found
        bool all = false;           // --all
        bool json = false;          // --json
        bool allowStandIn = false;  // --allow-stand-in: a stand-in build may write its image
        bool station = false;       // --station: each bootloader as it appears, until stopped
        juce::String reportPath;    // --report FILE, with --station
        juce::String language;      // --language CODE, with any request or none
        bool opensWizard = true;    // false in the console program, which has no wizard: its help says so
    };

    /** The firmware image built into the program, for --version. */
    struct FirmwareImage
    {
        juce::String sha256;
        bool isStandIn = false;
    };

    /** The CODE of --language CODE among the arguments, empty without one: read before
        anything else, so that the language is chosen (Language::select) before any text is
        made, the refusals of parse included. */
    [[nodiscard]] juce::String languageOf (const juce::StringArray& arguments);

    /** Reads the arguments that follow the program's name. */
    [[nodiscard]] Parsed parse (const juce::StringArray& arguments);

    /** The short usage text, ending in a line break; its opening says what the program does
        without options, which differs where it has no wizard. */
    [[nodiscard]] juce::String usage (const juce::String& programName, bool opensWizard);

    /** Answers --help, --version or a refused argument on stdout (help, version) or stderr
        (refused) and returns the process's exit status: 0, or 2 for a refused argument. The
        version's first line is the name and version alone; the image's lines follow. */
    [[nodiscard]] int answer (const Parsed& parsed, const juce::String& programName, const juce::String& version,
                              const FirmwareImage& image);

   #if JUCE_WINDOWS
    /** A program built for the Windows GUI subsystem has no console: its output goes where the
        caller redirected it, otherwise to the console of the shell that started it, if any. */
    void useParentConsole();
   #endif
}
