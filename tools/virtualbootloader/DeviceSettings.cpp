/*
 * Turns the text settings of the virtual device into a VirtualDeviceSettings, and its faults back
 * into the same kind of text. The small parsers at the top each take one value and write their
 * output only once the whole text has been accepted, so a refused value leaves the field as it
 * was. readVirtualDeviceSettings runs them name by name through the caller's lookup and gathers
 * the problems in one error string, which also decides its result. formatFaultSettings goes the
 * other way with the same name tables, so the two directions must change together.
 */
#include "DeviceSettings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
    // Large enough for any sensible test, small enough that sums and times stay in 32 bits.
    constexpr unsigned long maxCount = 100000000;

    // Matches whole lower-case words only: "Yes" or "on" is refused, and value then keeps what it
    // held.
    bool parseFlag (const char* text, bool& value)
    {
        const std::string s (text);

        if (s == "1" || s == "yes" || s == "true") { value = true;  return true; }
        if (s == "0" || s == "no" || s == "false") { value = false; return true; }
        return false;
    }

    // Accepts plain decimal digits up to maxCount. Leading zeros don't mean octal, since the base
    // is fixed: "010" gives 10.
    bool parseCount (const char* text, std::uint32_t& value)
    {
        // strtoul would skip leading blanks and accept a sign, turning "-1" into a huge number, so
        // the first character has to be a digit. This also refuses an empty text.
        if (*text < '0' || *text > '9')
            return false;

        char* end = nullptr;
        const auto parsed = std::strtoul (text, &end, 10);

        // Anything after the digits, as in "10ms", leaves end short of the terminator. A number
        // too large for unsigned long comes back as ULONG_MAX, which is above maxCount, so
        // overflow is refused here too.
        if (*end != '\0' || parsed > maxCount)
            return false;

        value = static_cast<std::uint32_t> (parsed);
        return true;
    }

    struct CodeName { std::uint8_t code; const char* name; };
    // Used in both directions: parseSlowCommands looks up the code by name, codeName the name by
    // code. A code without an entry, such as 4, is written as a number.
    constexpr CodeName codeNames[] { { 0, "any" }, { 1, "check" }, { 2, "erase" }, { 3, "program" }, { 5, "finish" } };

    // The position of a name is the value of its enumerator: parseChoice casts the index to the
    // enum, and formatFaultSettings indexes with the enum. The order here must follow the enum's,
    // and a new enumerator needs its name in the same place.
    const char* const whileBusyNames[] { "queue", "lose" };
    const char* const duplicateNames[] { "answer", "redo", "ignore" };

    /** Splits text at every separator; an empty piece stays in, so that "1,,2" is refused. */
    std::vector<std::string> split (const std::string& text, char separator)
    {
        // Starts with one empty piece, so back() is valid from the first character on. "1,,2"
        // gives "1", "" and "2"; a trailing comma gives an empty last piece, and an empty text one
        // empty piece.
        std::vector<std::string> pieces (1);

        for (auto c : text)
        {
            if (c == separator)
                pieces.emplace_back();
            else
                pieces.back() += c;
        }

        return pieces;
    }

    // For pieces made by split: an empty one fails, which is how a doubled or trailing comma makes
    // the whole list an error.
    bool parseCountText (const std::string& text, std::uint32_t& value)
    {
        return ! text.empty() && parseCount (text.c_str(), value);
    }

    bool parseWriteList (const char* text, std::vector<std::uint32_t>& writes)
    {
        // Collected apart and assigned at the end, so that a bad piece late in the list does not
        // leave half of it in writes.
        std::vector<std::uint32_t> parsed;

        for (const auto& piece : split (text, ','))
        {
            std::uint32_t n = 0;

            // Writes are numbered from 1, so a 0 could never match one and is refused.
            if (! parseCountText (piece, n) || n == 0)
                return false;

            parsed.push_back (n);
        }

        writes = parsed;
        return true;
    }

    // Reads command:n:ms entries, the command by name or number. "program:2:500,4:1:20" gives code
    // 3, nth 2, ms 500, then code 4, nth 1, ms 20.
    bool parseSlowCommands (const char* text, std::vector<SlowCommand>& slowCommands)
    {
        std::vector<SlowCommand> parsed;

        for (const auto& piece : split (text, ','))
        {
            const auto fields = split (piece, ':');

            if (fields.size() != 3)
                return false;

            SlowCommand slow;
            const auto* name = std::find_if (std::begin (codeNames), std::end (codeNames),
                                             [&] (const CodeName& c) { return fields[0] == c.name; });
            std::uint32_t code = 0;

            // Names are tried first, then a number from 1 to 255, the range that survives the cast
            // to a byte below. Code 0 can only be asked for as "any"; a plain 0 is refused.
            if (name != std::end (codeNames))
                code = name->code;
            else if (! parseCountText (fields[0], code) || code == 0 || code > 255)
                return false;

            // nth counts from 1, while a time of 0 ms is accepted.
            if (! parseCountText (fields[1], slow.nth) || slow.nth == 0 || ! parseCountText (fields[2], slow.ms))
                return false;

            slow.code = static_cast<std::uint8_t> (code);
            parsed.push_back (slow);
        }

        slowCommands = parsed;
        return true;
    }

    /** n:ms pairs, separated by commas, n from 1. */
    bool parseCountPairs (const char* text, std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs)
    {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> parsed;

        for (const auto& piece : split (text, ','))
        {
            const auto fields = split (piece, ':');
            std::uint32_t n = 0, ms = 0;

            if (fields.size() != 2 || ! parseCountText (fields[0], n) || n == 0 || ! parseCountText (fields[1], ms))
                return false;

            parsed.emplace_back (n, ms);
        }

        pairs = parsed;
        return true;
    }

    // The array is taken by reference so that its size is deduced and the loop follows the table
    // when a name is added.
    template <typename Enum, std::size_t size>
    bool parseChoice (const char* text, const char* const (&names)[size], Enum& value)
    {
        for (std::size_t i = 0; i < size; ++i)
        {
            if (std::string (text) == names[i])
            {
                value = static_cast<Enum> (i);
                return true;
            }
        }

        return false;
    }

    // The inverse of the lookup in parseSlowCommands: 3 gives "program", and 4, which has no name,
    // gives "4", which that parser takes back as a number.
    std::string codeName (std::uint8_t code)
    {
        for (const auto& c : codeNames)
            if (c.code == code)
                return c.name;

        return std::to_string (code);
    }

    /** An errno by the names of the failures an open of a hidraw node meets, or a number. */
    bool parseErrno (const char* text, int& value)
    {
        struct ErrnoName { const char* name; int value; };
        static const ErrnoName names[] { { "EACCES", EACCES }, { "EPERM", EPERM }, { "EBUSY", EBUSY },
                                         { "ENOENT", ENOENT }, { "ENODEV", ENODEV }, { "EIO", EIO } };

        // Names go first because parseCount refuses anything that does not start with a digit. The
        // names use the platform's own errno values, so they mean the same failure even where the
        // numbers differ.
        for (const auto& n : names)
        {
            if (std::string (text) == n.name)
            {
                value = n.value;
                return true;
            }
        }

        std::uint32_t number = 0;

        // 0 passes, which sets openErrno back to the value that lets the device open.
        if (! parseCount (text, number) || number > 4095)
            return false;

        value = static_cast<int> (number);
        return true;
    }

    bool parseIdentity (const char* text, std::array<std::uint8_t, 2>& identity)
    {
        const std::string s (text);

        // Exactly four hex digits: the length check refuses "401" and "0x0401", and the character
        // check keeps out signs and blanks that strtoul would accept.
        if (s.size() != 4 || s.find_first_not_of ("0123456789abcdefABCDEF") != std::string::npos)
            return false;

        const auto value = std::strtoul (text, nullptr, 16);
        // The first two digits become the first byte: "0401" is 0x0401, so the shift gives 0x04
        // and the mask 0x01.
        identity = { static_cast<std::uint8_t> (value >> 8), static_cast<std::uint8_t> (value & 0xff) };
        return true;
    }
}

