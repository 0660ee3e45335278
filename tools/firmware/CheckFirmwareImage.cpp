// Refuses a firmware image that is not a clean Intel HEX text, so that a damaged image
// never gets into the program. Usage: corvella_check_firmware <image.hex> [<name to show>]
// Prints the first bad line and exits with 1; exits with 0 and prints nothing otherwise.
#include "FirmwareImageCheck.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main (int argc, char** argv)
{
    if (argc != 2 && argc != 3)
    {
        std::fprintf (stderr, "usage: %s <image.hex> [<name to show>]\n", argv[0]);
        return 2;
    }

    std::ifstream in (argv[1], std::ios::binary);

    if (! in)
    {
        std::fprintf (stderr, "%s: cannot read the firmware image\n", argv[argc - 1]);
        return 1;
    }

    // The build checks its own copy of the image but names the file the developer chose.
    const std::string shownName { argc == 3 ? argv[2] : argv[1] };
    const std::string image { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    const auto problem = checkFirmwareImage (image);

    if (problem.found())
    {
        std::fprintf (stderr, "%s\n", describeProblem (shownName, problem).c_str());
        return 1;
    }

    return 0;
}
