#include "KeepAwake.h"

bool KeepAwake::isHeld() const noexcept
{
    return hold != nullptr;
}

const juce::String& KeepAwake::getProblem() const noexcept
{
    return problem;
}

juce::String KeepAwake::updateReason()
{
    return "Writing new firmware into the Corvella Compressor";
}
