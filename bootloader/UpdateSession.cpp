#include "UpdateSession.h"

#include "HidDeviceLink.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace
{
    /** The sessions whose threads have not ended, by the order they were made in, with the
        path each one opens (empty: the first device found). */
    struct SessionOrder
    {
        std::mutex lock;
        std::condition_variable changed;
        std::map<std::uint64_t, std::string> live;
        std::uint64_t nextTurn = 1;

        /** Whether an earlier session may still open the device that the one at turn opens. */
        bool earlierOnSameDevice (std::uint64_t turn, const std::string& path) const
        {
            for (const auto& [earlierTurn, earlierPath] : live)
                if (earlierTurn < turn && (path.empty() || earlierPath.empty() || earlierPath == path))
                    return true;

            return false;
        }
    };

    SessionOrder& order()
    {
        static SessionOrder instance;
        return instance;
    }
}

UpdateSession::UpdateSession (const void* imageData, std::size_t imageSize,
                              unsigned short vendor, unsigned short product, const std::string& devicePath)
    : exchange (imageData, imageSize), vendorId (vendor), productId (product), path (devicePath)
{
    auto& o = order();
    const std::lock_guard<std::mutex> guard (o.lock);
    turn = o.nextTurn++;
    o.live.emplace (turn, path);
}

UpdateSession::~UpdateSession()
{
    // A session whose thread never ran must not hold up the ones after it.
    end();
}

void UpdateSession::start()
{
    // The thread holds the session for as long as it runs.
    std::thread ([self = shared_from_this()] { self->run(); }).detach();
}

bool UpdateSession::stop (int timeoutMs)
{
    {
        // Requested under the lock that a session waiting for its turn looks under: set between
        // its look and its wait, the request and its wake-up would both be missed, and the
        // session would stay listed until its turn timed out.
        auto& o = order();
        const std::lock_guard<std::mutex> guard (o.lock);
        exitRequested = true;
        o.changed.notify_all();
    }

    passEvent.signal();
    return endedEvent.wait (timeoutMs);
}

void UpdateSession::setHandOver (std::function<void()> callback)
{
    const std::lock_guard<std::mutex> guard (handOverLock);
    handOverCallback = std::move (callback);
}

void UpdateSession::handOver()
{
    const std::lock_guard<std::mutex> guard (handOverLock);

    if (handOverCallback)
        handOverCallback();
}

bool UpdateSession::endSearch()
{
    {
        const std::lock_guard<std::mutex> guard (searchLock);

        if (connected)
            return true;

        searchEnded = true;
        openFailure = lastFailure;
    }

    openFailed = true;
    passEvent.signal();
    return false;
}

bool UpdateSession::waitForAllToEnd (int timeoutMs)
{
    auto& o = order();
    std::unique_lock<std::mutex> guard (o.lock);
    return o.changed.wait_for (guard, std::chrono::milliseconds (timeoutMs), [&] { return o.live.empty(); });
}

bool UpdateSession::waitForTurn()
{
    auto& o = order();
    std::unique_lock<std::mutex> guard (o.lock);
    return o.changed.wait_for (guard, std::chrono::milliseconds (turnTimeoutMs), [&]
    {
        return exitRequested || ! o.earlierOnSameDevice (turn, path);
    });
}

void UpdateSession::end()
{
    if (ended.exchange (true))
        return;

    {
        auto& o = order();
        const std::lock_guard<std::mutex> guard (o.lock);
        o.live.erase (turn);
    }

    order().changed.notify_all();
    endedEvent.signal();
}

void UpdateSession::run()
{
    juce::Thread::setCurrentThreadName ("Corvella bootloader");

    if (! waitForTurn())
    {
        // An earlier update in this program still holds the device.
        {
            const std::lock_guard<std::mutex> guard (searchLock);
            lastFailure = { DeviceOpenFailure::Reason::claimed, 0, {}, path, {} };
            looked = true;
        }

        searching = true;
        end();
        return;
    }

    if (exitRequested)
    {
        end();
        return;
    }

    searching = true;

    // A bootloader enumerates a moment after the front-panel keys, so it is looked for again
    // until it is open or the BootLoader's countdown ends the search.
    std::unique_ptr<DeviceLink> device;

    while (! exitRequested)
    {
        DeviceOpenFailure failure;
        auto opened = HidDeviceLink::open (vendorId, productId, path, failure);

        {
            const std::lock_guard<std::mutex> guard (searchLock);
            lastFailure = failure;
            looked = true;

            // Found too late: the user has been told already that there is none.
            if (searchEnded)
                opened.reset();

            if (opened != nullptr)
            {
                openedPath = opened->getPath();
                openedSerialNumber = opened->getSerialNumber();
                device = std::move (opened);
                exchange.beginPhase (UpdateSnapshot::Phase::deviceConnected);
                connected = true;
            }

            if (device != nullptr || searchEnded)
                break;
        }

        passEvent.wait (searchPassMs);
    }

    if (device != nullptr)
        handOver();

    if (device == nullptr)
    {
        end();
        return;
    }

    // Found without a path: from now on only the sessions on this device wait for it.
    if (path.empty())
    {
        auto& o = order();

        {
            const std::lock_guard<std::mutex> guard (o.lock);
            o.live[turn] = openedPath;
        }

        o.changed.notify_all();
    }

    auto outcomeSerial = exchange.getOutcomeSerial();

    while (! exitRequested)
    {
        // A command is armed only while the exchange is idle (the device check, finish), and
        // then the thread waits on the event, which wake() ends. So the thread never sits in a
        // device read while a command waits to be written.
        const auto readable = exchange.receiveStep (*device, exchange.isIdle() ? 0 : replyWaitMs);
        exchange.transmitStep (*device);

        if (const auto serial = exchange.getOutcomeSerial(); serial != outcomeSerial)
        {
            outcomeSerial = serial;
            handOver();
        }

        // With nothing to send and no reply awaited the thread looks less often, so that an
        // idle screen does not wake it a thousand times a second; a reply the device sends
        // unasked is still seen within idlePassMs.
        if (exchange.isIdle())
            passEvent.wait (idlePassMs);
        else if (! readable)
            passEvent.wait (busyPassMs);
    }

    device.reset();
    connected = false;
    end();
}
