#pragma once

#include "UpdateHistory.h"

#include <ostream>

/** What --history prints: each record of the history a line, oldest first, as text or as a
    line of JSON that always carries its "event" ("started" or "result"; a version 1 record
    is a result). The file is read in bounded memory; a damaged line is skipped and the count
    of them is told on err at the end.
*/
namespace HistoryListing
{
    /** Prints the history and returns the exit status: 0, also when there is no history yet
        (text: "No updates recorded (path)."), or 1 when it cannot be read (a folder, no access). */
    [[nodiscard]] int print (const UpdateHistory& history, bool json, std::ostream& out, std::ostream& err);
}
