// The history's code in a process of its own, for history_test.py: many of them appending at
// once, on a full or read-only filesystem, and strings for a strict JSON parser to check.
//
//   history_probe append <file> <count> <tag>   appends count results; status 1 and the problem
//                                               on stderr for each that was not written
//   history_probe json <string>...              a line of JSON holding each string, given as
//                                               cp:<hex>,<hex>... (code points) or hex:<bytes>
//   history_probe numbers                       a line of JSON with numbers and other values

#include "JsonLine.h"
#include "UpdateHistory.h"

#include <cmath>
#include <iostream>
#include <limits>

namespace
{
    // A string as the framework holds it: code points (also ones that are no characters, which
    // it encodes all the same), or bytes as a device's serial number arrives.
    juce::String stringOf (const juce::String& argument)
    {
        juce::String text;

        if (argument.startsWith ("cp:"))
        {
            for (const auto& code : juce::StringArray::fromTokens (argument.substring (3), ",", {}))
                text += juce::String::charToString ((juce::juce_wchar) code.getHexValue32());
        }
        else if (argument.startsWith ("hex:"))
        {
            juce::MemoryBlock bytes;
            bytes.loadFromHexString (argument.substring (4));
            bytes.append ("", 1);
            text = juce::String (juce::CharPointer_UTF8 (static_cast<const char*> (bytes.getData())));
        }

        return text;
    }

    juce::var holding (const juce::String& text)
    {
        auto nested = std::make_unique<juce::DynamicObject>();
        nested->setProperty ("nested", text);

        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty ("value", text);
        object->setProperty ("list", juce::Array<juce::var> { text, juce::var (nested.release()) });

        if (text.isNotEmpty())
            object->setProperty (text, true);

        return juce::var (object.release());
    }

    juce::var numbers()
    {
        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty ("int", -2147483647 - 1);
        object->setProperty ("int64Max", std::numeric_limits<juce::int64>::max());
        object->setProperty ("int64Min", std::numeric_limits<juce::int64>::min());
        object->setProperty ("tenth", 0.1);
        object->setProperty ("huge", 1.0e300);
        object->setProperty ("tiny", 5.0e-324);
        object->setProperty ("negativeZero", -0.0);
        object->setProperty ("infinity", std::numeric_limits<double>::infinity());
        object->setProperty ("nan", std::numeric_limits<double>::quiet_NaN());
        object->setProperty ("yes", true);
        object->setProperty ("no", false);
        object->setProperty ("nothing", juce::var());
        object->setProperty ("emptyList", juce::Array<juce::var>());
        object->setProperty ("emptyObject", juce::var (new juce::DynamicObject()));
        return juce::var (object.release());
    }

    int append (const juce::File& file, int count, const juce::String& tag)
    {
        UpdateHistory history (file);
        int status = 0;

        for (int i = 0; i < count; ++i)
        {
            // Paths of different lengths: interleaved writes would show as broken lines.
            BootLoader::Figures figures;
            figures.devicePath = ("/dev/hidraw" + juce::String::repeatedString ("9", i % 37)).toStdString();
            figures.serialNumber = (tag + "-" + juce::String (i)).toStdString();
            figures.lastStatus = "status \"" + tag + "\"\a";

            juce::String problem;

            if (! history.append (UpdateHistory::makeRecord ("command line", UpdateOutcome::updated, figures,
                                                             UpdateHistory::newUpdateId()), problem))
            {
                std::cerr << problem << std::endl;
                status = 1;
            }
        }

        return status;
    }
}

int main (int argc, char* argv[])
{
    const juce::StringArray arguments (argv + 1, argc - 1);

    if (arguments[0] == "append" && arguments.size() == 4)
        return append (juce::File (arguments[1]), arguments[2].getIntValue(), arguments[3]);

    if (arguments[0] == "json")
    {
        for (int i = 1; i < arguments.size(); ++i)
            std::cout << JsonLine::toString (holding (stringOf (arguments[i]))) << '\n';

        return 0;
    }

    if (arguments[0] == "numbers")
    {
        std::cout << JsonLine::toString (numbers()) << '\n';
        return 0;
    }

    std::cerr << "usage: history_probe append <file> <count> <tag> | json <string>... | numbers" << std::endl;
    return 2;
}
