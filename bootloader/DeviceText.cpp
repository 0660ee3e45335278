/*
 * Turns wide text into UTF-8 one code point at a time. The three clean overloads differ only in
 * where the length comes from and whether the units are read as UTF-16. cleanUnits joins surrogate
 * pairs, then appendUtf8 swaps a refused value for U+FFFD before encoding it, so what is returned
 * is well-formed UTF-8.
 */
#include "DeviceText.h"

#include <cstdint>
#include <cwchar>
#include <type_traits>

namespace
{
    constexpr char32_t replacement = 0xFFFD;

    bool isHighSurrogate (std::uint32_t unit) noexcept   { return unit >= 0xD800 && unit <= 0xDBFF; }
    bool isLowSurrogate (std::uint32_t unit) noexcept    { return unit >= 0xDC00 && unit <= 0xDFFF; }

    // Judges decoded code points, not raw units: a joined pair arrives as 0x10000 or more and
    // passes, while a surrogate still seen here was never joined.
    bool mustBeReplaced (std::uint32_t c) noexcept
    {
        return c < 0x20 || (c >= 0x7F && c <= 0x9F)
            || c == 0x2028 || c == 0x2029
            || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)
            || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF;
    }

    void appendUtf8 (std::string& out, std::uint32_t c)
    {
        // Must come before the length is chosen: 0xD800 would otherwise go out as three bytes that
        // are not valid UTF-8.
        if (mustBeReplaced (c))
            c = replacement;

        if (c < 0x80)
        {
            out += static_cast<char> (c);
        }
        else if (c < 0x800)
        {
            out += static_cast<char> (0xC0 | (c >> 6));
            out += static_cast<char> (0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            out += static_cast<char> (0xE0 | (c >> 12));
            out += static_cast<char> (0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char> (0x80 | (c & 0x3F));
        }
        else
        {
            out += static_cast<char> (0xF0 | (c >> 18));
            out += static_cast<char> (0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char> (0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char> (0x80 | (c & 0x3F));
        }
    }

    template <typename Unit>
    std::uint32_t valueOf (Unit unit) noexcept
    {
        // wchar_t is signed on Linux: a unit with its top bit set is a large value, not a
        // negative one.
        return static_cast<std::uint32_t> (static_cast<std::make_unsigned_t<Unit>> (unit));
    }

    /** Decodes count units, as UTF-16 when utf16 is set (a surrogate pair is one code point,
        a surrogate on its own stays one and is replaced), else as UTF-32. */
    template <typename Unit>
    std::string cleanUnits (const Unit* units, std::size_t count, bool utf16, std::size_t maxLength)
    {
        std::string out;
        std::size_t codePoints = 0;

        // The limit counts code points, so a pair uses up two units but only one of maxLength, and
        // the cut never splits a pair or a UTF-8 sequence.
        for (std::size_t i = 0; i < count && codePoints < maxLength; ++i, ++codePoints)
        {
            auto c = valueOf (units[i]);

            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The bound on i + 1 keeps
            // the look-ahead inside the text.
            if (utf16 && isHighSurrogate (c) && i + 1 < count && isLowSurrogate (valueOf (units[i + 1])))
                c = 0x10000 + ((c - 0xD800) << 10) + (valueOf (units[++i]) - 0xDC00);

            appendUtf8 (out, c);
        }

        return out;
    }
}

std::string DeviceText::clean (const wchar_t* text, std::size_t maxLength)
{
    // wcslen must not be given a null pointer.
    if (text == nullptr)
        return {};

    return cleanUnits (text, std::wcslen (text), sizeof (wchar_t) == 2, maxLength);
}

std::string DeviceText::clean (std::u16string_view units, std::size_t maxLength)
{
    return cleanUnits (units.data(), units.size(), true, maxLength);
}

std::string DeviceText::clean (std::u32string_view units, std::size_t maxLength)
{
    return cleanUnits (units.data(), units.size(), false, maxLength);
}