bool parseDeviceString (const std::string& text, std::wstring& value, std::string& error)
{
    std::wstring parsed;

    // Reads exactly the given number of hex digits at a position. The length is checked first,
    // since substr would shorten the piece at the end of the text, and throw for a start beyond
    // it.
    const auto hexAt = [&text] (std::size_t at, std::size_t digits, std::uint32_t& number)
    {
        if (at + digits > text.size())
            return false;

        const auto hex = text.substr (at, digits);

        if (hex.find_first_not_of ("0123456789abcdefABCDEF") != std::string::npos)
            return false;

        number = static_cast<std::uint32_t> (std::strtoul (hex.c_str(), nullptr, 16));
        return true;
    };

    for (std::size_t i = 0; i < text.size(); ++i)
    {
        // Unsigned, so that a byte from 0x80 up, such as part of a UTF-8 sequence, compares as
        // above 0x7e and not as a negative number where char is signed.
        const auto c = static_cast<unsigned char> (text[i]);

        if (c < 0x20 || c > 0x7e)
        {
            error = "character " + std::to_string (i + 1) + " is not printable ASCII: write it as an escape";
            return false;
        }

        if (c != '\\')
        {
            parsed += static_cast<wchar_t> (c);
            continue;
        }

        // A backslash at the very end gives kind zero, hence no digits, and is reported as a bad
        // escape without reading past the text.
        const auto kind = i + 1 < text.size() ? text[i + 1] : '\0';
        const std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
        std::uint32_t unit = 0;

        if (kind == '\\')
        {
            parsed += L'\\';
            ++i;
            continue;
        }

        // The test for zero digits has to come first: hexAt asked for no digits would succeed and
        // let an unknown letter through.
        if (digits == 0 || ! hexAt (i + 2, digits, unit))
        {
            error = "escape at character " + std::to_string (i + 1) + ": expected \\\\, \\xNN, \\uNNNN or \\UNNNNNNNN";
            return false;
        }

        if (unit == 0)
        {
            error = "escape at character " + std::to_string (i + 1) + ": a zero would end the string";
            return false;
        }

        if (kind == 'U' && sizeof (wchar_t) == 2 && unit > 0xffff)
        {
            if (unit > 0x10ffff)
            {
                error = "escape at character " + std::to_string (i + 1) + ": above 10FFFF, which a 16-bit wchar_t cannot carry";
                return false;
            }

            // The offset above 0x10000 has 20 bits, ten for each half. \U0001F600 leaves 0xF600:
            // the upper ten bits are 0x3D, giving D83D, and the lower ten 0x200, giving DE00.
            parsed += static_cast<wchar_t> (0xd800 + ((unit - 0x10000) >> 10));
            parsed += static_cast<wchar_t> (0xdc00 + ((unit - 0x10000) & 0x3ff));
        }
        else
        {
            parsed += static_cast<wchar_t> (unit);
        }

        // Steps over the letter and its digits; the loop's own ++i steps over the backslash. For
        // \x41 at 0, i becomes 3 here and 4 on the next round.
        i += 1 + digits;
    }

    // Counted after the escapes are resolved, so \x41 is one unit, and a surrogate pair counts as
    // two.
    if (parsed.size() > maxDeviceStringUnits)
    {
        error = "more than " + std::to_string (maxDeviceStringUnits) + " code units";
        return false;
    }

    value = parsed;
    return true;
}

