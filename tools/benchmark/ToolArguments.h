#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

/** The benchmark tools' options that take a whole number, written "--count 5" (as their usage
    and BENCHMARKS.md give them) or "--count=5". */
namespace ToolArguments
{
    /** text as a plain decimal number from lowest to highest; nothing for anything else. */
    inline std::optional<std::uint64_t> wholeNumber (const juce::String& text, std::uint64_t lowest, std::uint64_t highest)
    {
        // 18 digits always fit the framework's signed 64-bit parser; more could overflow it.
        if (text.isEmpty() || text.length() > 18 || ! text.containsOnly ("0123456789"))
            return std::nullopt;

        const auto value = static_cast<std::uint64_t> (text.getLargeIntValue());

        if (value < lowest || value > highest)
            return std::nullopt;

        return value;
    }

    /** Takes an option and its number out of args: fallback where the option is absent, nothing
        where its value is missing or not a number from lowest to highest. */
    inline std::optional<std::uint64_t> takeNumber (juce::ArgumentList& args, juce::StringRef option, std::uint64_t fallback,
                                                    std::uint64_t lowest, std::uint64_t highest)
    {
        const auto index = args.indexOfOption (option);

        if (index < 0)
            return fallback;

        const auto joined = args[index].text.containsChar ('=');

        if (! joined && index + 1 >= args.size())
            return std::nullopt;

        const auto text = joined ? args[index].getLongOptionValue() : args[index + 1].text;
        args.arguments.removeRange (index, joined ? 1 : 2);
        return wholeNumber (text, lowest, highest);
    }
}
