#include "BootloaderArrivalWatch.h"

#include "BootLoader.h"
#include "HidDeviceLink.h"

#include <algorithm>

BootloaderArrivalWatch::BootloaderArrivalWatch (Lister listBootloaders, std::function<void()> onArrival, int intervalMs)
    : lister (std::move (listBootloaders)), arrived (std::move (onArrival))
{
    previous = lister();
    looks = 1;
    startTimer (intervalMs);
}

BootloaderArrivalWatch::Lister BootloaderArrivalWatch::attachedBootloaders()
{
    return []
    {
        std::vector<std::string> paths;

        for (const auto& listing : HidDeviceLink::list (BootLoader::vendorId, BootLoader::productId))
            paths.push_back (listing.path);

        return paths;
    };
}

void BootloaderArrivalWatch::look()
{
    auto now = lister();
    ++looks;

    const auto isNew = [this] (const std::string& path)
    {
        return std::find (previous.begin(), previous.end(), path) == previous.end();
    };

    const auto anyNew = std::any_of (now.begin(), now.end(), isNew);
    previous = std::move (now);

    if (! anyNew)
        return;

    // The owner may delete this watch from the callback, so the callback runs from a copy.
    stopTimer();
    const auto callback = arrived;
    callback();
}
