#pragma once

#include <cstdint>

/** Comparisons of millisecond times that stay right when the counter wraps (every 49.7 days):
    two times are compared by their difference, never by their values. */
namespace WrapSafeTime
{
    [[nodiscard]] constexpr bool isAfter (std::uint32_t time, std::uint32_t reference) noexcept
    {
        return static_cast<std::int32_t> (time - reference) > 0;
    }

    [[nodiscard]] constexpr std::uint32_t laterOf (std::uint32_t a, std::uint32_t b) noexcept
    {
        return isAfter (a, b) ? a : b;
    }

    /** How long from now until time; 0 once it has come. */
    [[nodiscard]] constexpr std::uint32_t msUntil (std::uint32_t time, std::uint32_t now) noexcept
    {
        return isAfter (time, now) ? time - now : 0u;
    }
}
