#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

// This reader is the oracle that says whether an update left the image in flash, so it is
// written apart on purpose: it shares no code with the program's record reader
// (bootloader/HexRecord) nor with the Intel HEX writer of the tools and tests
// (tools/intelhex), and a fault in either cannot hide itself here.

/** The device's flash as a sparse map from 32-bit address to byte: only written bytes exist. */
using FlashMap = std::map<std::uint32_t, std::uint8_t>;

/** Builds the flash content that an Intel HEX text describes: data records (type 00) at
    their 32-bit address, with the upper 16 bits from extended linear address records (04).
    Lines may end in LF, CR or CR LF; blank lines are skipped.
    Returns false, with the line number and reason in error, for a malformed line (no colon,
    odd digit count, non-hex digit, byte count not matching, bad checksum, unknown record
    type, or a byte given twice with different values). flash is replaced either way. */
[[nodiscard]] bool flashFromIntelHex (const char* text, std::size_t size, FlashMap& flash,
                                      std::string& error);

/** Describes how two flash contents differ: the first address where they disagree and the
    byte counts. Returns an empty string when they are equal. */
[[nodiscard]] std::string describeFlashDifference (const FlashMap& actual, const FlashMap& expected);
