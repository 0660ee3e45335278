/*
 * Writes a juce::var as JSON on a single line, reads one JSON object back into a var, and turns
 * raw bytes into a valid juce::String. Writing and reading both walk the value by recursion, with
 * the same maxDepth as their limit. Text is decoded by nextCodePoint and encoded again by
 * appendUtf8, so malformed UTF-8 comes out as U+FFFD instead of being passed on. Each call works
 * on its own buffer or Parser, and no state is kept between calls.
 */
#include "JsonLine.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace
{
    constexpr juce::juce_wchar replacement = 0xfffd;

    // One code point of strict UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
    // An invalid sequence gives U+FFFD and consumes its longest valid beginning, at least a byte.
    juce::juce_wchar nextCodePoint (const unsigned char*& p, const unsigned char* end)
    {
        // The caller must make sure that p is before end, as the first byte is read without a
        // check.
        const auto lead = *p++;

        if (lead < 0x80)
            return lead;

        int following = 0;
        juce::juce_wchar code = 0;
        // The range allowed for the next byte. Only the second byte of a sequence can have a
        // narrower one, which is how the forbidden forms are kept out without checking the
        // finished code.
        unsigned char lowest = 0x80, highest = 0xbf;

        // 0xc0 and 0xc1 could only begin overlong forms of ASCII, so they fall through to the
        // replacement, as does a continuation byte without a lead.
        if (lead >= 0xc2 && lead <= 0xdf)
        {
            following = 1;
            code = lead & 0x1f;
        }
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            following = 2;
            code = lead & 0x0f;
            // After 0xe0 a second byte below 0xa0 would be an overlong form; after 0xed one above
            // 0x9f would give a surrogate.
            lowest = lead == 0xe0 ? 0xa0 : 0x80;
            highest = lead == 0xed ? 0x9f : 0xbf;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            following = 3;
            code = lead & 0x07;
            // After 0xf0 a second byte below 0x90 would be overlong; after 0xf4 one above 0x8f
            // would pass U+10FFFF.
            lowest = lead == 0xf0 ? 0x90 : 0x80;
            highest = lead == 0xf4 ? 0x8f : 0xbf;
        }
        else
        {
            return replacement;
        }

        for (int i = 0; i < following; ++i)
        {
            // The offending byte is not consumed, so it gets its own reading next: e2 82 41 gives
            // one U+FFFD and then "A".
            if (p == end || *p < lowest || *p > highest)
                return replacement;

            // Each byte adds six bits: e2 82 ac goes from 0x2 to 0x82 to 0x20ac, the euro sign.
            code = (code << 6) | (*p++ & 0x3f);
            lowest = 0x80;
            highest = 0xbf;
        }

        return code;
    }

    // The code is not checked here: callers must not pass a surrogate or anything past U+10FFFF,
    // or the output would be invalid UTF-8.
    void appendUtf8 (std::string& out, juce::juce_wchar code)
    {
        if (code < 0x80)
        {
            out += (char) code;
        }
        else if (code < 0x800)
        {
            out += (char) (0xc0 | (code >> 6));
            out += (char) (0x80 | (code & 0x3f));
        }
        else if (code < 0x10000)
        {
            out += (char) (0xe0 | (code >> 12));
            out += (char) (0x80 | ((code >> 6) & 0x3f));
            out += (char) (0x80 | (code & 0x3f));
        }
        else
        {
            out += (char) (0xf0 | (code >> 18));
            out += (char) (0x80 | ((code >> 12) & 0x3f));
            out += (char) (0x80 | ((code >> 6) & 0x3f));
            out += (char) (0x80 | (code & 0x3f));
        }
    }

    bool needsEscape (juce::juce_wchar code)
    {
        // JSON itself asks only for those below 0x20. The others are escaped because a terminal
        // may act on them, or a reader may take U+2028 and U+2029 for line ends. All are below
        // 0x10000, so one escape of four digits is enough.
        return code < 0x20 || (code >= 0x7f && code <= 0x9f) || code == 0x2028 || code == 0x2029;
    }

    void writeString (std::string& out, const juce::String& text)
    {
        static constexpr char hex[] = "0123456789abcdef";
        // The pointer is into the string's own storage, so text must stay unchanged during the
        // loop.
        const auto* p = reinterpret_cast<const unsigned char*> (text.toRawUTF8());
        const auto* end = p + text.getNumBytesAsUTF8();

        out += '"';

        while (p < end)
        {
            const auto code = nextCodePoint (p, end);

            if (code == '"' || code == '\\')
            {
                out += '\\';
                out += (char) code;
            }
            else if (needsEscape (code))
            {
                out += "\\u";
                out += hex[(code >> 12) & 0xf];
                out += hex[(code >> 8) & 0xf];
                out += hex[(code >> 4) & 0xf];
                out += hex[code & 0xf];
            }
            else
            {
                appendUtf8 (out, code);
            }
        }

        out += '"';
    }

    template <typename Number>
    void writeNumber (std::string& out, Number number)
    {
        char digits[64];
        // to_chars ignores the locale, so the decimal point stays a point. A double gets the
        // shortest text that reads back as the same value, so 5.0 is written as "5" and is an int
        // when parsed again. Such texts fit in the 64 characters with room to spare, so the error
        // code is not looked at.
        const auto written = std::to_chars (digits, digits + sizeof (digits), number);
        out.append (digits, written.ptr);
    }

    void writeValue (std::string& out, const juce::var& value, int depth)
    {
        // The outermost value has depth 0 and one at maxDepth is still written. The limit bounds
        // the stack, and also ends the recursion for an object that contains itself.
        if (depth > JsonLine::maxDepth)
        {
            out += "null";
        }
        else if (value.isBool())
        {
            out += (bool) value ? "true" : "false";
        }
        else if (value.isInt())
        {
            writeNumber (out, (int) value);
        }
        else if (value.isInt64())
        {
            writeNumber (out, (juce::int64) value);
        }
        else if (value.isDouble())
        {
            const auto number = (double) value;

            // JSON has no notation for infinity or NaN.
            if (std::isfinite (number))
                writeNumber (out, number);
            else
                out += "null";
        }
        else if (value.isString())
        {
            writeString (out, value.toString());
        }
        else if (const auto* array = value.getArray())
        {
            out += '[';

            for (int i = 0; i < array->size(); ++i)
            {
                if (i > 0)
                    out += ", ";

                writeValue (out, array->getReference (i), depth + 1);
            }

            out += ']';
        }
        else if (auto* object = value.getDynamicObject())
        {
            out += '{';
            bool first = true;

            // Properties come in the order they were set, which lets a caller choose the order of
            // the fields in the line.
            for (const auto& property : object->getProperties())
            {
                if (! first)
                    out += ", ";

                first = false;
                writeString (out, property.name.toString());
                out += ": ";
                writeValue (out, property.value, depth + 1);
            }

            out += '}';
        }
        else
        {
            // A void or undefined var ends here, as does a kind that JSON cannot express, such as
            // binary data.
            out += "null";
        }
    }

    // fromUTF8 stops at a NUL byte, so text that may contain one must have it replaced before it
    // comes here.
    juce::String stringOf (const std::string& utf8)
    {
        return juce::String::fromUTF8 (utf8.data(), (int) utf8.size());
    }

    // Strict recursive descent over the bytes; any fault makes the whole text unreadable.
    class Parser
    {
    public:
        // The text is not copied and need not end in a NUL; it must outlive the parser, while the
        // values that come out hold their own copies.
        Parser (const char* text, std::size_t size)
            : p (reinterpret_cast<const unsigned char*> (text)), end (p + size)
        {
        }

        juce::var parseWholeObject()
        {
            skipWhitespace();
            juce::var value;

            // Failure is a void var, which cannot be mistaken for success, since a text that does
            // not begin with an object is refused.
            if (p == end || *p != '{' || ! parseValue (value, 0))
                return {};

            skipWhitespace();
            // Anything but whitespace after the closing brace makes the text unreadable, such as a
            // second object on the same line.
            return p == end ? value : juce::var();
        }

    private:
        const unsigned char* p;
        const unsigned char* end;

        void skipWhitespace()
        {
            while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
                ++p;
        }

        bool match (char c)
        {
            if (p < end && *p == (unsigned char) c)
            {
                ++p;
                return true;
            }

            return false;
        }

        bool parseLiteral (const char* word)
        {
            // The length is compared first, so that memcmp does not read past the end of a text
            // cut off in the middle of a word.
            const auto length = std::strlen (word);

            if ((std::size_t) (end - p) < length || std::memcmp (p, word, length) != 0)
                return false;

            p += length;
            return true;
        }

        bool parseValue (juce::var& value, int depth)
        {
            // The depth is checked before going down, so deeply nested input fails instead of
            // using up the stack.
            if (depth > JsonLine::maxDepth || p == end)
                return false;

            switch (*p)
            {
                case '{':  return parseObject (value, depth);
                case '[':  return parseArray (value, depth);
                case '"':
                {
                    std::string text;

                    if (! parseString (text))
                        return false;

                    value = stringOf (text);
                    return true;
                }
                // The value is set before the word is checked; that does no harm, as a false
                // return makes every caller drop what it has. For "truex" the word matches, and
                // the caller then fails on the x.
                case 't':  value = true;  return parseLiteral ("true");
                case 'f':  value = false; return parseLiteral ("false");
                case 'n':  value = juce::var(); return parseLiteral ("null");
                default:   return parseNumber (value);
            }
        }

        bool parseObject (juce::var& value, int depth)
        {
            ++p;
            // The unique_ptr frees the half-filled object on each early return, until the var
            // takes it over.
            auto object = std::make_unique<juce::DynamicObject>();
            skipWhitespace();

            if (! match ('}'))
            {
                do
                {
                    skipWhitespace();
                    std::string name;

                    // A name is required after each comma, so {"a": 1,} fails. If a name occurs
                    // twice, the later value replaces the earlier one.
                    if (p == end || *p != '"' || ! parseString (name))
                        return false;

                    skipWhitespace();

                    if (! match (':'))
                        return false;

                    skipWhitespace();
                    juce::var member;

                    if (! parseValue (member, depth + 1))
                        return false;

                    // A juce::Identifier cannot be empty: the key "" is kept as U+FFFD.
                    object->setProperty (name.empty() ? juce::String::charToString (replacement) : stringOf (name), member);
                    skipWhitespace();
                }
                while (match (','));

                if (! match ('}'))
                    return false;
            }

            value = juce::var (object.release());
            return true;
        }

        bool parseArray (juce::var& value, int depth)
        {
            ++p;
            juce::Array<juce::var> items;
            skipWhitespace();

            if (! match (']'))
            {
                do
                {
                    skipWhitespace();
                    juce::var item;

                    // A trailing comma fails here too: in [1,] the bracket reaches parseNumber,
                    // which finds no digit.
                    if (! parseValue (item, depth + 1))
                        return false;

                    items.add (std::move (item));
                    skipWhitespace();
                }
                while (match (','));

                if (! match (']'))
                    return false;
            }

            value = std::move (items);
            return true;
        }

        bool parseHex4 (juce::juce_wchar& code)
        {
            // With four bytes sure to be there, the loop needs no check of its own against the
            // end.
            if (end - p < 4)
                return false;

            code = 0;

            for (int i = 0; i < 4; ++i)
            {
                const auto digit = juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) *p++);

                if (digit < 0)
                    return false;

                code = (code << 4) | (juce::juce_wchar) digit;
            }

            return true;
        }

        bool parseEscape (std::string& text)
        {
            if (p == end)
                return false;

            switch (*p++)
            {
                case '"':  text += '"';  return true;
                case '\\': text += '\\'; return true;
                case '/':  text += '/';  return true;
                case 'b':  text += '\b'; return true;
                case 'f':  text += '\f'; return true;
                case 'n':  text += '\n'; return true;
                case 'r':  text += '\r'; return true;
                case 't':  text += '\t'; return true;
                case 'u':  break;
                default:   return false;
            }

            juce::juce_wchar code = 0;

            if (! parseHex4 (code))
                return false;

            // A character past U+FFFF is written as two escapes, high surrogate first. The second
            // one is only tried when six bytes are left for it.
            if (code >= 0xd800 && code <= 0xdbff && end - p >= 6 && p[0] == '\\' && p[1] == 'u')
            {
                const auto* afterHigh = p;
                p += 2;
                juce::juce_wchar low = 0;

                if (! parseHex4 (low))
                    return false;

                if (low >= 0xdc00 && low <= 0xdfff)
                    code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                else
                    p = afterHigh;   // the next escape is a character of its own
            }

            // juce::String ends at a NUL; a surrogate left alone is no character.
            if (code == 0 || (code >= 0xd800 && code <= 0xdfff))
                code = replacement;

            appendUtf8 (text, code);
            return true;
        }

        // Called with p on the opening quote, and appends the decoded text up to the closing one.
        // Running out of input first is a failure.
        bool parseString (std::string& text)
        {
            ++p;

            while (p < end)
            {
                const auto byte = *p;

                if (byte == '"')
                {
                    ++p;
                    return true;
                }

                // JSON wants control characters escaped, so a raw line feed or NUL inside a string
                // makes the text unreadable.
                if (byte < 0x20)
                    return false;

                if (byte == '\\')
                {
                    ++p;

                    if (! parseEscape (text))
                        return false;
                }
                else
                {
                    // Malformed UTF-8 is no failure, unlike other faults. As nextCodePoint leaves
                    // the byte that does not fit, a closing quote after a cut-off sequence still
                    // ends the string.
                    appendUtf8 (text, nextCodePoint (p, end));
                }
            }

            return false;
        }

        static bool isDigit (unsigned char c)    { return c >= '0' && c <= '9'; }

        bool parseNumber (juce::var& value)
        {
            // The scan checks JSON's grammar before from_chars converts, because from_chars alone
            // would also take forms such as "inf" or "007".
            const auto* start = p;
            bool integral = true;

            match ('-');

            // A leading zero must stand alone: for 012 the scan stops after the 0 and the caller
            // fails on the 1.
            if (! match ('0'))
            {
                if (p == end || *p < '1' || *p > '9')
                    return false;

                while (p < end && isDigit (*p))
                    ++p;
            }

            if (match ('.'))
            {
                integral = false;

                if (p == end || ! isDigit (*p))
                    return false;

                while (p < end && isDigit (*p))
                    ++p;
            }

            if (p < end && (*p == 'e' || *p == 'E'))
            {
                integral = false;
                ++p;

                // At most one sign is taken, so 1e+-5 fails at the digit check below.
                if (! match ('+'))
                    match ('-');

                if (p == end || ! isDigit (*p))
                    return false;

                while (p < end && isDigit (*p))
                    ++p;
            }

            const auto* first = reinterpret_cast<const char*> (start);
            const auto* last = reinterpret_cast<const char*> (p);

            if (integral)
            {
                juce::int64 number = 0;

                if (const auto parsed = std::from_chars (first, last, number); parsed.ec == std::errc() && parsed.ptr == last)
                {
                    // The smallest type that fits is used: 2147483647 becomes an int and
                    // 2147483648 an int64.
                    if (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max())
                        value = (int) number;
                    else
                        value = number;

                    return true;
                }
            }

            // Also reached by a whole number too large for 64 bits: 9223372036854775808 is kept as
            // a double, with a double's precision.
            double number = 0;
            const auto parsed = std::from_chars (first, last, number);

            if (parsed.ptr != last || (parsed.ec != std::errc() && parsed.ec != std::errc::result_out_of_range))
                return false;

            // A magnitude past a double's range is still a number: it is written back as null.
            value = parsed.ec == std::errc() ? number : std::numeric_limits<double>::quiet_NaN();
            return true;
        }
    };
}

namespace JsonLine
{
juce::String toString (const juce::var& value)
{
    std::string out;
    writeValue (out, value, 0);
    return stringOf (out);
}

juce::var parseObject (const char* text, std::size_t size)
{
    return Parser (text, size).parseWholeObject();
}

juce::String fromUtf8 (const char* text, std::size_t size)
{
    std::string out;
    // Only a first guess: a bad byte grows to the three bytes of U+FFFD, and the string then makes
    // itself larger.
    out.reserve (size);
    const auto* p = reinterpret_cast<const unsigned char*> (text);
    const auto* end = p + size;

    while (p < end)
    {
        const auto code = nextCodePoint (p, end);
        // A NUL would end the string in stringOf and lose the rest, so the bytes 61 00 62 become
        // "a", U+FFFD, "b".
        appendUtf8 (out, code == 0 ? replacement : code);
    }

    return stringOf (out);
}
}
