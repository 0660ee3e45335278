#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/** What a control file says about one unit: plugged in or not, the strings it reports and
    which plugging-in it is. */
struct UnitDirective
{
    bool present = true;
    std::optional<std::wstring> serialNumber, productName;   ///< unset: the unit's own
    std::uint32_t plug = 0;   ///< a new value is a new plugging-in, even with nothing else changed

    bool operator== (const UnitDirective& other) const
    {
        return present == other.present && serialNumber == other.serialNumber
               && productName == other.productName && plug == other.plug;
    }

    bool operator!= (const UnitDirective& other) const   { return ! (*this == other); }
};

/** Reads a control file's text (the syntax is in README.md): one line per unit or range of
    units, "3 present serial=0003", "4-16 absent"; a later line overrides an earlier one for
    the same unit. directives gets one entry per unit, empty for a unit the text leaves out.
    Returns false with the line and the problem in error when the text cannot be used;
    directives is then left alone. */
[[nodiscard]] bool parseUnitControl (const std::string& text, std::size_t unitCount,
                                     std::vector<std::optional<UnitDirective>>& directives, std::string& error);
