#pragma once

#include <juce_core/juce_core.h>

#include <deque>
#include <optional>

/** The texts a screen reader is given to read out, one after another: a screen reader cuts
    short what it is saying when the next text comes, so each is given only once the one
    before has had time to be said. A progress figure is only worth hearing while it is
    the newest news: whatever comes while it waits replaces it.

    Pure logic on a clock given by the caller (milliseconds), so that the pacing can be
    tested without waiting.
*/
class AnnouncementQueue final
{
public:
    enum class Kind { text, progress };

    /** Queues a text (an empty one is not read). */
    void add (const juce::String& text, Kind kind);

    /** The next text due at nowMs, taken from the queue; none while the one before is still
        being said. */
    std::optional<juce::String> takeDue (double nowMs);

    /** When the next text waiting is due, if one is. */
    std::optional<double> nextDueMs() const;

    /** Every text waiting, at once and in order, leaving out progress figures: for a new
        screen, whose own words then cut short what is left. */
    juce::StringArray takeAll (double nowMs);

    /** About how long a screen reader at its usual rate takes to say the text. */
    static double speakingMs (const juce::String& text);

private:
    struct Waiting
    {
        juce::String text;
        Kind kind;
    };

    void given (const juce::String& text, double nowMs);

    std::deque<Waiting> waiting;
    double freeAtMs = 0.0;
};
