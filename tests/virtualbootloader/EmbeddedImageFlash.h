#pragma once

#include "BinaryData.h"
#include "FlashImage.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

/** What the device's flash must hold after a whole update with the embedded image, read
    once with the device's own HEX reader. */
inline const FlashMap& embeddedImageFlash()
{
    static const FlashMap flash = []
    {
        FlashMap f;
        std::string error;
        EXPECT_TRUE (flashFromIntelHex (BinaryData::firmware_hex, static_cast<std::size_t> (BinaryData::firmware_hexSize),
                                        f, error)) << error;
        return f;
    }();

    return flash;
}
