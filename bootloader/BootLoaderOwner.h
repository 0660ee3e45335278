#pragma once

#include "DeviceOpenFailure.h"
#include "UpdateSnapshot.h"

#include <juce_core/juce_core.h>

/** What a BootLoader reports to, on the message thread only. The wizard screen implements
    it; tests may implement it to watch a BootLoader on its own.

    The one rule for deleting: the owner may delete the reporting BootLoader inside any of these
    calls. After each call the BootLoader touches nothing of itself unless it has found that it
    still exists.
*/
class BootLoaderOwner
{
public:
    virtual ~BootLoaderOwner() = default;

    /** A status text of the update, as its identifier: the text of each phase as it begins (UpdateSnapshot::Phase),
        once and in order, however quickly the next one followed, then the latest text whenever
        it changes. */
    virtual void bootloaderStatusChanged (TextId text) = 0;

    /** The fraction of the image sent, from 0 to 1. */
    virtual void bootloaderProgressChanged (double fraction) = 0;

    /** The update ended without success before anything was erased: no device, a wrong
        device. */
    virtual void bootloaderFailed() = 0;

    /** The update ended because the bootloader was there but could not be opened (the
        reason is never notFound). Comes instead of bootloaderFailed, at the same time; an
        owner that does not tell the two apart gets bootloaderFailed. */
    virtual void bootloaderNotOpened (const DeviceOpenFailure& failure)
    {
        juce::ignoreUnused (failure);
        bootloaderFailed();
    }

    /** The update has stopped: the device stopped answering or went away, the closing
        command could not be written, or the next command could not be prepared from the
        image; cause says which, and the status text says so. Nothing more is sent. Starting
        a new update is the way on. */
    virtual void bootloaderStopped (UpdateSnapshot::StopCause cause) = 0;

    /** A reply came after bootloaderStopped after all, and the update goes on. */
    virtual void bootloaderResumed() = 0;

    /** Every record was answered by the device and the closing command has been written. */
    virtual void bootloaderFinished() = 0;
};
