#include "BootloaderArrivalWatch.h"

#include "CompressorUpdateMode.h"
#include "HidDeviceLink.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

/** What the watch and its thread share. */
struct BootloaderArrivalWatch::Looking
{
    std::mutex lock;
    std::condition_variable wake;
    bool cancelled = false;
    bool ended = false;
    std::atomic<int> looks { 0 };

    bool isCancelled()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return cancelled;
    }

    void end()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            ended = true;
        }

        wake.notify_all();
    }
};

BootloaderArrivalWatch::BootloaderArrivalWatch (Lister listBootloaders, std::function<void()> onArrival, int intervalMs)
    : looking (std::make_shared<Looking>()), arrived (std::move (onArrival))
{
    const std::weak_ptr<bool> watch = alive;

    // The arrival reaches the message thread only while this watch is there; the thread holds
    // what it shares with the watch for as long as it runs.
    std::thread ([state = looking, lister = std::move (listBootloaders), intervalMs, watch, this]
    {
        const struct Ending { Looking& s; ~Ending() { s.end(); } } ending { *state };
        auto previous = lister();
        ++state->looks;

        for (;;)
        {
            {
                std::unique_lock<std::mutex> guard (state->lock);

                if (state->wake.wait_for (guard, std::chrono::milliseconds (intervalMs), [&] { return state->cancelled; }))
                    return;
            }

            auto now = lister();
            ++state->looks;

            const auto isNew = [&previous] (const std::string& path)
            {
                return std::find (previous.begin(), previous.end(), path) == previous.end();
            };

            if (std::any_of (now.begin(), now.end(), isNew))
            {
                // A look can take seconds: cancelled meanwhile, it tells nothing. Posted under the
                // lock, so that a cancel comes either before, and is seen here, or after, and is
                // seen by the message.
                const std::lock_guard<std::mutex> guard (state->lock);

                if (state->cancelled)
                    return;

                juce::MessageManager::callAsync ([watch, state, this]
                {
                    if (watch.expired() || state->isCancelled())
                        return;

                    // The owner may delete this watch from the callback, so it runs from a copy.
                    if (const auto callback = arrived)
                        callback();
                });
                return;
            }

            previous = std::move (now);
        }
    }).detach();
}

// A look in progress normally ends within milliseconds; one that the HID layer holds up is
// let go, and the thread ends on its own after it.
BootloaderArrivalWatch::~BootloaderArrivalWatch()
{
    cancel();
    std::unique_lock<std::mutex> guard (looking->lock);
    looking->wake.wait_for (guard, std::chrono::milliseconds (stopWaitMs), [this] { return looking->ended; });
}

void BootloaderArrivalWatch::cancel()
{
    const std::lock_guard<std::mutex> guard (looking->lock);
    looking->cancelled = true;
    looking->wake.notify_all();
}

bool BootloaderArrivalWatch::hasEnded() const
{
    const std::lock_guard<std::mutex> guard (looking->lock);
    return looking->ended;
}

BootloaderArrivalWatch::Lister BootloaderArrivalWatch::attachedBootloaders()
{
    return []
    {
        std::vector<std::string> paths;

        for (const auto& listing : HidDeviceLink::list (CompressorUpdateMode::vendorId, CompressorUpdateMode::productId))
            paths.push_back (listing.path);

        return paths;
    };
}

int BootloaderArrivalWatch::getLooks() const noexcept
{
    return looking->looks.load();
}
