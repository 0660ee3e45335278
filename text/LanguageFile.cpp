/*
 * Reads a language file line by line into headers and entries, and collects a numbered problem for
 * a line it can't read instead of stopping there. One bad line therefore costs only itself, and
 * the caller sees the faults of the whole file at once. A second helper extracts placeholder names
 * from a text so that translations can be compared.
 */
#include "LanguageFile.h"

namespace
{
    // The text between the quotes of an entry, its escapes undone; false where the quotes or
    // an escape are not well formed.
    bool unquote (const juce::String& quoted, juce::String& text)
    {
        // A single quote character both starts and ends with a quote, so the length has to be
        // tested too.
        if (quoted.length() < 2 || ! quoted.startsWithChar ('"') || ! quoted.endsWithChar ('"'))
            return false;

        const auto inner = quoted.substring (1, quoted.length() - 1);
        juce::String result;

        for (auto p = inner.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();

            if (c == '"')
                return false;

            if (c != '\\')
            {
                result += c;
                continue;
            }

            // A backslash at the very end reads the terminating null here and reaches default,
            // which returns before the loop could step past the end.
            switch (p.getAndAdvance())
            {
                case '"':   result += '"'; break;
                case '\\':  result += '\\'; break;
                case 'n':   result += '\n'; break;
                default:    return false;
            }
        }

        // Written only on success, so the caller's text is untouched when false is returned.
        text = result;
        return true;
    }
}

LanguageFile LanguageFile::parse (const juce::String& content)
{
    LanguageFile file;
    juce::StringArray lines;
    lines.addLines (content);

    for (int i = 0; i < lines.size(); ++i)
    {
        const auto line = lines[i].trim();
        const auto problem = [&] (const juce::String& what) { file.problems.add ("line " + juce::String (i + 1) + ": " + what); };

        if (line.isEmpty() || line.startsWithChar ('#'))
            continue;

        // Headers are tested before the "=" check, so a name containing "=" is still a header. If
        // a header is repeated, the last one wins.
        if (line.startsWith ("language:"))
        {
            file.code = line.fromFirstOccurrenceOf (":", false, false).trim();
            continue;
        }

        if (line.startsWith ("name:"))
        {
            file.name = line.fromFirstOccurrenceOf (":", false, false).trim();
            continue;
        }

        if (! line.contains ("="))
        {
            problem ("neither a comment, a header nor an entry");
            continue;
        }

        // Split at the first "=", so the quoted text may contain more of them. A repeated
        // identifier is not reported: both entries are kept, in order.
        const auto identifier = line.upToFirstOccurrenceOf ("=", false, false).trim();
        juce::String text;

        if (identifier.isEmpty() || ! identifier.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"))
            problem ("\"" + identifier + "\" is not an identifier");
        else if (! unquote (line.fromFirstOccurrenceOf ("=", false, false).trim(), text))
            problem ("the text of " + identifier + " is not one quoted string with the escapes \\\", \\\\ and \\n");
        else
            file.entries.emplace_back (identifier, text);
    }

    return file;
}

juce::StringArray LanguageFile::placeholdersOf (const juce::String& text)
{
    juce::StringArray names;

    // The search resumes just after the opening brace, not after the closing one, so "{a{b}"
    // yields both "a{b" and "b".
    for (auto start = text.indexOfChar ('{'); start >= 0; start = text.indexOfChar (start + 1, '{'))
    {
        const auto end = text.indexOfChar (start + 1, '}');

        // With no closing brace after this point, no later opening brace can have one either.
        if (end < 0)
            break;

        names.addIfNotAlreadyThere (text.substring (start + 1, end));
    }

    // Sorted so that a translation may reorder its placeholders and still give a list equal to the
    // English one: "{b} {a} {b}" gives "a", "b".
    names.sort (false);
    return names;
}
