#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** An update that began erasing a device and never ended (the program crashed, was killed or
    lost power), as the welcome screen tells of it: which device and when. The history finds
    them; the screen only shows them. */
struct UnfinishedUpdateNotice
{
    juce::String time;           ///< when it started, ISO 8601 as the history writes it
    juce::String devicePath;
    juce::String serialNumber;   ///< empty when the device has none
};

using UnfinishedUpdateNotices = std::vector<UnfinishedUpdateNotice>;
