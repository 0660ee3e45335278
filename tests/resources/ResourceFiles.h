#pragma once

#include <fstream>
#include <iterator>
#include <string>

// Where the resource files lie; the build passes the paths in.
inline const std::string resourcesDir { CORVELLA_TEST_RESOURCES_DIR };
inline const std::string standInFirmwarePath { resourcesDir + "/firmware.hex" };
inline const std::string embeddedFirmwarePath { CORVELLA_TEST_FIRMWARE_IMAGE };

/** The whole file as bytes; empty when it cannot be read (the tests then fail on content). */
inline std::string readResourceFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}
