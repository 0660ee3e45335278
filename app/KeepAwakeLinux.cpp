#include "KeepAwake.h"

#include "Texts.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

/** The inhibitor lock: logind holds it as long as this descriptor stays open anywhere. */
struct KeepAwake::Hold
{
    explicit Hold (int lockDescriptor) noexcept : descriptor (lockDescriptor) {}
    ~Hold() { ::close (descriptor); }

    Hold (const Hold&) = delete;
    Hold& operator= (const Hold&) = delete;

    const int descriptor;
};

namespace
{
// A system bus or logind that does not answer delays an update by no more than this: the
// whole of it, connecting, authenticating and the call, runs against one deadline.
constexpr std::uint64_t answerWithinMicroseconds = 1000000;

constexpr const char* whatIsHeld = "sleep:idle:shutdown:handle-lid-switch";
constexpr const char* whoHoldsIt = "CV_FU_TCompressor";

// Closed without flushing: sd_bus_flush waits for a bus that has not finished its handshake,
// and the reply, the only thing wanted, has arrived or will not.
struct BusCloser     { void operator() (sd_bus* bus) const noexcept         { sd_bus_close_unref (bus); } };
struct MessageUnref  { void operator() (sd_bus_message* message) const noexcept { sd_bus_message_unref (message); } };
struct SlotUnref     { void operator() (sd_bus_slot* slot) const noexcept   { sd_bus_slot_unref (slot); } };

juce::String systemWords (int negativeErrorNumber)
{
    char buffer[256] {};
    return juce::String (juce::CharPointer_UTF8 (strerror_r (-negativeErrorNumber, buffer, sizeof (buffer))));
}

std::uint64_t nowMicroseconds() noexcept
{
    timespec now {};
    clock_gettime (CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t> (now.tv_sec) * 1000000u + static_cast<std::uint64_t> (now.tv_nsec) / 1000u;
}

/** What logind answered: a descriptor of our own, or its words for why not. */
struct InhibitAnswer
{
    bool arrived = false;
    int descriptor = -1;
    juce::String problem;
};

int takeAnswer (sd_bus_message* reply, void* userData, sd_bus_error*)
{
    auto& answer = *static_cast<InhibitAnswer*> (userData);
    answer.arrived = true;

    if (const auto* error = sd_bus_message_get_error (reply))
    {
        answer.problem = juce::String (juce::CharPointer_UTF8 (error->message != nullptr ? error->message : error->name));
        return 0;
    }

    int lent = -1;

    if (const auto result = sd_bus_message_read (reply, "h", &lent); result < 0)
    {
        answer.problem = Texts::get (TextId::keepAwakeUnexpectedAnswer, { { "reason", systemWords (result) } });
        return 0;
    }

    // The message owns the descriptor it carries; ours is a copy that no child process inherits.
    answer.descriptor = fcntl (lent, F_DUPFD_CLOEXEC, 3);

    if (answer.descriptor < 0)
        answer.problem = systemWords (-errno);

    return 0;
}

/** Asks logind for the lock: a descriptor, or why there is none. */
InhibitAnswer inhibit (const juce::String& why)
{
    const auto deadline = nowMicroseconds() + answerWithinMicroseconds;
    InhibitAnswer answer;

    // Honours DBUS_SYSTEM_BUS_ADDRESS. It only starts connecting: the handshake goes on below,
    // under the deadline.
    sd_bus* openedBus = nullptr;

    if (const auto result = sd_bus_open_system (&openedBus); result < 0)
    {
        answer.problem = Texts::get (TextId::keepAwakeNoBus, { { "reason", systemWords (result) } });
        return answer;
    }

    const std::unique_ptr<sd_bus, BusCloser> bus (openedBus);

    sd_bus_message* createdCall = nullptr;
    auto result = sd_bus_message_new_method_call (bus.get(), &createdCall, "org.freedesktop.login1",
                                                  "/org/freedesktop/login1",
                                                  "org.freedesktop.login1.Manager", "Inhibit");
    const std::unique_ptr<sd_bus_message, MessageUnref> call (createdCall);

    if (result >= 0)
        result = sd_bus_message_append (call.get(), "ssss", whatIsHeld, whoHoldsIt, why.toRawUTF8(), "block");

    sd_bus_slot* createdSlot = nullptr;

    if (result >= 0)
        result = sd_bus_call_async (bus.get(), &createdSlot, call.get(), takeAnswer, &answer, answerWithinMicroseconds);

    const std::unique_ptr<sd_bus_slot, SlotUnref> slot (createdSlot);

    while (result >= 0 && ! answer.arrived)
    {
        const auto now = nowMicroseconds();

        if (now >= deadline)
        {
            answer.problem = Texts::get (TextId::keepAwakeBusSilent);
            return answer;
        }

        // Work first, as long as there is any; then wait, no longer than the deadline.
        result = sd_bus_process (bus.get(), nullptr);

        if (result == 0)
            result = sd_bus_wait (bus.get(), deadline - now);
    }

    if (result < 0 && ! answer.arrived)
        answer.problem = Texts::get (TextId::keepAwakeBusFailed, { { "reason", systemWords (result) } });

    return answer;
}
}

KeepAwake::KeepAwake (const juce::String& why)
{
    const auto answer = inhibit (why);

    if (answer.descriptor >= 0)
        hold = std::make_unique<Hold> (answer.descriptor);
    else
        problem = Texts::get (TextId::keepAwakeNotHeld, { { "problem", answer.problem } });
}

KeepAwake::~KeepAwake() = default;
