#include "ReplyWait.h"

ReplyWait::Outcome ReplyWait::waitUntil (Clock::time_point due, Waiter& waiter)
{
    const auto spinFrom = waiter.spinIsFree() ? due - spinSpan : due;

    if (waiter.now() < spinFrom && waiter.sleepUntil (spinFrom))
        return Outcome::woken;

    if (waiter.now() >= due)
        return Outcome::due;

    if (! waiter.beginSpin())
        return waiter.sleepUntil (due) && waiter.now() < due ? Outcome::woken : Outcome::due;

    // The reply is there at due in any case; what else could end the read sooner (a close,
    // an unplugging) can wait the few microseconds left, so the reader listens for nothing
    // while it spins, and the lock is free meanwhile for the other devices and handles. The
    // spin ends at due, at most spinSpan away when the sleep ended on time.
    waiter.unlock();

    while (waiter.now() < due)
        waiter.pause();

    waiter.lock();
    waiter.endSpin();
    return Outcome::due;
}
