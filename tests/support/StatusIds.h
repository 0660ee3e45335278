#pragma once

#include "Texts.h"

#include <stdexcept>

/** The identifier whose English text is english: so that a test may hand a screen or an owner
    the status it would get, written as the words everyone reads. Throws for words no text has,
    so that a mistyped status fails the test that names it. */
inline TextId statusId (const juce::String& english)
{
    for (const auto id : allTextIds)
        if (Texts::english (id) == english)
            return id;

    throw std::invalid_argument ("no text reads \"" + english.toStdString() + "\"");
}
