#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

/** Reads a fuzz input front to back as small decisions and byte runs. Past the end it
    gives zeros and empty runs, so a target never needs to check before it reads. */
class FuzzInput final
{
public:
    FuzzInput (const std::uint8_t* d, std::size_t n) noexcept : data (d), size (n) {}

    [[nodiscard]] bool empty() const noexcept          { return pos >= size; }

    [[nodiscard]] std::uint8_t byte() noexcept         { return empty() ? 0 : data[pos++]; }

    [[nodiscard]] std::uint16_t word() noexcept
    {
        const auto low = byte();
        return static_cast<std::uint16_t> (low | (byte() << 8));
    }

    /** Up to wanted bytes from the input, in place; count tells how many there were. */
    [[nodiscard]] const std::uint8_t* take (std::size_t wanted, std::size_t& count) noexcept
    {
        count = std::min (wanted, size - std::min (pos, size));
        const auto* run = data + std::min (pos, size);
        pos += count;
        return run;
    }

private:
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
};

/** A broken invariant: says which, then aborts so that the fuzzer keeps the input. */
inline void fuzzCheck (bool holds, const char* invariant)
{
    if (! holds)
    {
        std::fprintf (stderr, "invariant broken: %s\n", invariant);
        std::abort();
    }
}
