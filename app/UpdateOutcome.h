#pragma once

#include "BootLoader.h"

#include <juce_core/juce_core.h>

/** How one update ended, for the command line's exit status, its result lines and the
    history. The order is that of severity: several updates together end with the status
    of the worst. */
enum class UpdateOutcome
{
    updated,        ///< the wizard would show "up-to-date"
    noBootloader,   ///< no bootloader to open
    wrongDevice,    ///< it answered the device check as another device
    claimed,        ///< another copy of this program is updating it
    notOpened,      ///< there, but it could not be opened or written to
    stopped,        ///< it stopped answering, went away, or the closing command was not written
    interrupted,    ///< the user or the system stopped it (a signal, the window closed) after it began
    imageUnreadable ///< the image built into the program could not be read; nothing more was sent
};

namespace UpdateOutcomes
{
    /** The process's exit status for the outcome: 0 for updated, 3 to 9 for the others. */
    [[nodiscard]] int exitStatus (UpdateOutcome outcome) noexcept;

    /** Its name in the JSON lines and the history: "updated", "no-bootloader"... */
    [[nodiscard]] const char* name (UpdateOutcome outcome) noexcept;

    /** The outcome of an update whose BootLoader reported bootloaderFailed: a device that was
        opened answered as another one; otherwise there was none. */
    [[nodiscard]] UpdateOutcome ofFailure (const BootLoader::Figures& figures) noexcept;

    /** The outcome of bootloaderNotOpened. */
    [[nodiscard]] UpdateOutcome ofOpenFailure (const DeviceOpenFailure& failure) noexcept;

    /** The name of a command code the device answered, for "what it last did"; "none" for 0. */
    [[nodiscard]] const char* commandName (std::uint8_t code) noexcept;

    /** The exit status for bad usage. */
    constexpr int badUsage = 2;

    /** The exit status of a stand-in build asked to write a device without being told that
        it carries the stand-in image. */
    constexpr int standInRefused = 10;
}
