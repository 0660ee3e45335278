// Takes and releases the KeepAwake hold when told to, for keep_awake_test.py and the Windows
// check under Wine.
//
//   keep_awake_probe [--reason TEXT]   takes the hold and prints "held" or "not held: <problem>";
//                                      the first line on stdin (or its end) releases it and
//                                      prints "released", the next one ends the probe
//   keep_awake_probe --repeat N        takes and releases it N times, then prints how long
//                                      each took on average
#include "KeepAwake.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>

namespace
{
void waitForLine()
{
    std::string line;
    std::getline (std::cin, line);
}

double microsecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count();
}

int repeat (int times)
{
    double taking = 0.0, releasing = 0.0;
    int held = 0;

    for (int i = 0; i < times; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        std::optional<KeepAwake> hold (std::in_place, KeepAwake::updateReason());
        taking += microsecondsSince (start);
        held += hold->isHeld() ? 1 : 0;

        const auto releaseStart = std::chrono::steady_clock::now();
        hold.reset();
        releasing += microsecondsSince (releaseStart);
    }

    std::cout << times << " holds, " << held << " held: take " << taking / times
              << " us, release " << releasing / times << " us on average" << std::endl;
    return 0;
}
}

int main (int argc, char* argv[])
{
    const std::string option = argc > 1 ? argv[1] : "";

    if (option == "--repeat" && argc == 3)
        return repeat (std::max (1, std::stoi (argv[2])));

    if (! option.empty() && ! (option == "--reason" && argc == 3))
    {
        std::cerr << "usage: keep_awake_probe [--reason TEXT | --repeat N]" << std::endl;
        return 2;
    }

    const auto reason = option.empty() ? KeepAwake::updateReason() : juce::String::fromUTF8 (argv[2]);

    {
        const KeepAwake hold (reason);

        if (hold.isHeld())
            std::cout << "held" << std::endl;
        else
            std::cout << "not held: " << hold.getProblem() << std::endl;

        waitForLine();
    }

    std::cout << "released" << std::endl;
    waitForLine();
    return 0;
}
