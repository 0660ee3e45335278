#pragma once

#include <string>

/** The seed the committed resources/firmware.hex was made with. */
inline constexpr unsigned long long standInFirmwareSeed = 0x5eedc0de7a411e00ull;

/** Builds the stand-in firmware image: Intel HEX text with lower-case digits and CR LF after
    every line, laid out like the device's real image (four boot-flash words first, then
    program-flash sections 0x1D009180..0x1D025CCF with gaps, each section after its own
    extended linear address record, the end-of-file record last). The same seed always gives
    the same text; the data bytes are noise, it is not a program the device could run.
*/
[[nodiscard]] std::string makeStandInFirmware (unsigned long long seed = standInFirmwareSeed);
