/*
 * Keeps written flash bytes in pages found by address / 256, with a bit for each byte written.
 * store is the one place that adds bytes and counts them; the comparisons rely on that count, and
 * conversion from a FlashMap goes through store too.
 */
#include "FlashPages.h"

bool FlashPages::store (std::uint32_t address, std::uint8_t value)
{
    const auto number = address / pageSize;

    if (lastPage == nullptr || number != lastPageNumber)
    {
        // Creates the page on first use. Map nodes stay put when others are inserted, so the
        // pointer remains valid until clear.
        lastPage = &pages[number];
        lastPageNumber = number;
    }

    const auto at = address % pageSize;
    auto& held = lastPage->values[at];

    if (! lastPage->written[at])
    {
        lastPage->written[at] = true;
        held = value;
        ++bytes;
        return false;
    }

    const auto conflict = held != value;
    held = value;
    return conflict;
}

void FlashPages::clear() noexcept
{
    pages.clear();
    bytes = 0;
    lastPage = nullptr;
}

FlashMap FlashPages::toMap() const
{
    FlashMap map;

    // Pages and offsets both ascend, so each byte belongs at the map's end and the hint avoids a
    // search.
    for (const auto& [number, page] : pages)
        for (std::uint32_t i = 0; i < pageSize; ++i)
            if (page.written[i])
                map.emplace_hint (map.end(), number * pageSize + i, page.values[i]);

    return map;
}

FlashPages FlashPages::fromMap (const FlashMap& map)
{
    FlashPages flash;

    for (const auto& [address, value] : map)
        flash.store (address, value);

    return flash;
}

bool FlashPages::holds (const FlashMap& map) const
{
    // With equal counts, finding every byte of map here also proves that nothing else is written.
    if (map.size() != bytes)
        return false;

    // Both in address order: one walk through each.
    auto page = pages.begin();

    for (const auto& [address, value] : map)
    {
        while (page != pages.end() && page->first < address / pageSize)
            ++page;

        if (page == pages.end() || page->first != address / pageSize)
            return false;

        const auto at = address % pageSize;

        if (! page->second.written[at] || page->second.values[at] != value)
            return false;
    }

    return true;
}

bool FlashPages::operator== (const FlashPages& other) const
{
    return bytes == other.bytes && pages == other.pages;
}
