/*
 * Checks how AtspiText splits a string into characters, words and lines, with offsets counted in
 * characters. A table of cases asks around() for the span at one offset, and the span found goes
 * on to slice(), so the numbers and the characters they select are both compared. The walking test
 * feeds the end of each span back in as the next offset until the text is used up. The remaining
 * tests pin down how slice() treats ends outside the text and which unit each protocol number maps
 * to.
 */
#include "AtspiText.h"

#include <gtest/gtest.h>

#include <ostream>

namespace
{
    using AtspiText::Unit;

    // Serves failure messages and also the comparisons of the last test. The switch has no
    // default, so a compiler with switch warnings on can point out a unit added without a name.
    const char* nameOf (Unit unit)
    {
        switch (unit)
        {
            case Unit::character: return "character";
            case Unit::word:      return "word";
            case Unit::line:      return "line";
        }

        return "?";
    }

    // A juce::String built straight from a char pointer expects plain ASCII, so texts such as "é"
    // have to be decoded here first.
    juce::String fromUtf8 (const char* text)   { return juce::String::fromUTF8 (text); }

    struct SpanCase
    {
        const char* text;   // UTF-8
        // May lie outside the text: -3 counts as 0, and 99 in "Erasing..." as its length 10, where
        // the span is empty.
        int offset;
        Unit unit;
        // The end is exclusive, and a word keeps the space or newline after it: "Click " is 0 to
        // 6, so offset 5 still belongs to it and 6 starts "START ".
        int start, end;
        const char* expected;   // the characters of the span, UTF-8

        // GoogleTest finds this operator when it prints a parameter; without it a failing case
        // would show as raw bytes.
        friend std::ostream& operator<< (std::ostream& os, const SpanCase& c)
        {
            return os << nameOf (c.unit) << " at " << c.offset << " of \"" << c.text << "\"";
        }
    };

    class AroundTest : public ::testing::TestWithParam<SpanCase> {};

    // "é" and the Japanese characters are one character each but two or three bytes: offsets
    // that counted bytes would land inside them.
    const SpanCase spanCases[] = {
        { "", 0, Unit::character, 0, 0, "" },
        { "", 0, Unit::word, 0, 0, "" },
        { "", 0, Unit::line, 0, 0, "" },

        { "Erasing...", 0, Unit::character, 0, 1, "E" },
        { "Erasing...", 9, Unit::character, 9, 10, "." },
        { "Erasing...", 10, Unit::character, 10, 10, "" },
        { "Erasing...", 99, Unit::word, 10, 10, "" },
        { "Erasing...", -3, Unit::character, 0, 1, "E" },
        { "Erasing...", 4, Unit::line, 0, 10, "Erasing..." },

        { "Click START to begin", 0, Unit::word, 0, 6, "Click " },
        { "Click START to begin", 5, Unit::word, 0, 6, "Click " },
        { "Click START to begin", 6, Unit::word, 6, 12, "START " },
        { "Click START to begin", 19, Unit::word, 15, 20, "begin" },

        { "one\ntwo\nthree", 0, Unit::line, 0, 4, "one\n" },
        { "one\ntwo\nthree", 3, Unit::line, 0, 4, "one\n" },
        { "one\ntwo\nthree", 4, Unit::line, 4, 8, "two\n" },
        { "one\ntwo\nthree", 10, Unit::line, 8, 13, "three" },
        { "one\ntwo\nthree", 3, Unit::word, 0, 4, "one\n" },
        { "one\n\nthree", 4, Unit::line, 4, 5, "\n" },

        { "last\n", 2, Unit::line, 0, 5, "last\n" },
        { "last\n", 4, Unit::character, 4, 5, "\n" },
        { "last\n", 5, Unit::line, 5, 5, "" },

        { "Mise à jour réussie", 5, Unit::character, 5, 6, "à" },
        { "Mise à jour réussie", 13, Unit::word, 12, 19, "réussie" },
        { "Mise à jour réussie", 7, Unit::word, 7, 12, "jour " },
        { "更新が完了しました\n閉じる", 2, Unit::character, 2, 3, "が" },
        { "更新が完了しました\n閉じる", 3, Unit::line, 0, 10, "更新が完了しました\n" },
        { "更新が完了しました\n閉じる", 11, Unit::line, 10, 13, "閉じる" },
        { "更新が完了しました\n閉じる", 11, Unit::word, 10, 13, "閉じる" },
    };

