#pragma once

#include <cstddef>
#include <string>
#include <string_view>

/** Text that a device wrote (its serial number and product string, as the HID layer hands
    them over) made safe to show, print, log and put into JSON: valid UTF-8 with nothing in it
    that a terminal, a log reader or a parser would act on. Cleaned once, where the text enters
    the program, so that every later use can take it as it is.

    The HID layer gives such text as wchar_t: UTF-16 on Windows (the string descriptor's code
    units as the device sent them, unpaired surrogates included), UTF-32 on Linux. Both are
    decoded here on any platform, so either can be tested anywhere.

    What is replaced, each by U+FFFD (the replacement character):
    - C0 controls (U+0000-U+001F), DEL (U+007F) and C1 controls (U+0080-U+009F): an escape
      sequence would act on the user's terminal, a newline or CR would forge a line of output,
      and JSON takes none of them raw;
    - the line and paragraph separators (U+2028, U+2029), which some readers take as a line
      break, and the bidirectional embeddings, overrides and isolates (U+202A-U+202E,
      U+2066-U+2069), which make the rest of a line read in another order than it is written;
    - an unpaired surrogate and a value above U+10FFFF, which have no UTF-8 form.
    U+FFFD rather than a space, so that what the device really sent stays apart from what it
    did not: "A\nB" does not show as the serial "A B" of another device, and the mark shows
    that something was there.

    The text is cut after maxCodePoints code points (or as many as asked for).
*/
namespace DeviceText
{
    /** A USB string descriptor is at most 255 bytes: 2 of header, then at most 126 UTF-16
        code units. Anything longer did not come from a real descriptor, and is cut here so
        that a hostile device cannot fill a screen, a line or a log. */
    constexpr std::size_t maxCodePoints = 126;

    /** A text from the HID layer, ended by a zero; nullptr gives an empty string. Decoded as
        UTF-16 where wchar_t has 16 bits, else as UTF-32. */
    [[nodiscard]] std::string clean (const wchar_t* text, std::size_t maxLength = maxCodePoints);

    /** UTF-16 code units, surrogate pairs joined; all of them (a zero is a control). */
    [[nodiscard]] std::string clean (std::u16string_view units, std::size_t maxLength = maxCodePoints);

    /** UTF-32 code units; all of them (a zero is a control). */
    [[nodiscard]] std::string clean (std::u32string_view units, std::size_t maxLength = maxCodePoints);
}