bool readVirtualDeviceSettings (const std::function<const char* (const char*)>& lookup,
                                VirtualDeviceSettings& settings, std::string& error)
{
    // The result is whether error is still empty at the end, so text left from an earlier call
    // must go first.
    error.clear();

    // Adds to the problems instead of replacing them, separated by "; ", so that one run shows all
    // the settings that need correcting.
    const auto note = [&error] (const char* name, const char* problem)
    {
        error += (error.empty() ? "" : "; ") + std::string (name) + ": " + problem;
    };

    // Makes an empty value look unset for the settings read through it. The device strings call
    // lookup directly, because there an empty value has a meaning.
    const auto get = [&lookup] (const char* name) -> const char*
    {
        const auto* value = lookup (name);
        return value != nullptr && *value != '\0' ? value : nullptr;
    };

    // An unset name leaves the field as the caller passed it in, so defaults come from the
    // settings object and not from here.
    const auto flag = [&] (const char* name, bool& value)
    {
        if (const auto* text = get (name))
            if (! parseFlag (text, value))
                note (name, "expected 1 or 0");
    };

    const auto count = [&] (const char* name, std::uint32_t& value)
    {
        if (const auto* text = get (name))
            if (! parseCount (text, value))
                note (name, "expected a whole number from 0 to 100000000");
    };

    // The setting is the opposite of the field. Starting from the present value, inverted, keeps
    // the caller's choice when VBOOT_ABSENT is not set.
    auto absent = ! settings.present;
    flag ("VBOOT_ABSENT", absent);
    settings.present = ! absent;

    auto& faults = settings.faults;
    flag ("VBOOT_SILENT", faults.silent);
    flag ("VBOOT_SPLIT_AFTER_DLE", faults.splitAfterEscape);
    count ("VBOOT_DROP_EVERY", faults.dropEvery);
    count ("VBOOT_CORRUPT_EVERY", faults.corruptEvery);
    count ("VBOOT_SPLIT_READS", faults.splitReadSize);
    count ("VBOOT_NOISE_BYTES", faults.noiseBytes);
    count ("VBOOT_UNPLUG_AFTER", faults.unplugAfter);
    count ("VBOOT_LATENCY_MS", faults.latencyMs);
    count ("VBOOT_ERASE_MS", faults.eraseMs);

    if (const auto* text = get ("VBOOT_SLOW_COMMANDS"))
        if (! parseSlowCommands (text, faults.slowCommands))
            note ("VBOOT_SLOW_COMMANDS", "expected command:n:ms[,...], the command any, check, erase, program, finish or a code");

    if (const auto* text = get ("VBOOT_WHILE_BUSY"))
        if (! parseChoice (text, whileBusyNames, faults.whileBusy))
            note ("VBOOT_WHILE_BUSY", "expected queue or lose");

    if (const auto* text = get ("VBOOT_LOSE_WRITES"))
        if (! parseWriteList (text, faults.lostWrites))
            note ("VBOOT_LOSE_WRITES", "expected write numbers from 1, separated by commas");

    if (const auto* text = get ("VBOOT_DUPLICATES"))
        if (! parseChoice (text, duplicateNames, faults.duplicates))
            note ("VBOOT_DUPLICATES", "expected answer, redo or ignore");

    if (const auto* text = get ("VBOOT_IDENTITY"))
        if (! parseIdentity (text, faults.identity))
            note ("VBOOT_IDENTITY", "expected four hex digits, such as 0401");

    if (const auto* text = get ("VBOOT_REPEAT_REPLIES"))
    {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;

        if (parseCountPairs (text, pairs))
        {
            // Cleared only after the whole text has parsed: a good value replaces the earlier
            // list, a bad one leaves it alone.
            faults.repeatedReplies.clear();
            for (const auto& [n, ms] : pairs)
                faults.repeatedReplies.push_back ({ n, ms });
        }
        else
        {
            note ("VBOOT_REPEAT_REPLIES", "expected n:ms[,...], the n-th reply (from 1) sent again ms later");
        }
    }

    if (const auto* text = get ("VBOOT_WRITES_FAIL"))
        if (! parseFlag (text, settings.writesFail))
            note ("VBOOT_WRITES_FAIL", "expected 0 or 1");

    if (const auto* text = get ("VBOOT_BLOCK_WRITE"))
    {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;

        // One pair only, since there is one nth and one ms to hold it; "2:500,4:100" is refused.
        // Both fields are set together or not at all.
        if (parseCountPairs (text, pairs) && pairs.size() == 1)
            std::tie (settings.blockWriteNth, settings.blockWriteMs) = pairs.front();
        else
            note ("VBOOT_BLOCK_WRITE", "expected n:ms, the n-th write (from 1) held ms before it is taken");
    }

    if (const auto* text = get ("VBOOT_OPEN_ERRNO"))
        if (! parseErrno (text, settings.openErrno))
            note ("VBOOT_OPEN_ERRNO", "expected EACCES, EPERM, EBUSY, ENOENT, ENODEV, EIO or a number from 0 to 4095");

    // Set but empty is a device that reports an empty string, unlike the other settings.
    const auto deviceString = [&] (const char* name, std::optional<std::wstring>& value)
    {
        if (const auto* text = lookup (name))
        {
            std::wstring parsed;
            std::string problem;

            if (parseDeviceString (text, parsed, problem))
                value = parsed;
            else
                note (name, problem.c_str());
        }
    };

    deviceString ("VBOOT_SERIAL", settings.serialNumber);
    deviceString ("VBOOT_PRODUCT", settings.productName);

    if (const auto* text = get ("VBOOT_REPORT"))
        settings.reportPath = text;

    if (const auto* text = get ("VBOOT_EXPECT_HEX"))
        settings.expectedHexPath = text;

    return error.empty();
}

