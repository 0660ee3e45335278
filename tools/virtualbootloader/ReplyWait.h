#pragma once

#include <chrono>

/** How a reader of the virtual device waits for a reply that becomes readable at a known
    moment. A real device's reply ends the host's read from the USB controller's interrupt,
    at once; a timed wait ends when the scheduler gets round to it, tens of microseconds late
    and more on a busy machine, and that lateness would be taken for the host's own. So the
    reader sleeps until shortly before the moment and spins through the rest with the lock
    given up, and its read returns at the moment itself. Only the last spinSpan is spun, so a
    waiting reader costs little CPU; and a reader whose waiter says too many are spinning
    already sleeps through to the moment, a little late, so that many readers together never
    spin more than a few cores.

    The clock, the sleep and the lock are the caller's, so that a test can give its own.
*/
class ReplyWait final
{
public:
    using Clock = std::chrono::steady_clock;

    /** The stretch before the moment that is spun, not slept: longer than a timed wait's
        usual lateness here (10 to 50 us), and at most 15 % of a core when replies come every
        millisecond. */
    static constexpr Clock::duration spinSpan = std::chrono::microseconds (150);

    /** What the wait needs from its caller, who holds the lock when it calls waitUntil. */
    class Waiter
    {
    public:
        virtual ~Waiter() = default;

        [[nodiscard]] virtual Clock::time_point now() = 0;

        /** Sleeps until t, giving up the lock meanwhile. Returns true when something woke it
            sooner (a write, a close: the reader has to look again), false at t. */
        [[nodiscard]] virtual bool sleepUntil (Clock::time_point t) = 0;

        virtual void unlock() = 0;
        virtual void lock() = 0;

        /** Between two looks at the clock while spinning. */
        virtual void pause() = 0;

        /** Asked before the spin, with the lock held: false when the reader should sleep
            through the rest instead (too many others are spinning). A true is followed by
            endSpin, with the lock held again. */
        [[nodiscard]] virtual bool beginSpin()   { return true; }

        /** Asked before the first sleep: false when a spin would be refused now, so that the
            reader sleeps to the moment in one go rather than twice. */
        [[nodiscard]] virtual bool spinIsFree()  { return true; }
        virtual void endSpin() {}
    };

    enum class Outcome
    {
        due,    ///< the moment has come (never sooner)
        woken   ///< woken while asleep: the caller looks at the device again
    };

    /** Waits until due, or until woken while asleep. Called and returns with the lock held. */
    static Outcome waitUntil (Clock::time_point due, Waiter& waiter);
};
