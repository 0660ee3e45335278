/*
 * Checks how the text of a control file is read and how a change of the file is noticed.
 * parseUnitControl turns a text into one optional directive for each unit, empty where the text
 * says nothing of that unit, and on a bad line it returns false with an error and leaves the
 * directives alone. ControlFileWatch hands out the whole text when poll finds a change and nothing
 * otherwise, so the steps of its test depend on the polls before them.
 */
#include "ControlFileWatch.h"
#include "UnitControl.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace
{
    using Directives = std::vector<std::optional<UnitDirective>>;

    // An unset string differs from an empty one: present() stands for a line without serial=,
    // present (L"") for one that has serial= with nothing after it.
    UnitDirective present (std::optional<std::wstring> serial = {}, std::optional<std::wstring> product = {}, std::uint32_t plug = 0)
    {
        return { true, std::move (serial), std::move (product), plug };
    }

    const UnitDirective absent { false, {}, {}, 0 };

    // Gives text such as "1:absent plug=0 2:present serial(0) plug=0 3:- " for a failure message.
    // Strings appear by length alone, so two of the same length look alike here.
    std::string describe (const Directives& directives)
    {
        std::string text;

        for (std::size_t i = 0; i < directives.size(); ++i)
        {
            const auto& d = directives[i];
            text += std::to_string (i + 1) + ":";

            if (! d.has_value())
            {
                text += "- ";
                continue;
            }

            text += d->present ? "present" : "absent";

            if (d->serialNumber.has_value())
                text += " serial(" + std::to_string (d->serialNumber->size()) + ")";

            if (d->productName.has_value())
                text += " product(" + std::to_string (d->productName->size()) + ")";

            text += " plug=" + std::to_string (d->plug) + " ";
        }

        return text;
    }
}

TEST (UnitControl, ReadsEachUnitsLine)
{
    struct Case { const char* text; Directives expected; };
    // A later line replaces all that an earlier one said of the same unit: after "1 absent", unit
    // 1 has lost its serial X. The parser receives \x20 as four characters and must decode it,
    // since a plain space would end the setting. A plug=0 reads the same as no plug at all.
    const Case cases[] {
        { "", { {}, {}, {} } },
        { "# nothing\n\n   \n", { {}, {}, {} } },
        { "2 absent", { {}, absent, {} } },
        { "1-3 absent\n2 present serial=\n", { absent, present (L""), absent } },
        { "  3\tpresent   serial=A\\x20B product=P plug=12\r\n", { {}, {}, present (L"A B", L"P", 12) } },
        { "1 present serial=X\n2 present serial=X\n1 absent\n", { absent, present (L"X"), {} } },
        { "1-1 present plug=0\n", { present(), {}, {} } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        Directives directives;
        std::string error;
        ASSERT_TRUE (parseUnitControl (c.text, 3, directives, error)) << error;
        EXPECT_EQ (directives, c.expected) << describe (directives);
    }
}

TEST (UnitControl, RefusesWhatItCannotUseAndSaysWhere)
{
    struct Case { const char* text; const char* named; };
    const Case cases[] {
        { "0 absent", "line 1: expected a unit from 1 to 3" },
        { "4 absent", "line 1: expected a unit from 1 to 3" },
        { "\n3-2 absent", "line 2: expected a unit" },
        { "1-4 absent", "expected a unit" },
        { "x absent", "expected a unit" },
        { "1", "line 1: expected present or absent" },
        { "1 on", "expected present or absent" },
        { "1 present serial", "unknown setting \"serial\"" },
        { "1 present serial=1 serial=2", "serial= given twice" },
        { "1 present plug=-1", "plug=: expected a whole number" },
        { "1 present product=\\q", "product=: escape" },
        { "1 absent plug=2", "plug= is for a present unit" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        // Starts with content, so both a cleared and a partly filled result would show after a
        // refusal.
        Directives directives { present (L"kept"), {}, {} };
        std::string error;
        EXPECT_FALSE (parseUnitControl (c.text, 3, directives, error));
        EXPECT_NE (error.find (c.named), std::string::npos) << error;
        EXPECT_EQ (directives, (Directives { present (L"kept"), {}, {} })) << "changed on a refused text";
    }
}

// Each change is seen at the next look, however it is written, and a look with no change
// gives nothing. The look that the library's many threads make without polling says a change
// may be there exactly when a poll would read the file, and takes nothing away from it.
TEST (ControlFileWatch, GivesTheTextAtEachChange)
{
    // The process id keeps test runs at the same time from sharing a file.
    const auto path = testing::TempDir() + "vboot-watch-" + std::to_string (getpid());
    std::remove (path.c_str());
    ControlFileWatch watch (path);

    EXPECT_TRUE (watch.mayHaveChanged()) << "before the first poll";
    EXPECT_EQ (watch.poll(), std::optional<std::string> ("")) << "a missing file reads as empty";
    EXPECT_FALSE (watch.mayHaveChanged()) << "the file is still missing";
    EXPECT_EQ (watch.poll(), std::nullopt);

    std::ofstream (path + ".new") << "1 absent\n";
    ASSERT_EQ (std::rename ((path + ".new").c_str(), path.c_str()), 0);
    EXPECT_TRUE (watch.mayHaveChanged()) << "a new file renamed into place";
    EXPECT_TRUE (watch.mayHaveChanged()) << "asked again: the first look took nothing";
    // The poll takes the change, which the two looks before it did not, so the next poll gives
    // nothing.
    EXPECT_EQ (watch.poll(), std::optional<std::string> ("1 absent\n"));
    EXPECT_EQ (watch.poll(), std::nullopt);

    // In place and at once: the same inode and size, and where the file system's clock is
    // coarse (a tick of 4 or 10 ms), the same modification time; the time is set here as such
    // a clock gives it.
    for (const auto* text : { "2 absent\n", "3 absent\n", "2 absent\n" })
    {
        std::ofstream (path, std::ios::trunc) << text;
        timespec now {};
        ASSERT_EQ (::clock_gettime (CLOCK_REALTIME, &now), 0);
        // Rounds down to a multiple of 10 ms: 123,456,789 ns becomes 120,000,000. Rewrites within
        // one such step get equal times.
        now.tv_nsec -= now.tv_nsec % 10'000'000;
        const timespec times[2] { now, now };
        // Has to follow the closing of the stream, because a later write would set the
        // modification time anew.
        ASSERT_EQ (::utimensat (AT_FDCWD, path.c_str(), times, 0), 0);

        // The three texts are all nine bytes long, and the third repeats the first, so the content
        // has to be compared with the last text given out.
        EXPECT_EQ (watch.poll(), std::optional<std::string> (text));
        EXPECT_EQ (watch.poll(), std::nullopt);
    }

    std::remove (path.c_str());
    // Removing the file is a change like any other and gives the empty text of a missing file.
    EXPECT_EQ (watch.poll(), std::optional<std::string> (""));
}
