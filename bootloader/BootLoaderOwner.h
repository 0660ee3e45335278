#pragma once

#include <juce_core/juce_core.h>

/** What a BootLoader reports to, on the message thread only. The wizard screen implements
    it; tests may implement it to watch a BootLoader on its own.

    bootloaderFinished and bootloaderFailed may delete the reporting BootLoader; it touches
    nothing of itself after either call.
*/
class BootLoaderOwner
{
public:
    virtual ~BootLoaderOwner() = default;

    /** The latest status text of the update. */
    virtual void bootloaderStatusChanged (const juce::String& text) = 0;

    /** The fraction of the image sent, from 0 to 1. */
    virtual void bootloaderProgressChanged (double fraction) = 0;

    /** The update ended without success: no device, a wrong device. */
    virtual void bootloaderFailed() = 0;

    /** Every record was answered by the device and the closing command has been written. */
    virtual void bootloaderFinished() = 0;
};
