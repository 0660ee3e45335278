#pragma once

#include <cstdint>

/** Command codes of the bootloader; a reply starts with the code of the command it answers. */
enum BootCommand : std::uint8_t
{
    checkDevice = 1,
    erase       = 2,
    program     = 3,
    finish      = 5
};
