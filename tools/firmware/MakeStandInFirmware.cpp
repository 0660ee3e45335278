// Writes the stand-in firmware image, for builds and tests until the device maker's image
// is embedded instead. Usage: corvella_make_standin_firmware <output.hex>
#include "StandInFirmware.h"

#include <cstdio>
#include <fstream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <output.hex>\n", argv[0]);
        return 2;
    }

    const auto text = makeStandInFirmware();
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
