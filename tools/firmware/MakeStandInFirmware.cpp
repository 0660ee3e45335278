// Writes the stand-in firmware image, for builds and tests until the device maker's image
// is embedded instead. Usage: corvella_make_standin_firmware <output.hex> [seed]
// Another seed gives another image of the same shape: the tests build one in as if it were
// the maker's.
#include "StandInFirmware.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

int main (int argc, char** argv)
{
    if (argc != 2 && argc != 3)
    {
        std::fprintf (stderr, "usage: %s <output.hex> [seed]\n", argv[0]);
        return 2;
    }

    auto seed = standInFirmwareSeed;

    if (argc == 3)
    {
        char* end = nullptr;
        seed = std::strtoull (argv[2], &end, 0);

        if (end == argv[2] || *end != '\0')
        {
            std::fprintf (stderr, "%s: the seed '%s' is not a number\n", argv[0], argv[2]);
            return 2;
        }
    }

    const auto text = makeStandInFirmware (seed);
    std::ofstream out (argv[1], std::ios::binary | std::ios::trunc);
    out.write (text.data(), (std::streamsize) text.size());
    out.close();

    if (! out)
    {
        std::fprintf (stderr, "could not write %s\n", argv[1]);
        return 1;
    }

    return 0;
}
