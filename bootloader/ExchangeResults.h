#pragma once

#include "UpdateSnapshot.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <mutex>
#include <string>

/** The hand-over of an update's results to the message thread. The exchange writes them in
    pieces as it goes, on whichever thread it runs; the message thread reads them whole, as one
    UpdateSnapshot. Everything here is guarded by one lock; any thread. */
class ExchangeResults final
{
public:
    void setStatusText (TextId text);

    /** Sets the phase's text; the first time, the phase begins (UpdateSnapshot::phaseBegan). */
    void beginPhase (UpdateSnapshot::Phase phase);
    void publishProgress (double fraction);
    void setOutcome (UpdateSnapshot::Outcome outcome);

    /** Stops the update, with the text of its cause, in one step. */
    void stop (UpdateSnapshot::StopCause cause);

    /** The device takes no writes: stops the update without a text. */
    void refuseWrites (const std::string& detail);

    /** The closing command's write returned. A failed write also sets the no-response text.
        An update that was stopped meanwhile stays stopped, whatever the write did. */
    void noteFinishWrite (bool succeeded);

    void countWrite (bool resend);
    void noteAnswered (std::uint8_t code);

    [[nodiscard]] UpdateSnapshot getSnapshot() const;

    /** The snapshot's outcomeSerial alone, cheap enough to ask after every pass. */
    [[nodiscard]] std::uint32_t getOutcomeSerial() const;

private:
    void setStatusTextLocked (TextId text);
    void setOutcomeLocked (UpdateSnapshot::Outcome outcome);

    mutable std::mutex lock;
    UpdateSnapshot state;
};
