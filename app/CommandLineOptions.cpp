/*
 * Turns the arguments into one request with its options, or into a refusal with its reason, and
 * answers the requests that need no device. parse goes through the arguments once, filling in
 * options and collecting requests, and then checks which of them may stand together; the first
 * problem found ends it. Refusal texts are looked up while parsing, so languageOf makes a pass of
 * its own that has to come first. answer takes parse's result, prints the reply and gives the exit
 * status.
 */
#include "CommandLineOptions.h"

#include "Language.h"
#include "Texts.h"

#include <iostream>

#if JUCE_WINDOWS
 #include <windows.h>
 #include <cstdio>
#endif

namespace CommandLineOptions
{
namespace
{
    // Starts from a fresh Parsed, so a refusal carries none of the options read before it, json
    // and language included.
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
        // Only the first "=" separates, so "--device=a=b" gives "a=b". Past the last argument,
        // StringArray's [] gives an empty string, which parse refuses as a missing value.
        return argument.contains ("=") ? argument.fromFirstOccurrenceOf ("=", false, false) : arguments[++i];
    }

    bool isLanguageOption (const juce::String& argument)
    {
        return argument == "--language" || argument.startsWith ("--language=");
    }

    // "--language --help" names no language: the option after it is no code, and is read as
    // an option of its own.
    juce::String languageCodeOf (const juce::StringArray& arguments, int& i)
    {
        // i stays where it is, so that languageOf looks at the next argument in its own right;
        // parse refuses the empty code at once.
        if (arguments[i] == "--language" && arguments[i + 1].startsWith ("-"))
            return {};

        return valueOf (arguments, i);
    }
}

juce::String languageOf (const juce::StringArray& arguments)
{
    juce::String language;

    // The last --language wins, as it does in parse, so that both settle on the same code.
    for (int i = 0; i < arguments.size(); ++i)
        if (isLanguageOption (arguments[i]))
            language = languageCodeOf (arguments, i);

    return language;
}

Parsed parse (const juce::StringArray& arguments)
{
    if (arguments.isEmpty())
        return {};

    Parsed parsed;
    // Requests are collected rather than acted on as they come, so that a second one can be
    // refused wherever it stands. "-h" is stored as "--help", which leaves one spelling to compare
    // below.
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
            // An empty path stands for "not given yet", which is why an empty value has to be
            // refused below: it would hide a second --report.
            if (parsed.reportPath.isNotEmpty())
                return refused (Texts::get (TextId::cliReportTwice));

            parsed.reportPath = valueOf (arguments, i);

            if (parsed.reportPath.isEmpty())
                return refused (Texts::get (TextId::cliReportNeedsFile));
        }
        else if (argument == "--device" || argument.startsWith ("--device="))
        {
            if (parsed.devicePath.isNotEmpty())
                return refused (Texts::get (TextId::cliDeviceTwice));

            parsed.devicePath = valueOf (arguments, i);

            if (parsed.devicePath.isEmpty())
                return refused (Texts::get (TextId::cliDeviceNeedsPath));
        }
        else if (isLanguageOption (argument))
        {
            parsed.language = languageCodeOf (arguments, i);

            if (parsed.language.isEmpty())
                return refused (Texts::get (TextId::cliLanguageNeedsCode));
        }
        else
            return refused (Texts::get (TextId::cliUnknownOption, { { "option", argument } }));
    }

    // --device, --all and --station say which devices to update: on their own they ask for the
    // update.
    if (requests.isEmpty() && (parsed.all || parsed.station || parsed.devicePath.isNotEmpty()))
        requests.add ("--update");

    // The language alone is no request: the wizard speaks it.
    if (requests.isEmpty() && parsed.language.isNotEmpty() && ! parsed.json && ! parsed.allowStandIn
        && parsed.reportPath.isEmpty())
        return parsed;

    // One request at a time: "--version --help" is as much a mistake as an unknown option.
    if (requests.size() != 1)
        return refused (Texts::get (requests.isEmpty() ? TextId::cliJsonNeedsRequest : TextId::cliMoreThanOneOption));

    // Exactly one request is left from here on, either given by name or added above for --all,
    // --station or --device.
    const auto request = requests[0];
    const auto isUpdate = request == "--update";

    if (parsed.all && parsed.devicePath.isNotEmpty())
        return refused (Texts::get (TextId::cliDeviceExcludesAll));

    // Reached with "--list --all", for example: the named request kept --update from being added
    // above.
    if (! isUpdate && (parsed.all || parsed.devicePath.isNotEmpty()))
        return refused (Texts::get (TextId::cliDeviceOrAllNeedsUpdate));

    if (! isUpdate && parsed.allowStandIn)
        return refused (Texts::get (TextId::cliAllowStandInNeedsUpdate));

    if (parsed.station && (parsed.all || parsed.devicePath.isNotEmpty()))
        return refused (Texts::get (TextId::cliStationExcludesDevice));

    if (! isUpdate && parsed.station)
        return refused (Texts::get (TextId::cliStationNeedsUpdate));

    if (parsed.reportPath.isNotEmpty() && ! parsed.station)
        return refused (Texts::get (TextId::cliReportNeedsStation));

    // answer writes help and version as plain text only, so --json beside them is refused like a
    // second request.
    if (parsed.json && (request == "--help" || request == "--version"))
        return refused (Texts::get (TextId::cliMoreThanOneOption));

    // The last branch needs no comparison: requests holds only these five names, so what remains
    // is --update. A new request needs a branch here, or it would start an update.
    if (request == "--help")           parsed.request = Request::showHelp;
    else if (request == "--version")   parsed.request = Request::showVersion;
    else if (request == "--list")      parsed.request = Request::listDevices;
    else if (request == "--history")   parsed.request = Request::showHistory;
    else                               parsed.request = Request::update;

    return parsed;
}

