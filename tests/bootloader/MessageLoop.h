#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace MessageLoop
{
    /** Runs the message loop until done() holds or timeoutMs have passed. Returns whether it
        holds. The limit is for a test that would otherwise hang, never a measure. */
    inline bool pumpUntil (const std::function<bool()>& done, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);

        while (! done())
        {
            if (juce::Time::getMillisecondCounter() > deadline)
                return false;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }

        return true;
    }

    /** Runs the loop until every message posted before this call has been delivered. */
    inline bool drain (int timeoutMs)
    {
        auto delivered = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([delivered] { *delivered = true; });
        return pumpUntil ([delivered] { return *delivered; }, timeoutMs);
    }
}
