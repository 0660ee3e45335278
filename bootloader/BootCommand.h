#pragma once

#include <cstdint>

/** Command codes of the bootloader; a reply starts with the code of the command it answers. */
enum class BootCommand : std::uint8_t
{
    checkDevice = 1,
    erase       = 2,
    program     = 3,
    finish      = 5
};

/** The byte a command's frame starts with, and its reply too. */
[[nodiscard]] constexpr std::uint8_t codeOf (BootCommand command) noexcept
{
    return static_cast<std::uint8_t> (command);
}

/** How often a command is written, and how long its reply is waited for after each write. */
struct RetrySchedule
{
    std::uint16_t tries = 0;
    std::uint16_t delayMs = 0;
};

/** The retry table: every caller takes a command's schedule from here. finish closes the
    update and is not waited for, so one write is all it gets. */
[[nodiscard]] constexpr RetrySchedule scheduleOf (BootCommand command) noexcept
{
    switch (command)
    {
        case BootCommand::checkDevice:  return { 30, 200 };
        case BootCommand::erase:        return { 3, 5000 };
        case BootCommand::program:      return { 3, 5000 };
        case BootCommand::finish:       return { 1, 10 };
    }

    return {};
}
