#pragma once

#include "FlashImage.h"

#include <string>

/** Writes a flash map as Intel HEX text: runs of up to 16 consecutive bytes as data
    records, an extended linear address record wherever the upper 16 address bits change,
    and the end-of-file record. An empty map gives the end-of-file record alone. The text
    reads back into the same map with flashFromIntelHex. */
[[nodiscard]] std::string flashToIntelHex (const FlashMap& flash);
