/*
 * Paces texts by letting each one given out reserve the time until freeAtMs, the estimated end of
 * its speech; a progress figure can only wait in last place.
 */
#include "AnnouncementQueue.h"

#include <algorithm>

void AnnouncementQueue::add (const juce::String& text, Kind kind)
{
    if (text.isEmpty())
        return;

    // Whatever comes after a figure makes it stale.
    waiting.erase (std::remove_if (waiting.begin(), waiting.end(), [] (const Waiting& w) { return w.kind == Kind::progress; }),
                   waiting.end());

    waiting.push_back ({ text, kind });
}

std::optional<juce::String> AnnouncementQueue::takeDue (double nowMs)
{
    if (waiting.empty() || nowMs < freeAtMs)
        return std::nullopt;

    auto text = waiting.front().text;
    waiting.pop_front();
    given (text, nowMs);
    return text;
}

std::optional<double> AnnouncementQueue::nextDueMs() const
{
    if (waiting.empty())
        return std::nullopt;

    // May lie in the past, which means due now.
    return freeAtMs;
}

juce::StringArray AnnouncementQueue::takeAll (double nowMs)
{
    juce::StringArray result;

    for (const auto& w : waiting)
        if (w.kind == Kind::text)
            result.add (w.text);

    waiting.clear();

    // The texts go out together, so the last one sets when the next may follow.
    if (! result.isEmpty())
        given (result[result.size() - 1], nowMs);

    return result;
}

// 20 characters give 1650 ms; from 60 on it stays at 4450 ms.
double AnnouncementQueue::speakingMs (const juce::String& text)
{
    // About 14 characters a second, a screen reader's usual rate, and a pause between texts.
    return 250.0 + 70.0 * juce::jmin (text.length(), 60);
}

void AnnouncementQueue::given (const juce::String& text, double nowMs)
{
    freeAtMs = nowMs + speakingMs (text);
}
