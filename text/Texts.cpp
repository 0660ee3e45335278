/*
 * Looks up a text by its TextId in the table of the chosen language and falls back to English
 * where that table has none. A table is an array indexed by the id's numeric value, filled from an
 * embedded file whose keys are matched against the identifiers' names. The English table is built
 * once and then only read; the chosen one is replaced as a whole by use, under a lock its readers
 * share. Until use is called it is empty, so each lookup ends in English.
 */
#include "Texts.h"

#include "LanguageFile.h"
#include "LanguageFiles.h"
#include "TextTable.h"

#include <array>
#include <cmath>
#include <mutex>

namespace
{
    constexpr auto textCount = std::size (allTextIds);
    using Table = std::array<juce::String, textCount>;

    // The position here must equal the TextId's numeric value: identifier indexes this array by
    // the id, and tableOf stores the text at the same position.
    constexpr const char* names[] = {
       #define CORVELLA_TEXT_NAME(name) #name,
        CORVELLA_TEXT_IDS (CORVELLA_TEXT_NAME)
       #undef CORVELLA_TEXT_NAME
    };

    // Entries of unknown identifiers are left out: the tests name them.
    Table tableOf (const char* content)
    {
        Table table;

        // A language that is not carried gives a table of empty strings, which chosenOf treats as
        // missing texts, so the screen shows English.
        if (content == nullptr)
            return table;

        for (const auto& [identifier, text] : LanguageFile::parse (juce::String::fromUTF8 (content)).entries)
            for (size_t i = 0; i < textCount; ++i)
                if (identifier == names[i])
                    table[i] = text;

        return table;
    }

    const Table& englishTable()
    {
        static const Table table = tableOf (TextTable::embeddedFile ("en"));
        return table;
    }

    struct Chosen
    {
        std::mutex lock;
        juce::String code { "en" };
        Table table;
    };

    Chosen& chosen()
    {
        static Chosen state;
        return state;
    }
}

namespace TextTable
{
const char* embeddedFile (const juce::String& code)
{
    int size = 0;
    return LanguageFiles::getNamedResource ((code + "_txt").toRawUTF8(), size);
}

void use (const juce::String& code)
{
    Table table;

    if (code == "qps")
    {
        for (size_t i = 0; i < textCount; ++i)
            table[i] = pseudoOf (englishTable()[i]);
    }
    else
    {
        table = tableOf (embeddedFile (code));
    }

    // The table is built before the lock is taken, so parsing holds up no reader; code and table
    // then change together.
    auto& state = chosen();
    const std::lock_guard<std::mutex> hold (state.lock);
    state.code = code;
    state.table = std::move (table);
}

juce::String inUse()
{
    auto& state = chosen();
    const std::lock_guard<std::mutex> hold (state.lock);
    return state.code;
}

juce::String englishOf (TextId id)
{
    return englishTable()[(size_t) id];
}

juce::String chosenOf (TextId id)
{
    {
        // The returned copy is made while the lock is held, since use may replace the table right
        // after. The block ends the lock before the English fallback, which needs none.
        auto& state = chosen();
        const std::lock_guard<std::mutex> hold (state.lock);

        if (const auto& text = state.table[(size_t) id]; text.isNotEmpty())
            return text;
    }

    return englishOf (id);
}

// "Save {name}" has 11 characters, so longer is 5 (4.4 rounded up) and three tildes are added:
// "[Sàvé {name}~~~]". The name in braces stays unaccented because filledIn searches for it
// literally.
juce::String pseudoOf (const juce::String& english)
{
    // Both strings must line up character by character: the index found in plain picks the
    // replacement from accented.
    static const juce::String plain ("aeiouycnAEIOUYCN");
    static const juce::String accented (juce::CharPointer_UTF8 ("\xc3\xa0\xc3\xa9\xc3\xae\xc3\xb6\xc3\xbc\xc3\xbd\xc3\xa7\xc3\xb1"
                                                                "\xc3\x80\xc3\x89\xc3\x8e\xc3\x96\xc3\x9c\xc3\x9d\xc3\x87\xc3\x91"));
    juce::String result ("[");
    auto inPlaceholder = false;

    for (auto c : english)
    {
        if (c == '{')
            inPlaceholder = true;
        else if (c == '}')
            inPlaceholder = false;

        const auto at = inPlaceholder ? -1 : plain.indexOfChar (c);
        result += at >= 0 ? accented[at] : c;
    }

    // 40 % longer than English, the brackets included.
    const auto longer = (int) std::ceil (english.length() * 0.4);
    return result + juce::String::repeatedString ("~", juce::jmax (1, longer - 2)) + "]";
}
}

namespace
{
    // Placeholders without an argument stay in the text as written.
    juce::String filledIn (juce::String text, const juce::StringPairArray& arguments)
    {
        for (int i = 0; i < arguments.size(); ++i)
            text = text.replace ("{" + arguments.getAllKeys()[i] + "}", arguments.getAllValues()[i]);

        return text;
    }

    juce::StringPairArray pairsOf (std::initializer_list<std::pair<juce::String, juce::String>> arguments)
    {
        // False makes names case-sensitive, as the replacement in filledIn is. A name given twice
        // keeps its last value.
        juce::StringPairArray pairs (false);

        for (const auto& [name, value] : arguments)
            pairs.set (name, value);

        return pairs;
    }
}

namespace Texts
{
juce::String get (TextId id)
{
    return TextTable::chosenOf (id);
}

juce::String get (TextId id, const juce::StringPairArray& arguments)
{
    return filledIn (get (id), arguments);
}

juce::String get (TextId id, std::initializer_list<std::pair<juce::String, juce::String>> arguments)
{
    return get (id, pairsOf (arguments));
}

juce::String english (TextId id)
{
    return TextTable::englishOf (id);
}

juce::String english (TextId id, const juce::StringPairArray& arguments)
{
    return filledIn (english (id), arguments);
}

juce::String english (TextId id, std::initializer_list<std::pair<juce::String, juce::String>> arguments)
{
    return english (id, pairsOf (arguments));
}

const char* identifier (TextId id)
{
    return names[(size_t) id];
}
}
