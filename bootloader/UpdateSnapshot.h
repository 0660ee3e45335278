#pragma once

#include "StatusTexts.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

/** Everything an update has come to, as the message thread is to be told of it: one copy,
    taken under one lock, so that its fields always belong together. A text, a fraction or an
    outcome that is new since an earlier copy shows as a higher serial number. */
struct UpdateSnapshot
{
    enum class Outcome
    {
        running,
        wrongDevice,       ///< the device check was answered as by another device
        writeRefused,      ///< the device takes no writes; refusalDetail says what the device layer said
        stopped,           ///< nothing more is sent; stopCause says why
        programmingDone,   ///< every record was answered: the closing command is due
        finishWritten,     ///< the closing command went out
        finishFailed       ///< the closing command could not be written
    };

    /** Why an update stopped; each cause has its own status text (textOf). */
    enum class StopCause
    {
        noResponse,     ///< the device stopped answering, went away, or did not take the closing command
        badImage,       ///< a line of the image is not a record that fits a report
        rewindFailed    ///< the image could not be read from its start
    };

    /** The steps every update goes through, in this order, each begun by its status text
        (textOf). */
    enum class Phase
    {
        deviceConnected,
        checkingDevice,
        erasing,
        programming
    };

    static constexpr std::size_t phaseCount = 4;

    TextId statusText {};              ///< the latest; none before the first (statusSerial 0)
    std::uint32_t statusSerial = 0;    ///< counts the texts set, the same text again included

    /** For each phase, the statusSerial of the text that began it; 0 while it has not begun.
        A phase begins once: its text set again later (programming going on after a stop) is
        only the latest text. So a reader that samples the snapshot now and then still learns
        of every phase, however quickly the next one followed. */
    std::array<std::uint32_t, phaseCount> phaseBegan {};

    double progress = 0.0;             ///< the fraction of the image sent
    std::uint32_t progressSerial = 0;
    Outcome outcome = Outcome::running;
    std::uint32_t outcomeSerial = 0;   ///< counts the outcomes set, so that one reached again shows
    StopCause stopCause = StopCause::noResponse;
    std::string refusalDetail;

    /** Figures of the whole update so far, for its record: writes of commands, first ones and
        resends alike (failed ones included); the resends alone; the code of the last command
        the device answered (0 before any). */
    std::uint32_t commandsSent = 0;
    std::uint32_t resends = 0;
    std::uint8_t lastAnswered = 0;

    /** Whether nothing more is sent unless a late reply moves the update on again. */
    [[nodiscard]] bool hasStopped() const noexcept
    {
        return outcome == Outcome::stopped || outcome == Outcome::writeRefused || outcome == Outcome::finishFailed;
    }
};

/** The status text that begins a phase. */
[[nodiscard]] constexpr TextId textOf (UpdateSnapshot::Phase phase) noexcept
{
    switch (phase)
    {
        case UpdateSnapshot::Phase::deviceConnected:  return StatusTexts::deviceConnected;
        case UpdateSnapshot::Phase::checkingDevice:   return StatusTexts::checkingDevice;
        case UpdateSnapshot::Phase::erasing:          return StatusTexts::erasing;
        case UpdateSnapshot::Phase::programming:      return StatusTexts::programming;
    }

    return StatusTexts::deviceConnected;
}

/** What to tell a reader who has heard the texts up to statusSerial seenSerial: the text of
    each phase begun since, in the order they began, then the latest text, unless it is the
    text of a phase just told (nothing is told twice). Empty when no text is new. */
[[nodiscard]] std::vector<TextId> statusTextsSince (const UpdateSnapshot& state, std::uint32_t seenSerial);

/** The status text that says why an update stopped. */
[[nodiscard]] constexpr TextId textOf (UpdateSnapshot::StopCause cause) noexcept
{
    switch (cause)
    {
        case UpdateSnapshot::StopCause::noResponse:    return StatusTexts::noResponse;
        case UpdateSnapshot::StopCause::badImage:      return StatusTexts::badImage;
        case UpdateSnapshot::StopCause::rewindFailed:  return StatusTexts::rewindFailed;
    }

    return StatusTexts::noResponse;
}
