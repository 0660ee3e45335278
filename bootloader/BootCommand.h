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
