#pragma once

#include "FlashImage.h"

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <map>

/** The device's flash as it keeps it: 256-byte pages that hold the bytes written and which of
    them were, so that a whole image takes a few hundred allocations and about its own size,
    where a FlashMap takes one allocation and some 40 bytes for every byte. A bench of
    devices in one process would otherwise spend more of its time faulting in fresh memory
    than updating. Only written bytes count, as in a FlashMap.
*/
class FlashPages final
{
public:
    /** Writes value at address. Returns true when the address already held another value,
        which is replaced. */
    bool store (std::uint32_t address, std::uint8_t value);

    void clear() noexcept;

    /** The bytes written. */
    [[nodiscard]] std::size_t size() const noexcept   { return bytes; }
    [[nodiscard]] bool empty() const noexcept         { return bytes == 0; }

    [[nodiscard]] FlashMap toMap() const;
    [[nodiscard]] static FlashPages fromMap (const FlashMap& map);

    /** Whether exactly the bytes of map are written, with its values: as toMap() == map,
        without making a map. */
    [[nodiscard]] bool holds (const FlashMap& map) const;

    /** The same bytes written, with the same values. */
    [[nodiscard]] bool operator== (const FlashPages& other) const;
    [[nodiscard]] bool operator!= (const FlashPages& other) const   { return ! (*this == other); }

private:
    static constexpr std::uint32_t pageSize = 256;

    struct Page
    {
        std::array<std::uint8_t, pageSize> values {};   // 0 where nothing was written
        std::bitset<pageSize> written;

        bool operator== (const Page& other) const   { return written == other.written && values == other.values; }
    };

    std::map<std::uint32_t, Page> pages;   // by address / pageSize
    std::size_t bytes = 0;
    Page* lastPage = nullptr;              // where the last store went: records come in order
    std::uint32_t lastPageNumber = 0;
};
