#include "KeepAwake.h"

#include "Texts.h"

#include <windows.h>

#include <string>

// Only PowerRequestSystemRequired: it keeps the system from idling into sleep, which is what
// would cut an update off. The display may go dark and the screen lock as they always do:
// neither touches the USB link, and the command line, run over a remote session, has no
// display of its own to keep lit.
namespace
{
juce::String systemWords (DWORD error)
{
    wchar_t* text = nullptr;
    const auto length = FormatMessageW (FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*> (&text), 0, nullptr);
    auto words = length > 0 ? juce::String (text, length).trim().trimCharactersAtEnd (".") : juce::String();
    LocalFree (text);
    return Texts::get (TextId::systemErrorWithCode, { { "reason", words }, { "number", juce::String (static_cast<juce::uint32> (error)) } });
}
}

/** The power request: set while this exists, cleared and closed with it. */
struct KeepAwake::Hold
{
    explicit Hold (HANDLE powerRequest) noexcept : request (powerRequest) {}

    ~Hold()
    {
        PowerClearRequest (request, PowerRequestSystemRequired);
        CloseHandle (request);
    }

    Hold (const Hold&) = delete;
    Hold& operator= (const Hold&) = delete;

    const HANDLE request;
};

KeepAwake::KeepAwake (const juce::String& why)
{
    // The context names the string without const; a copy of our own, to be safe.
    std::wstring reason (why.toWideCharPointer());

    REASON_CONTEXT context {};
    context.Version = POWER_REQUEST_CONTEXT_VERSION;
    context.Flags = POWER_REQUEST_CONTEXT_SIMPLE_STRING;
    context.Reason.SimpleReasonString = reason.data();

    const auto request = PowerCreateRequest (&context);

    if (request == INVALID_HANDLE_VALUE || request == nullptr)
    {
        problem = Texts::get (TextId::keepAwakeNotHeld, { { "problem", Texts::get (TextId::keepAwakeCallFailed, { { "call", "PowerCreateRequest" },
                                                                                                           { "reason", systemWords (GetLastError()) } }) } });
        return;
    }

    if (! PowerSetRequest (request, PowerRequestSystemRequired))
    {
        problem = Texts::get (TextId::keepAwakeNotHeld, { { "problem", Texts::get (TextId::keepAwakeCallFailed, { { "call", "PowerSetRequest" },
                                                                                                           { "reason", systemWords (GetLastError()) } }) } });
        CloseHandle (request);
        return;
    }

    hold = std::make_unique<Hold> (request);
}

KeepAwake::~KeepAwake() = default;
