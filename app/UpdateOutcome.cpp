/*
 * Turns an update's failure into an outcome, and an outcome into an exit number or a fixed word
 * for records. The two failure functions supply outcomes that exitStatus and name can then
 * translate. Nothing here keeps state, so the calls may come in any order.
 */
#include "UpdateOutcome.h"

#include "BootCommand.h"

namespace UpdateOutcomes
{
int exitStatus (UpdateOutcome outcome) noexcept
{
    // The numbers rise in the enum's order of severity, so the worst of several outcomes also has
    // the highest status.
    switch (outcome)
    {
        case UpdateOutcome::updated:       return 0;
        case UpdateOutcome::noBootloader:  return 3;
        case UpdateOutcome::wrongDevice:   return 4;
        case UpdateOutcome::claimed:       return 5;
        case UpdateOutcome::notOpened:     return 6;
        case UpdateOutcome::stopped:       return 7;
        case UpdateOutcome::interrupted:   return 8;
        case UpdateOutcome::imageUnreadable: return 9;
    }

    // Reached only by a value outside the enumerators, which counts as stopped, as it does in
    // name.
    return 7;
}

const char* name (UpdateOutcome outcome) noexcept
{
    switch (outcome)
    {
        case UpdateOutcome::updated:       return "updated";
        case UpdateOutcome::noBootloader:  return "no-bootloader";
        case UpdateOutcome::wrongDevice:   return "wrong-device";
        case UpdateOutcome::claimed:       return "claimed";
        case UpdateOutcome::notOpened:     return "not-opened";
        case UpdateOutcome::stopped:       return "stopped";
        case UpdateOutcome::interrupted:   return "interrupted";
        case UpdateOutcome::imageUnreadable: return "image-unreadable";
    }

    return "stopped";
}

UpdateOutcome ofFailure (const BootLoader::Figures& figures) noexcept
{
    // getFigures fills devicePath only after a device was opened, so an empty path means that none
    // was.
    return figures.devicePath.empty() ? UpdateOutcome::noBootloader : UpdateOutcome::wrongDevice;
}

UpdateOutcome ofOpenFailure (const DeviceOpenFailure& failure) noexcept
{
    switch (failure.reason)
    {
        case DeviceOpenFailure::Reason::notFound:     return UpdateOutcome::noBootloader;
        case DeviceOpenFailure::Reason::claimed:      return UpdateOutcome::claimed;
        // Both reasons leave the switch and end as notOpened, apart from a device that was not
        // found.
        case DeviceOpenFailure::Reason::accessDenied:
        case DeviceOpenFailure::Reason::otherError:   break;
    }

    return UpdateOutcome::notOpened;
}

const char* commandName (std::uint8_t code) noexcept
{
    switch (code)
    {
        case 0:                                              return "none";
        case codeOf (BootCommand::checkDevice):        return "check";
        case codeOf (BootCommand::erase):              return "erase";
        case codeOf (BootCommand::program):            return "program";
        case codeOf (BootCommand::finish):             return "finish";
        default:                                             break;
    }

    // Code 4, for one, ends here.
    return "other";
}
}
