/*
 * Reads a control text that says, line by line, which units are present and with what strings and
 * plug number. Each line is cut into words: the first names the units, the second their presence,
 * and the rest are key=value settings. Parsing stops at the first bad line, and the caller's
 * directives are replaced only when the whole text has been accepted.
 */
#include "UnitControl.h"

#include "DeviceSettings.h"

#include <cstdlib>
#include <sstream>

namespace
{
    bool parseUnitNumber (const std::string& text, std::size_t unitCount, std::size_t& number)
    {
        // Four digits at most, so strtoul cannot overflow. The digit check also refuses the sign
        // and blanks it would accept.
        if (text.empty() || text.size() > 4 || text.find_first_not_of ("0123456789") != std::string::npos)
            return false;

        number = std::strtoul (text.c_str(), nullptr, 10);
        return number >= 1 && number <= unitCount;
    }

    /** "n" or "n-m", from 1. */
    bool parseUnits (const std::string& text, std::size_t unitCount, std::size_t& first, std::size_t& last)
    {
        const auto dash = text.find ('-');

        if (dash == std::string::npos)
        {
            if (! parseUnitNumber (text, unitCount, first))
                return false;

            last = first;
            return true;
        }

        // "2-4" gives 2 and 4, while "4-2" fails the order check. An open end such as "-3" leaves
        // an empty number, and in "1-2-3" the second part still holds a dash; both are refused.
        return parseUnitNumber (text.substr (0, dash), unitCount, first)
               && parseUnitNumber (text.substr (dash + 1), unitCount, last) && first <= last;
    }

    // Runs of blanks count as one, and there is no quoting: a space inside a serial or product
    // string has to be written as \x20, which parseDeviceString resolves.
    std::vector<std::string> words (const std::string& line)
    {
        std::vector<std::string> found;
        std::string word;

        for (auto c : line)
        {
            if (c == ' ' || c == '\t')
            {
                if (! word.empty())
                    found.push_back (word);

                word.clear();
            }
            else
            {
                word += c;
            }
        }

        if (! word.empty())
            found.push_back (word);

        return found;
    }

    /** The directive of one line's words after the units, or false with the problem. */
    bool parseDirective (const std::vector<std::string>& lineWords, UnitDirective& directive, std::string& problem)
    {
        if (lineWords.size() < 2 || (lineWords[1] != "present" && lineWords[1] != "absent"))
        {
            problem = "expected present or absent after the unit";
            return false;
        }

        directive.present = lineWords[1] == "present";

        for (std::size_t i = 2; i < lineWords.size(); ++i)
        {
            const auto& word = lineWords[i];
            // Split at the first equals sign, so a value may contain more of them. Without one,
            // key is the whole word and the check below refuses it.
            const auto equals = word.find ('=');
            const auto key = word.substr (0, equals);
            const auto value = equals == std::string::npos ? std::string() : word.substr (equals + 1);

            if (equals == std::string::npos || (key != "serial" && key != "product" && key != "plug"))
            {
                problem = "unknown setting \"" + word + "\": expected serial=, product= or plug=";
                return false;
            }

            if (! directive.present)
            {
                problem = key + "= is for a present unit";
                return false;
            }

            if (key == "plug")
            {
                // Nine digits at most: 999999999 still fits in 32 bits, so the cast loses nothing.
                if (value.empty() || value.size() > 9 || value.find_first_not_of ("0123456789") != std::string::npos)
                {
                    problem = "plug=: expected a whole number";
                    return false;
                }

                directive.plug = static_cast<std::uint32_t> (std::strtoul (value.c_str(), nullptr, 10));
                continue;
            }

            // A reference to the optional that the key selects, so one piece of code serves both.
            // It being set already is what shows a repeated key, and "serial=" sets it to an empty
            // string, which differs from leaving it unset.
            auto& field = key == "serial" ? directive.serialNumber : directive.productName;

            if (field.has_value())
            {
                problem = key + "= given twice";
                return false;
            }

            std::wstring parsed;
            std::string stringProblem;

            if (! parseDeviceString (value, parsed, stringProblem))
            {
                problem = key + "=: " + stringProblem;
                return false;
            }

            field = parsed;
        }

        return true;
    }
}

bool parseUnitControl (const std::string& text, std::size_t unitCount,
                       std::vector<std::optional<UnitDirective>>& directives, std::string& error)
{
    // One slot for each unit, empty until a line names it, so the caller can tell units that were
    // not mentioned from those declared absent.
    std::vector<std::optional<UnitDirective>> parsed (unitCount);
    std::istringstream lines (text);
    std::string line;

    // Blank and comment lines are counted as well, so the number in an error matches what an
    // editor shows.
    for (int lineNumber = 1; std::getline (lines, line); ++lineNumber)
    {
        // A file written on Windows ends its lines with CR LF.
        if (! line.empty() && line.back() == '\r')
            line.pop_back();

        const auto lineWords = words (line);

        // words never returns an empty word, so the first character exists. Only a # at the start
        // of a line makes a comment; after a directive it is read as a setting and refused.
        if (lineWords.empty() || lineWords.front().front() == '#')
            continue;

        std::size_t first = 0, last = 0;
        UnitDirective directive;
        std::string problem;

        // The outcome is carried by problem rather than by parseDirective's result, so each
        // failing path in there has to fill it in.
        if (! parseUnits (lineWords.front(), unitCount, first, last))
            problem = "expected a unit from 1 to " + std::to_string (unitCount) + " or a range such as 1-"
                      + std::to_string (unitCount) + ", not \"" + lineWords.front() + "\"";
        else
            parseDirective (lineWords, directive, problem);

        if (! problem.empty())
        {
            error = "line " + std::to_string (lineNumber) + ": " + problem;
            return false;
        }

        // A later line replaces the whole directive of a unit and merges nothing: after "1-4
        // present serial=A", the line "3 present" leaves unit 3 without that serial. Units count
        // from 1, slots from 0.
        for (auto unit = first; unit <= last; ++unit)
            parsed[unit - 1] = directive;
    }

    directives = std::move (parsed);
    error.clear();
    return true;
}
