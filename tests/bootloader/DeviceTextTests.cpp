#include "DeviceText.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

namespace
{
    const std::string mark = "\xEF\xBF\xBD";   // U+FFFD in UTF-8

    /** The bytes of a UTF-8 text as hex, so that a failure shows what came out. */
    std::string hexOf (const std::string& text)
    {
        std::ostringstream out;
        for (auto c : text)
            out << std::hex << std::setw (2) << std::setfill ('0') << (static_cast<unsigned> (c) & 0xff) << ' ';
        return out.str();
    }

    /** A second, independent judge of the output: valid UTF-8 (juce's reader), and not one
        byte of a C0 control or DEL, nor the two-byte form of a C1 control. */
    void expectSafe (const std::string& text)
    {
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (text.c_str(), static_cast<int> (text.size())))
            << "not valid UTF-8: " << hexOf (text);

        for (std::size_t i = 0; i < text.size(); ++i)
        {
            const auto byte = static_cast<unsigned char> (text[i]);
            EXPECT_FALSE (byte < 0x20 || byte == 0x7f) << "control byte at " << i << ": " << hexOf (text);
            EXPECT_FALSE (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char> (text[i + 1]) < 0xa0)
                << "C1 control at " << i << ": " << hexOf (text);
        }
    }

    std::u16string utf16Of (const std::u32string& codePoints)
    {
        std::u16string units;

        for (auto c : codePoints)
        {
            if (c > 0xffff)
            {
                units += static_cast<char16_t> (0xd800 + ((c - 0x10000) >> 10));
                units += static_cast<char16_t> (0xdc00 + ((c - 0x10000) & 0x3ff));
            }
            else
            {
                units += static_cast<char16_t> (c);
            }
        }

        return units;
    }

    //==============================================================================
    /** Text as a device could write it, in well-formed code points: each case is given to the
        UTF-16 and the UTF-32 decoder alike, and to the wchar_t one of this platform. */
    struct TextCase
    {
        const char* name;
        std::u32string deviceText;
        std::string shown;
    };

    class CleanedText : public testing::TestWithParam<TextCase> {};

    TEST_P (CleanedText, IsTheSameFromEveryWidth)
    {
        const auto& c = GetParam();

        const auto fromUtf32 = DeviceText::clean (std::u32string_view (c.deviceText));
        const auto fromUtf16 = DeviceText::clean (std::u16string_view (utf16Of (c.deviceText)));
        const auto utf16 = utf16Of (c.deviceText);
        const auto wide = sizeof (wchar_t) == 2 ? std::wstring (utf16.begin(), utf16.end())
                                                : std::wstring (c.deviceText.begin(), c.deviceText.end());
        const auto fromWide = DeviceText::clean (wide.c_str());

        EXPECT_EQ (fromUtf32, c.shown) << "UTF-32 gave " << hexOf (fromUtf32) << ", expected " << hexOf (c.shown);
        EXPECT_EQ (fromUtf16, c.shown) << "UTF-16 gave " << hexOf (fromUtf16) << ", expected " << hexOf (c.shown);

        // Through a zero-ended wchar_t text the zero itself ends it.
        if (c.deviceText.find (U'\0') == std::u32string::npos)
        {
            EXPECT_EQ (fromWide, c.shown) << "wchar_t gave " << hexOf (fromWide);
        }

        expectSafe (fromUtf32);
    }

    INSTANTIATE_TEST_SUITE_P (DeviceText, CleanedText, testing::Values (
        TextCase { "plainSerial", U"CV-0001", "CV-0001" },
        TextCase { "empty", U"", "" },
        TextCase { "clearScreenAndTitle", U"\x1b[2J\x1b]0;owned\x07", mark + "[2J" + mark + "]0;owned" + mark },
        TextCase { "newlineForgesALine", U"0001\n/dev/hidraw9\t9999", "0001" + mark + "/dev/hidraw9" + mark + "9999" },
        TextCase { "carriageReturn", U"0001\rFAKE", "0001" + mark + "FAKE" },
        TextCase { "bell", U"A\aB", "A" + mark + "B" },
        TextCase { "nulInTheMiddle", std::u32string (U"A\0B", 3), "A" + mark + "B" },
        TextCase { "quotesAndBackslashStay", U"\"a\\\"b'", "\"a\\\"b'" },
        TextCase { "delete", U"A\x7f" U"B", "A" + mark + "B" },
        TextCase { "c1NextLineAndCsi", U"A\x85" U"B\x9b" U"C", "A" + mark + "B" + mark + "C" },
        TextCase { "c1Edges", U"\x80\x9f\xa0", mark + mark + "\xC2\xA0" },
        TextCase { "lineAndParagraphSeparators", U"A\x2028" U"B\x2029", "A" + mark + "B" + mark },
        TextCase { "rightToLeftOverride", U"abc\x202e" U"fed\x2066" U"x\x2069", "abc" + mark + "fed" + mark + "x" + mark },
        TextCase { "accentedAndCjk", U"Compr\xe9ssor \x5727", "Compr\xC3\xA9ssor \xE5\x9C\xA7" },
        TextCase { "emojiIsOneCodePoint", U"A\x1f600" U"B", "A\xF0\x9F\x98\x80" "B" },
        TextCase { "highestCodePoint", U"\x10ffff", "\xF4\x8F\xBF\xBF" }),
        [] (const auto& testCase) { return std::string (testCase.param.name); });

    //==============================================================================
    /** Code units that are not well-formed text, for the decoder of their own width. */
    struct UnitsCase
    {
        const char* name;
        std::u16string units;
        std::string shown;
    };

    class CleanedUtf16 : public testing::TestWithParam<UnitsCase> {};

    TEST_P (CleanedUtf16, ReplacesWhatHasNoCodePoint)
    {
        const auto& c = GetParam();
        const auto shown = DeviceText::clean (std::u16string_view (c.units));

        EXPECT_EQ (shown, c.shown) << "gave " << hexOf (shown) << ", expected " << hexOf (c.shown);
        expectSafe (shown);
    }

    INSTANTIATE_TEST_SUITE_P (DeviceText, CleanedUtf16, testing::Values (
        UnitsCase { "highSurrogateAlone", u"A\xd800" u"B", "A" + mark + "B" },
        UnitsCase { "highSurrogateAtTheEnd", u"AB\xdbff", "AB" + mark },
        UnitsCase { "lowSurrogateAlone", u"A\xdc00" u"B", "A" + mark + "B" },
        UnitsCase { "pairInTheWrongOrder", u"\xde00\xd83d", mark + mark },
        UnitsCase { "twoHighsThenALow", u"\xd83d\xd83d\xde00", mark + "\xF0\x9F\x98\x80" },
        UnitsCase { "pair", u"\xd83d\xde00", "\xF0\x9F\x98\x80" }),
        [] (const auto& testCase) { return std::string (testCase.param.name); });

    TEST (CleanedUtf32, ReplacesSurrogatesAndValuesAboveTheLastCodePoint)
    {
        // As a 32-bit wchar_t carries them on Linux: a surrogate is never half of a pair there.
        const std::u32string units { U'A', 0xd800, 0xdc00, 0x110000, 0xffffffff, U'B' };
        const auto shown = DeviceText::clean (std::u32string_view (units));

        EXPECT_EQ (shown, "A" + mark + mark + mark + mark + "B") << hexOf (shown);
        expectSafe (shown);
    }

    TEST (CleanedWideText, TakesTheHidLayersWcharAsItIs)
    {
        EXPECT_EQ (DeviceText::clean (static_cast<const wchar_t*> (nullptr)), "");
        EXPECT_EQ (DeviceText::clean (L""), "");

        // An unpaired surrogate as the HID layer hands it over on this platform (on Linux a
        // 32-bit unit, on Windows a UTF-16 one), ended by its zero.
        const wchar_t text[] { L'S', static_cast<wchar_t> (0xd800), L'\x1b', L'N', 0, L'X' };
        const auto shown = DeviceText::clean (text);
        EXPECT_EQ (shown, "S" + mark + mark + "N") << hexOf (shown);
    }

    //==============================================================================
    TEST (CleanedLength, IsCutAtADescriptorsLengthInCodePoints)
    {
        const auto count = [] (const std::string& text)
        {
            return static_cast<std::size_t> (juce::CharPointer_UTF8 (text.c_str()).length());
        };

        const auto longAscii = DeviceText::clean (std::u32string_view (std::u32string (4000, U'7')));
        EXPECT_EQ (longAscii, std::string (DeviceText::maxCodePoints, '7'));

        // A cut never splits a pair or a character's bytes.
        const auto longEmoji = DeviceText::clean (std::u16string_view (utf16Of (std::u32string (4000, 0x1f600))));
        EXPECT_EQ (count (longEmoji), DeviceText::maxCodePoints);
        EXPECT_EQ (longEmoji.size(), 4 * DeviceText::maxCodePoints);
        expectSafe (longEmoji);

        const auto pairLast = utf16Of (std::u32string (DeviceText::maxCodePoints - 1, U'a') + U"\x1f600" U"zzz");
        EXPECT_EQ (DeviceText::clean (std::u16string_view (pairLast)),
                   std::string (DeviceText::maxCodePoints - 1, 'a') + "\xF0\x9F\x98\x80");

        // Each replaced control counts as the one code point it stands for.
        const auto controls = DeviceText::clean (std::u32string_view (std::u32string (4000, U'\n')));
        EXPECT_EQ (count (controls), DeviceText::maxCodePoints);
        expectSafe (controls);

        // The length asked for, where a caller wants more.
        EXPECT_EQ (DeviceText::clean (std::u32string_view (std::u32string (4000, U'7')), 1000), std::string (1000, '7'));
    }
}
