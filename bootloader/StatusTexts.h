#pragma once

#include "TextId.h"

/** The status texts an update goes through, as identifiers: the exchange, the update's thread
    and the BootLoader hand these on, and each owner makes its own words of them (Texts::get),
    or keeps the English text as the identifier of the history and the JSON lines
    (Texts::english). */
namespace StatusTexts
{
    constexpr TextId deviceConnected = TextId::statusDeviceConnected;
    constexpr TextId checkingDevice = TextId::statusCheckingDevice;
    constexpr TextId erasing = TextId::statusErasing;
    constexpr TextId programming = TextId::statusProgramming;

    /** The update stopped because the device stopped answering, went away, or did not take the
        closing command. */
    constexpr TextId noResponse = TextId::statusNoResponse;

    /** The update stopped because its next command could not be prepared from the image. */
    constexpr TextId rewindFailed = TextId::statusRewindFailed;
    constexpr TextId badImage = TextId::statusBadImage;
}
