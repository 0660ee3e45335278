// The text table: every identifier has its English text, every language file carries only
// known identifiers with English's placeholders, the English table is the program's texts of
// before the table (tests/text/english-1.0.0.txt), and the choice of language.

#include "Language.h"
#include "LanguageFile.h"
#include "LanguageFiles.h"
#include "Texts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace
{
    // Takes the generated resource name, not the file name. The lookup writes the byte count into
    // size, and decoding is given that count as UTF-8, since the language files hold accented
    // letters.
    LanguageFile embedded (const char* resourceName)
    {
        int size = 0;
        const auto* data = LanguageFiles::getNamedResource (resourceName, size);
        return LanguageFile::parse (juce::String::fromUTF8 (data, size));
    }

    // Restores the environment and the language after each test.
    class LanguageChoiceTest : public ::testing::Test
    {
    protected:
        // Texts::get takes no language argument, so a language left selected here would change
        // what later tests in the same process read, such as the English sentences in
        // PlaceholdersAreFilledAndUnknownArgumentsLeaveTheTextAlone.
        void TearDown() override
        {
            for (const auto* name : variables)
                unsetenv (name);

            Language::select ("en");
        }

        // Clears all four variables before setting the given ones, so neither the machine's own
        // locale nor the case before can decide the result. A value of "" is set as an empty
        // variable, which is a different case from one that is not set.
        static void setOnly (const std::map<const char*, const char*>& values)
        {
            for (const auto* name : variables)
                unsetenv (name);

            for (const auto& [name, value] : values)
                setenv (name, value, 1);
        }

        // Must name each variable that a test sets through setOnly: one missing here would stay
        // set for the cases and tests that follow.
        static constexpr const char* variables[] = { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" };
    };
}

TEST (TextTable, EveryIdentifierHasItsEnglishText)
{
    for (const auto id : allTextIds)
        EXPECT_TRUE (Texts::english (id).isNotEmpty()) << Texts::identifier (id) << " has no text in en.txt";
}

TEST (TextTable, EveryLanguageFileReadsAndHoldsOnlyKnownIdentifiersWithEnglishPlaceholders)
{
    // Language files name their texts by string, so this turns an identifier back into the TextId
    // needed to fetch the English text.
    std::map<juce::String, TextId> known;

    for (const auto id : allTextIds)
        known.emplace (Texts::identifier (id), id);

    // namedResourceList and originalFilenames run in parallel: the same index gives the lookup
    // name and the file's real name.
    for (int i = 0; i < LanguageFiles::namedResourceListSize; ++i)
    {
        const juce::String fileName (LanguageFiles::originalFilenames[i]);
        SCOPED_TRACE (fileName.toStdString());
        const auto file = embedded (LanguageFiles::namedResourceList[i]);

        EXPECT_TRUE (file.problems.isEmpty()) << file.problems.joinIntoString ("; ");
        // The code inside the file must agree with its name: de.txt has to say "language: de".
        EXPECT_EQ (file.code + ".txt", fileName) << "its \"language:\" line says " << file.code;
        EXPECT_TRUE (file.name.isNotEmpty()) << "no \"name:\" line";

        // The entries are a plain sequence of pairs, so an identifier written twice shows up twice
        // and has to be looked for by hand.
        juce::StringArray seen;

        for (const auto& [identifier, text] : file.entries)
        {
            const auto found = known.find (identifier);

            if (found == known.end())
            {
                ADD_FAILURE() << "unknown identifier " << identifier;
                // Without a known identifier there is no English text to compare with, and found
                // must not be dereferenced. The remaining entries are still checked.
                continue;
            }

            EXPECT_FALSE (seen.contains (identifier)) << identifier << " given twice";
            seen.add (identifier);
            // The placeholder names are joined into one string so that a failure prints both
            // lists.
            EXPECT_EQ (LanguageFile::placeholdersOf (text).joinIntoString (","),
                       LanguageFile::placeholdersOf (Texts::english (found->second)).joinIntoString (","))
                << identifier << ": \"" << text << "\"";
        }
    }
}

// The committed list holds the texts as the program had them before the table, typos and all;
// only texts added since (named in it) may be missing from it.
TEST (TextTable, EnglishIsTheProgramsTextsOfBefore)
{
    // Read from disk when the test runs, not from the embedded resources. A file that cannot be
    // loaded gives an empty string, so without the check for entries below the loop would run zero
    // times and the test would pass having compared nothing.
    const auto before = LanguageFile::parse (juce::File (CORVELLA_TEXTS_BEFORE).loadFileAsString());
    ASSERT_TRUE (before.problems.isEmpty()) << before.problems.joinIntoString ("; ");
    ASSERT_FALSE (before.entries.empty()) << "nothing read from " << CORVELLA_TEXTS_BEFORE;

    for (const auto& [identifier, text] : before.entries)
    {
        // Records whether the old identifier still exists. Without it, a removed or renamed
        // identifier would simply match nothing and go unnoticed.
        auto matched = false;

        for (const auto id : allTextIds)
        {
            if (identifier != Texts::identifier (id))
                continue;

            matched = true;
            EXPECT_EQ (Texts::english (id), text) << identifier;
        }

        EXPECT_TRUE (matched) << identifier << " is in the list of before, but no identifier any more";
    }
}

TEST (TextTable, PlaceholdersAreFilledAndUnknownArgumentsLeaveTheTextAlone)
{
    EXPECT_EQ (Texts::get (TextId::cliUnknownOption, { { "option", "--bogus" } }), "unknown option '--bogus'");
    // The value for path itself contains "{number}" while a number argument is also given. Filling
    // in the result a second time would turn it into /dev/hidraw3.
    EXPECT_EQ (Texts::get (TextId::cliUnitLabel, { { "number", "3" }, { "path", "/dev/hidraw{number}" } }),
               "unit 3: /dev/hidraw{number}") << "a value is written as it is, never filled in again";
    // The text has no "{other}", so the argument has nowhere to go and the sentence stays whole.
    EXPECT_EQ (Texts::get (TextId::cliReportTwice, { { "other", "x" } }), "--report given twice");
}

TEST (LanguageFileReading, EscapesAndBadLines)
{
    // A null text means that the content must yield no entry at all; otherwise exactly one entry
    // with this text is expected.
    struct Case { const char* name; const char* content; const char* text; int problems; };

    // These strings pass through C++ escaping first. The parser sees a = "say \"hi\"\\\nbye" in
    // the first case, with \n as a backslash and a letter, and in the third a backslash followed
    // by t, not a tab.
    const Case cases[] = {
        { "escapes", "a = \"say \\\"hi\\\"\\\\\\nbye\"", "say \"hi\"\\\nbye", 0 },
        { "comment and header", "# x = \"y\"\nlanguage: de\nname: Deutsch\na = \"t\"", "t", 0 },
        { "unknown escape", "a = \"bad \\t\"", nullptr, 1 },
        { "no closing quote", "a = \"open", nullptr, 1 },
        { "quote inside", "a = \"one\" \"two\"", nullptr, 1 },
        { "no entry", "just words", nullptr, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = LanguageFile::parse (c.content);
        EXPECT_EQ (file.problems.size(), c.problems) << file.problems.joinIntoString ("; ");

        if (c.text != nullptr)
        {
            // Also shows that the commented-out x = "y" and the two header lines are not taken as
            // entries. It has to stop the test on failure, because the next line indexes the first
            // entry.
            ASSERT_EQ (file.entries.size(), 1u);
            EXPECT_EQ (file.entries[0].second, juce::String (c.text));
        }
        else
        {
            EXPECT_TRUE (file.entries.empty()) << "read " << file.entries.size() << " entries";
        }
    }
}

TEST_F (LanguageChoiceTest, TheSystemsLanguageInGettextsOrder)
{
    struct Case { const char* name; std::map<const char*, const char*> environment; const char* code; };

    // Only the language part of a locale counts: it_IT.UTF-8 gives it, de_DE@euro gives de. An
    // empty variable passes the choice on to the next one, but C does not: LC_ALL=C settles on
    // English even though LANG names German.
    const Case cases[] = {
        { "LANGUAGE first, its first entry", { { "LANGUAGE", "fr:de" }, { "LC_ALL", "it_IT.UTF-8" }, { "LANG", "es_ES" } }, "fr" },
        { "LC_ALL over LC_MESSAGES", { { "LC_ALL", "it_IT.UTF-8" }, { "LC_MESSAGES", "de_DE" }, { "LANG", "es_ES" } }, "it" },
        { "LC_MESSAGES over LANG", { { "LC_MESSAGES", "de_DE@euro" }, { "LANG", "es_ES" } }, "de" },
        { "an empty one is passed over", { { "LANGUAGE", "" }, { "LC_ALL", "" }, { "LANG", "ja_JP.UTF-8" } }, "ja" },
        { "C is English", { { "LC_ALL", "C" }, { "LANG", "de_DE" } }, "en" },
        { "POSIX is English", { { "LANG", "POSIX" } }, "en" },
        { "nothing set", {}, "en" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        setOnly (c.environment);
        EXPECT_EQ (Language::fromSystem(), juce::String (c.code));
    }
}

TEST_F (LanguageChoiceTest, SelectFallsBackToEnglishAndTextsToEnglishWhereALanguageLacksThem)
{
    for (const auto* code : { "xx", "english", "C" })
    {
        Language::select (code);
        EXPECT_EQ (Language::current(), "en") << "after select (\"" << code << "\")";
        EXPECT_EQ (Texts::get (TextId::startButton), "START") << "after select (\"" << code << "\")";
    }

    // An empty code asks for the system's language. The system names xx here, for which there is
    // no file, so this path has to end at English as well.
    setOnly ({ { "LANG", "xx_YY.UTF-8" } });
    Language::select ("");
    EXPECT_EQ (Language::current(), "en");

    EXPECT_TRUE (Language::available().contains ("en"));
    // The pseudo language can be selected by its code, as the next test does, but is not offered
    // in the list.
    EXPECT_FALSE (Language::available().contains ("qps"));

    // Whatever another language file lacks is English.
    for (const auto& code : Language::available())
    {
        Language::select (code);
        EXPECT_EQ (Language::current(), code);

        for (const auto id : allTextIds)
            EXPECT_TRUE (Texts::get (id).isNotEmpty()) << code << ": " << Texts::identifier (id);
    }
}

TEST_F (LanguageChoiceTest, ThePseudoLanguageIsLongerAccentedAndKeepsPlaceholders)
{
    Language::select ("qps");
    ASSERT_EQ (Language::current(), "qps");

    for (const auto id : allTextIds)
    {
        const auto english = Texts::english (id);
        const auto pseudo = Texts::get (id);
        // Integer arithmetic: a text of 10 characters must grow to at least 10 + 10 * 2 / 5 = 14.
        // RETRY needs 7 and gets 8, counting the brackets and the tilde.
        EXPECT_GE (pseudo.length(), english.length() + english.length() * 2 / 5) << Texts::identifier (id) << ": " << pseudo;
        // Accenting the letters inside the braces would change a placeholder's name, and its
        // argument would no longer be filled in.
        EXPECT_EQ (LanguageFile::placeholdersOf (pseudo), LanguageFile::placeholdersOf (english)) << pseudo;
    }

    // The expected text goes through CharPointer_UTF8 because a juce::String made from a plain
    // char pointer takes ASCII only.
    EXPECT_EQ (Texts::get (TextId::retryButton), juce::String (juce::CharPointer_UTF8 ("[R\xc3\x89TR\xc3\x9d~]")));
    // Compares up to and including the opening quote, so the inserted value and the padding after
    // it play no part.
    EXPECT_EQ (Texts::get (TextId::cliUnknownOption, { { "option", "--x" } }).upToFirstOccurrenceOf ("'", true, false),
               juce::String (juce::CharPointer_UTF8 ("[\xc3\xbc\xc3\xb1k\xc3\xb1\xc3\xb6w\xc3\xb1 \xc3\xb6pt\xc3\xae\xc3\xb6\xc3\xb1 '")));
}