std::string formatFaultSettings (const VirtualBootloaderFaults& faults)
{
    // A default-made object is the measure of healthy: identity, whileBusy and duplicates are
    // written only where they differ from it.
    const VirtualBootloaderFaults healthy;
    std::ostringstream out;
    const char* separator = "";

    // Writes the name and hands back the stream for the value. The separator is empty for the
    // first setting and a space from then on, giving for example "VBOOT_SILENT=1
    // VBOOT_DROP_EVERY=5".
    const auto put = [&] (const char* name) -> std::ostream&
    {
        out << separator << name << '=';
        separator = " ";
        return out;
    };

    const auto count = [&] (const char* name, std::uint32_t value)
    {
        if (value != 0)
            put (name) << value;
    };

    if (faults.silent)
        put ("VBOOT_SILENT") << 1;

    if (faults.identity != healthy.identity)
    {
        static const char* const hex = "0123456789abcdef";
        // Digit by digit, because a uint8_t sent to a stream comes out as a character and
        // parseIdentity wants all four digits: bytes 4 and 1 give "0401".
        put ("VBOOT_IDENTITY") << hex[faults.identity[0] >> 4] << hex[faults.identity[0] & 15]
                               << hex[faults.identity[1] >> 4] << hex[faults.identity[1] & 15];
    }

    count ("VBOOT_DROP_EVERY", faults.dropEvery);
    count ("VBOOT_CORRUPT_EVERY", faults.corruptEvery);
    count ("VBOOT_SPLIT_READS", faults.splitReadSize);

    if (faults.splitAfterEscape)
        put ("VBOOT_SPLIT_AFTER_DLE") << 1;

    count ("VBOOT_NOISE_BYTES", faults.noiseBytes);
    count ("VBOOT_UNPLUG_AFTER", faults.unplugAfter);
    count ("VBOOT_LATENCY_MS", faults.latencyMs);
    count ("VBOOT_ERASE_MS", faults.eraseMs);

    if (! faults.slowCommands.empty())
    {
        // put is called once for the list, since each call would start a new setting; the entries
        // then follow on the same stream, separated by commas as split expects.
        auto& o = put ("VBOOT_SLOW_COMMANDS");

        for (std::size_t i = 0; i < faults.slowCommands.size(); ++i)
        {
            const auto& slow = faults.slowCommands[i];
            o << (i == 0 ? "" : ",") << codeName (slow.code) << ':' << slow.nth << ':' << slow.ms;
        }
    }

    if (faults.whileBusy != healthy.whileBusy)
        put ("VBOOT_WHILE_BUSY") << whileBusyNames[static_cast<int> (faults.whileBusy)];

    if (! faults.lostWrites.empty())
    {
        auto& o = put ("VBOOT_LOSE_WRITES");

        for (std::size_t i = 0; i < faults.lostWrites.size(); ++i)
            o << (i == 0 ? "" : ",") << faults.lostWrites[i];
    }

    if (faults.duplicates != healthy.duplicates)
        put ("VBOOT_DUPLICATES") << duplicateNames[static_cast<int> (faults.duplicates)];

    if (! faults.repeatedReplies.empty())
    {
        auto& o = put ("VBOOT_REPEAT_REPLIES");

        for (std::size_t i = 0; i < faults.repeatedReplies.size(); ++i)
            o << (i == 0 ? "" : ",") << faults.repeatedReplies[i].nth << ':' << faults.repeatedReplies[i].ms;
    }

    return out.str();
}
