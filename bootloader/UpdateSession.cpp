#include "UpdateSession.h"

#include "HidDeviceLink.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace
{
    /** The sessions whose threads have not ended, by the order they were made in. */
    struct SessionOrder
    {
        std::mutex lock;
        std::condition_variable changed;
        std::set<std::uint64_t> live;
        std::uint64_t nextTurn = 1;
    };

    SessionOrder& order()
    {
        static SessionOrder instance;
        return instance;
    }
}

UpdateSession::UpdateSession (const void* imageData, std::size_t imageSize,
                              unsigned short vendor, unsigned short product)
    : exchange (imageData, imageSize), vendorId (vendor), productId (product)
{
    auto& o = order();
    const std::lock_guard<std::mutex> guard (o.lock);
    turn = o.nextTurn++;
    o.live.insert (turn);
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
    exitRequested = true;
    passEvent.signal();
    order().changed.notify_all();
    return endedEvent.wait (timeoutMs);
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
        return exitRequested || *o.live.begin() == turn;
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
        // An earlier update of this program still holds the device.
        openFailure = { DeviceOpenFailure::Reason::claimed, 0, {} };
        openFailed = true;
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

    DeviceOpenFailure failure;
    std::unique_ptr<DeviceLink> device = HidDeviceLink::openFirst (vendorId, productId, failure);

    // Looked for once only; the BootLoader's countdown reports the failure and its reason.
    if (device == nullptr)
    {
        openFailure = failure;
        openFailed = true;
        end();
        return;
    }

    exchange.setStatusText ("Device connected");
    connected = true;

    while (! exitRequested)
    {
        exchange.receiveStep (*device);
        exchange.transmitStep (*device);

        // A pass every millisecond while a command is out. With nothing to send and no reply
        // awaited the thread looks less often, so that an idle screen does not wake it a
        // thousand times a second; wake() brings it at once when a command is armed.
        passEvent.wait (exchange.isIdle() ? idlePassMs : busyPassMs);
    }

    device.reset();
    connected = false;
    end();
}