    TEST_P (AroundTest, GivesTheUnitHoldingTheOffset)
    {
        const auto& c = GetParam();
        const auto text = fromUtf8 (c.text);
        const auto span = AtspiText::around (text, c.offset, c.unit);

        EXPECT_EQ (span.start, c.start);
        EXPECT_EQ (span.end, c.end);
        EXPECT_EQ (AtspiText::slice (text, span.start, span.end), fromUtf8 (c.expected));
    }

    INSTANTIATE_TEST_SUITE_P (AtspiText, AroundTest, ::testing::ValuesIn (spanCases));

    // Walking a text unit by unit, as a screen reader does, covers each character once.
    TEST (AtspiText, UnitsFollowingEachOtherCoverTheWholeText)
    {
        // The second text puts an empty line between two others and ends without a newline. By
        // line it splits into 0 to 4, 4 to 5 and 5 to 9.
        for (const auto* raw : { "Your Compressor is up-to-date!\nAll you need is to close.\n", "é é\n\n更新 が" })
        {
            const auto text = fromUtf8 (raw);

            for (const auto unit : { Unit::character, Unit::word, Unit::line })
            {
                juce::String joined;
                int offset = 0;

                while (offset < text.length())
                {
                    const auto span = AtspiText::around (text, offset, unit);
                    // A start before the offset would repeat characters, and one after it would
                    // skip some.
                    ASSERT_EQ (span.start, offset) << nameOf (unit) << " in \"" << raw << "\"";
                    // This must end the test, not just record a failure: an empty span would leave
                    // the offset where it is and the loop would never finish.
                    ASSERT_GT (span.end, span.start) << nameOf (unit) << " at " << offset << " in \"" << raw << "\"";
                    joined += AtspiText::slice (text, span.start, span.end);
                    offset = span.end;
                }

                EXPECT_EQ (joined, text) << nameOf (unit);
            }
        }
    }

    TEST (AtspiText, SliceClampsItsEnds)
    {
        const auto text = fromUtf8 ("café");

        struct Case { int start, end; const char* expected; };

        // An end of -1 means the end of the text, so 4 to -1 is empty in a text of four
        // characters. An end before the start also gives nothing.
        for (const auto& c : { Case { 0, -1, "café" }, Case { 2, 99, "fé" }, Case { -5, 2, "ca" },
                               Case { 3, 2, "" }, Case { 4, -1, "" }, Case { 3, 4, "é" } })
            EXPECT_EQ (AtspiText::slice (text, c.start, c.end), fromUtf8 (c.expected)) << c.start << ".." << c.end;
    }

    TEST (AtspiText, BoundariesAndGranularitiesNameTheirUnit)
    {
        struct Case { uint32_t number; Unit boundary, granularity; };

        // Only number 2 differs between the two mappings: a word as a boundary, a line as a
        // granularity.
        for (const auto& c : { Case { 0, Unit::character, Unit::character }, Case { 1, Unit::word, Unit::word },
                               Case { 2, Unit::word, Unit::line }, Case { 3, Unit::line, Unit::line },
                               Case { 4, Unit::line, Unit::line }, Case { 5, Unit::line, Unit::line },
                               Case { 6, Unit::line, Unit::line } })
        {
            // The std::string on one side makes this compare the letters, not two pointers.
            EXPECT_EQ (nameOf (AtspiText::fromBoundary (c.number)), std::string (nameOf (c.boundary))) << "boundary " << c.number;
            EXPECT_EQ (nameOf (AtspiText::fromGranularity (c.number)), std::string (nameOf (c.granularity))) << "granularity " << c.number;
        }
    }
}
