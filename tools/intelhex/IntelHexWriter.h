#pragma once

#include <cstdint>
#include <string>
#include <vector>

/** Writes Intel HEX records, for the tools and tests that make images or lines of their own:
    the stand-in firmware, the soak's generated images, the kernel HID device's flash dump and
    the tests' hand-made lines. Plain C++ without the framework, so every tool can link it.
    Only writing is shared: what reads an image to check the program (the virtual bootloader's
    reader, the program's own) stays independent of this. */
namespace IntelHexWriter
{
    using Bytes = std::vector<std::uint8_t>;

    enum class Digits { upperCase, lowerCase };

    /** The bytes followed by the checksum that makes all of them add up to 0 modulo 256. The
        bytes are taken as they are, so a test can give a count that does not match its data. */
    [[nodiscard]] Bytes withChecksum (Bytes bytes);

    /** A whole record as bytes: the count, the address high byte first, the type, the data and
        the checksum. data holds at most 255 bytes, the most a count can say. */
    [[nodiscard]] Bytes record (std::uint8_t type, std::uint16_t address, const Bytes& data);

    /** The text of a line: ':' and two hex digits per byte, without a line end. */
    [[nodiscard]] std::string line (const Bytes& bytes, Digits digits = Digits::upperCase);

    /** The text of a whole record: line (record (type, address, data), digits). */
    [[nodiscard]] std::string recordLine (std::uint8_t type, std::uint16_t address, const Bytes& data,
                                          Digits digits = Digits::upperCase);
}
