/*
 * Reports the outcome that each system's constructor leaves in the object.
 */
#include "KeepAwake.h"

#include "Texts.h"

bool KeepAwake::isHeld() const noexcept
{
    // Stays null when the constructor sets a problem instead.
    return hold != nullptr;
}

const juce::String& KeepAwake::getProblem() const noexcept
{
    return problem;
}

juce::String KeepAwake::updateReason()
{
    return Texts::get (TextId::keepAwakeReason);
}
