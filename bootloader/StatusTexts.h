#pragma once

/** The status texts an update shows as it goes. They are written here only: the exchange,
    the update's thread and the BootLoader set them, and the screens name them. */
namespace StatusTexts
{
    constexpr const char* deviceConnected = "Device connected";
    constexpr const char* checkingDevice = "Checking device...";
    constexpr const char* erasing = "Erasing...";
    constexpr const char* programming = "Programming...";

    /** The update stopped because the device stopped answering, went away, or did not take the
        closing command. */
    constexpr const char* noResponse = "There was no response from device";

    /** The update stopped because its next command could not be prepared from the image. */
    constexpr const char* rewindFailed = "Error in resetting the file pointer";
    constexpr const char* badImage = "Not a valid hex file.";
}