juce::String usage (const juce::String& programName, bool opensWizard)
{
    return Texts::get (TextId::cliUsage,
                       { { "program", programName },
                         { "intro", Texts::get (opensWizard ? TextId::cliUsageIntroWizard : TextId::cliUsageIntroConsole) } });
}

int answer (const Parsed& parsed, const juce::String& programName, const juce::String& version,
            const FirmwareImage& image)
{
    switch (parsed.request)
    {
        case Request::showHelp:
            std::cout << usage (programName, parsed.opensWizard) << std::flush;
            return 0;

        case Request::showVersion:
            std::cout << programName << ' ' << version << '\n'
                      << Texts::get (TextId::cliVersionImageHash, { { "sha256", image.sha256 } }) << '\n'
                      << Texts::get (image.isStandIn ? TextId::cliVersionImageStandIn : TextId::cliVersionImageGiven) << '\n'
                      << Texts::get (TextId::cliVersionLanguages,
                                     { { "languages", Language::available().joinIntoString (" ") } })
                      << std::endl;
            return 0;

        case Request::refuse:
            // The problem and the usage both go to stderr, so a script reading stdout gets nothing
            // from a refused call.
            std::cerr << Texts::get (TextId::cliProblem, { { "program", programName }, { "problem", parsed.problem } }) << '\n'
                      << usage (programName, parsed.opensWizard) << std::flush;
            return 2;

        // These must be handled before this call: here they stop a debug build at the assertion
        // and otherwise return 2, as a refusal does.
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

    // Both streams are checked before AttachConsole, so that the answers tell what the caller had
    // set up.
    const auto outputOpen = isOpen (STD_OUTPUT_HANDLE);
    const auto errorOpen = isOpen (STD_ERROR_HANDLE);

    // Nothing is changed when both streams already lead somewhere, or when there is no parent
    // console to attach to.
    if ((outputOpen && errorOpen) || ! AttachConsole (ATTACH_PARENT_PROCESS))
        return;

    FILE* reopened = nullptr;

    // Each stream is reopened only if it was closed: with stdout redirected to a file and stderr
    // closed, the file keeps its output and only stderr goes to the console.
    if (! outputOpen)
        freopen_s (&reopened, "CONOUT$", "w", stdout);

    if (! errorOpen)
        freopen_s (&reopened, "CONOUT$", "w", stderr);

    // A write tried while the stream led nowhere leaves it in a failed state, in which it drops
    // all later output until cleared.
    std::cout.clear();
    std::cerr.clear();
}
#endif
}
