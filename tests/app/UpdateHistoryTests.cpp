/*
 * Checks the strict one-object JSON line reader and its writer, then the update history built on
 * them: one JSON object per line in a private file. The reader tests work on text in memory. The
 * history tests append records through the class under test, or write the file by hand where a
 * damaged one is wanted, and then read it back or look at its bytes, modes and links. Start and
 * result records are tied by an update id, and the search for unfinished updates relies on that
 * tie, on the device and on the process named in the start. Process-wide settings that a test
 * changes, such as the umask or the file-size limit, are put back before its results are checked.
 */
#include "JsonLine.h"
#include "UpdateHistory.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    // Passes the length along with the bytes, so what is parsed does not depend on a terminator.
    juce::var parse (const std::string& text)
    {
        return JsonLine::parseObject (text.data(), text.size());
    }

    // A file that does not exist gives an empty string, as the load result is not looked at; tests
    // that compare contents therefore write the file first.
    std::string bytesOf (const juce::File& file)
    {
        juce::MemoryBlock content;
        file.loadFileAsData (content);
        return content.toString().toStdString();
    }

    // Only the path and serial number differ between tests. The fixed values come back in the
    // append test: 3012 as commandsSent, and 0x05 as the text "finish".
    BootLoader::Figures figuresOf (const std::string& path, const std::string& serial)
    {
        BootLoader::Figures figures;
        figures.devicePath = path;
        figures.serialNumber = serial;
        figures.commandsSent = 3012;
        figures.lastAnswered = 0x05;
        figures.lastStatus = "Finished";
        return figures;
    }

    // A process that has ended, its status collected: no process has its id now (until the
    // ids wrap round, far away).
    juce::int64 pidOfAnEndedProcess()
    {
        // The child leaves through _exit, which skips exit handlers and does not flush the stdio
        // buffers it inherited, so no test output appears twice.
        const auto child = ::fork();

        if (child == 0)
            ::_exit (0);

        // Until its parent has waited for it, an ended child remains as a zombie that still holds
        // its pid and would look like an existing process.
        int status = 0;
        ::waitpid (child, &status, 0);
        return child;
    }

    // GoogleTest builds a new fixture for each test, so every test starts with a folder of its own
    // and no history.
    class UpdateHistoryTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // TemporaryFile only picks a free name; this makes it a folder. The state folder below
            // it is left out on purpose: append has to create both that and the program's folder.
            ASSERT_TRUE (folder.getFile().createDirectory().wasOk());
        }

        // The declaration order matters: each of these members is initialised from the one before
        // it.
        juce::TemporaryFile folder;
        juce::File stateHome = folder.getFile().getChildFile ("state");
        juce::File file = stateHome.getChildFile ("cv-fu-tcompressor").getChildFile ("history.jsonl");
        UpdateHistory history { file };

        juce::var appended (const juce::var& record)
        {
            juce::String problem;
            EXPECT_TRUE (history.append (record, problem)) << problem;
            return record;
        }

        // Collects the records in file order. Pass a Reading to also get the status and the count
        // of damaged lines.
        std::vector<juce::var> records (UpdateHistory::Reading* reading = nullptr) const
        {
            std::vector<juce::var> found;
            const auto result = history.forEachRecord ([&] (const juce::var& r) { found.push_back (r); });

            if (reading != nullptr)
                *reading = result;

            return found;
        }
    };
}

TEST (JsonLineTest, ReadsExactlyOneStrictObject)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool isObject;
    };

    // Raw literals hand the backslash itself to the parser, while ordinary ones such as "\x01" or
    // "\n" put the actual byte into the text. The trailing \r in "spaced" counts as white space,
    // so a line ending in CR LF still reads.
    const Case cases[] = {
        { "plain", R"({"version":2,"a":[1,-2.5e3,true,false,null,{}],"b":"x"})", true },
        { "spaced", " \t{ \"a\" : 1 , \"b\" : [ ] }\r ", true },
        { "cut off", R"({"version":2,"ti)", false },
        { "two glued", R"({"a":1}{"b":2})", false },
        { "garbage after", R"({"a":1} x)", false },
        { "an array", "[1]", false },
        { "a string", R"("x")", false },
        { "empty", "", false },
        { "a raw control character", "{\"a\":\"\x01\"}", false },
        { "a raw line break in a string", "{\"a\":\"\n\"}", false },
        { "single quotes", "{'a':1}", false },
        { "a leading zero", R"({"a":01})", false },
        { "a trailing comma", R"({"a":1,})", false },
        { "no digits after the point", R"({"a":1.})", false },
        { "a JavaScript escape", R"({"a":"\a"})", false },
        { "a short \\u escape", R"({"a":"\u12"})", false },
        { "NaN", R"({"a":NaN})", false },
        { "an unquoted key", "{a:1}", false },
        { "deeper than the limit", "{\"a\":" + std::string (40, '[') + std::string (40, ']') + "}", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (parse (c.text).isObject(), c.isObject) << c.name << ": " << c.text;
}

// Whatever a string holds, reading it yields valid Unicode: anything that is not a character
// becomes U+FFFD, and the rest of the string is kept rather than the record refused.
TEST (JsonLineTest, MakesEveryStringACharacterString)
{
    struct Case
    {
        const char* name;
        std::string text;
        juce::String value;
    };

    const auto replacement = juce::String::charToString (0xfffd);

    // The pair decodes as 0x10000 + (0x3c << 10) + 0x39b = 0x1f39b. Bad UTF-8 is replaced byte by
    // byte: ff c0 80 gives three replacements, and so does ed a0 80, which would encode the
    // surrogate U+D800.
    const Case cases[] = {
        { "a surrogate pair", R"({"v":"\ud83c\udf9b"})", juce::String::charToString (0x1f39b) },
        { "a lone high surrogate", R"({"v":"a\ud800b"})", "a" + replacement + "b" },
        { "a lone low surrogate", R"({"v":"\udc00"})", replacement },
        { "a high surrogate before another escape", R"({"v":"\ud800\u0041"})", replacement + "A" },
        { "NUL", R"({"v":"a\u0000b"})", "a" + replacement + "b" },
        { "invalid UTF-8", "{\"v\":\"a\xff\xc0\x80z\"}", "a" + replacement + replacement + replacement + "z" },
        { "an encoded surrogate", "{\"v\":\"\xed\xa0\x80\"}", replacement + replacement + replacement },
        { "escapes", R"({"v":"\"\\\/\b\f\n\r\t"})", "\"\\/\b\f\n\r\t" },
    };

    for (const auto& c : cases)
    {
        const auto record = parse (c.text);
        EXPECT_EQ (record["v"].toString(), c.value) << c.name;
        // Replacement is done once, on reading; writing the value and reading it again must change
        // nothing more.
        EXPECT_EQ (parse (JsonLine::toString (record).toStdString())["v"].toString(), c.value) << c.name << ": written back";
    }
}

// The values sit on the edges of the number types: 2147483647 is the largest 32-bit int, one more
// needs 64 bits, and the negative one is the smallest 64-bit integer, whose magnitude has no
// positive counterpart. 1e400 is beyond a double and is written as null, since JSON has no
// infinity. The keys are deliberately not in alphabetical order, so sorting them would show.
TEST (JsonLineTest, KeepsNumbersAndKeyOrder)
{
    const auto record = parse (R"({"z":2147483647,"a":2147483648,"m":-9223372036854775808,"d":0.1,"big":1e400})");

    ASSERT_TRUE (record.isObject());
    EXPECT_TRUE (record["z"].isInt());
    EXPECT_EQ ((juce::int64) record["a"], (juce::int64) 2147483648LL);
    EXPECT_EQ ((juce::int64) record["m"], std::numeric_limits<juce::int64>::min());
    EXPECT_EQ ((double) record["d"], 0.1);
    EXPECT_EQ (JsonLine::toString (record),
               R"({"z": 2147483647, "a": 2147483648, "m": -9223372036854775808, "d": 0.1, "big": null})");
}

TEST_F (UpdateHistoryTest, AppendsWholeRecordsInAFolderOfTheUsersOwn)
{
    // With no mask the modes arrive exactly as requested, so 0700 and 0600 below must come from
    // the history code and not from the user's umask. The mask belongs to the whole process and is
    // restored before any ASSERT can leave the test.
    const auto previousMask = ::umask (0);
    const auto updateId = UpdateHistory::newUpdateId();
    const auto figures = figuresOf ("/dev/hidraw4", "0001");
    appended (UpdateHistory::makeStartRecord ("command line", updateId, figures));
    appended (UpdateHistory::makeRecord ("command line", UpdateOutcome::updated, figures, updateId));
    ::umask (previousMask);

    for (const auto& made : { stateHome, file.getParentDirectory() })
    {
        // The word "struct" is needed because the function stat hides the type of the same name.
        // Masking with 0777 drops the file-type bits.
        struct stat status {};
        ASSERT_EQ (::stat (made.getFullPathName().toRawUTF8(), &status), 0);
        EXPECT_EQ (status.st_mode & 0777, 0700u) << made.getFullPathName();
    }

    struct stat status {};
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &status), 0);
    EXPECT_EQ (status.st_mode & 0777, 0600u);

    const auto found = records();
    ASSERT_EQ (found.size(), 2u) << bytesOf (file);
    EXPECT_EQ (found[0]["event"].toString(), "started");
    EXPECT_EQ (found[1]["event"].toString(), "result");

    for (const auto& record : found)
    {
        EXPECT_EQ ((int) record["version"], 2);
        EXPECT_EQ (record["updateId"].toString(), updateId);
        EXPECT_EQ (record["devicePath"].toString(), "/dev/hidraw4");
        EXPECT_EQ (record["serialNumber"].toString(), "0001");
    }

    EXPECT_EQ ((juce::int64) found[0]["process"]["pid"], (juce::int64) ::getpid());
    EXPECT_EQ (found[1]["result"].toString(), "updated");
    EXPECT_EQ (found[1]["lastAnswered"].toString(), "finish");
    EXPECT_EQ ((juce::int64) found[1]["commandsSent"], 3012);
}

// A record that does not fit: the file keeps what it had, and the problem says what happened.
// The file-size limit gives a short write (part of the record fits) or none at all.
TEST_F (UpdateHistoryTest, ARecordThatDoesNotFitLeavesTheFileWhole)
{
    // The first append creates the file, so the limits below are counted from a file that already
    // holds one whole record.
    appended (UpdateHistory::makeRecord ("wizard", UpdateOutcome::stopped, figuresOf ("/dev/hidraw1", "0001")));
    const auto before = bytesOf (file);

    struct Case
    {
        const char* name;
        rlim_t room;
        const char* problem;
    };

    for (const auto& c : { Case { "a few bytes of room", 10, "cut back after a short write: " },
                           Case { "no room", 0, "not written: " } })
    {
        rlimit previous {};
        ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &previous), 0);
        // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error that
        // append can report.
        const auto previousSignal = std::signal (SIGXFSZ, SIG_IGN);
        auto limited = previous;
        // The limit applies to the file's size, so the room is what is left past the present end:
        // with 10, ten bytes of the record go in and must be cut off again; with 0, none do. Only
        // the soft limit is lowered, because an unprivileged process could not raise the hard one
        // again.
        limited.rlim_cur = (rlim_t) before.size() + c.room;
        ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limited), 0);

        juce::String problem;
        const auto written = history.append (UpdateHistory::makeRecord ("wizard", UpdateOutcome::updated,
                                                                         figuresOf ("/dev/hidraw1", "0001")),
                                             problem);
        ::setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousSignal);

        EXPECT_FALSE (written) << c.name;
        EXPECT_TRUE (problem.startsWith (c.problem)) << c.name << ": " << problem;
        EXPECT_TRUE (problem.contains (file.getFullPathName())) << c.name << ": " << problem;
        EXPECT_EQ (bytesOf (file), before) << c.name;
    }
}

TEST_F (UpdateHistoryTest, NeverFollowsALink)
{
    const auto elsewhere = folder.getFile().getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());
    const auto target = elsewhere.getChildFile ("precious.txt");
    ASSERT_TRUE (target.replaceWithText ("not a history\n", false, false, "\n"));

    struct Case
    {
        const char* name;
        juce::File link;
        juce::File pointsTo;
        bool folderMade;
        const char* problem;
    };

    // The link stands once in place of the history file and once in place of the folder above it.
    // folderMade says how much exists beforehand: the link to the file needs the program's folder
    // to stand in, while the link to the folder needs that name to be free.
    for (const auto& c : { Case { "the file", file, target, true, "not written: " },
                           Case { "the program's folder", file.getParentDirectory(), elsewhere, false, "cannot make " } })
    {
        ASSERT_TRUE ((c.folderMade ? file.getParentDirectory() : stateHome).createDirectory().wasOk());
        ASSERT_TRUE (c.pointsTo.createSymbolicLink (c.link, true)) << c.name;

        juce::String problem;
        EXPECT_FALSE (history.append (UpdateHistory::makeRecord ("wizard", UpdateOutcome::updated, figuresOf ("/dev/hidraw1", "1")),
                                      problem)) << c.name;
        EXPECT_TRUE (problem.startsWith (c.problem) && problem.contains ("symbolic link")) << c.name << ": " << problem;
        EXPECT_TRUE (problem.contains (file.getFullPathName())) << c.name << ": where the history is: " << problem;
        EXPECT_EQ (bytesOf (target), "not a history\n") << c.name;
        // The one child is precious.txt; a followed folder link would have left a history file
        // beside it.
        EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << c.name;
        // The link goes first, so that the recursive delete, itself told not to follow links, has
        // no way into the other folder, and the next case finds the names free.
        ASSERT_TRUE (c.link.deleteFile());
        ASSERT_TRUE (file.getParentDirectory().deleteRecursively (false));
    }
}

// A record cut off by a crash (no line break at its end) is one damaged line; the next record
// starts on a line of its own.
TEST_F (UpdateHistoryTest, ACutOffRecordSwallowsNoOther)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (file.replaceWithText (R"({"version":2,"event":"result","devicePath":"/dev/hid)"));
    // Append has to notice the missing line break and add one first; otherwise both records would
    // share a line and both would be lost.
    appended (UpdateHistory::makeRecord ("wizard", UpdateOutcome::updated, figuresOf ("/dev/hidraw2", "0002")));

    UpdateHistory::Reading reading;
    const auto found = records (&reading);
    EXPECT_EQ (reading.damagedLines, 1);
    ASSERT_EQ (found.size(), 1u) << bytesOf (file);
    EXPECT_EQ (found[0]["devicePath"].toString(), "/dev/hidraw2");
}

TEST_F (UpdateHistoryTest, ReadingSkipsDamagedLinesAndCountsThem)
{
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    // Of the seven lines, the first and last are read. Four are damaged: the cut-off one, the two
    // glued objects (one damaged line, neither object kept), the overlong one and the binary one.
    // The empty line counts as neither. The overlong line is valid JSON, but its string alone
    // already has longestLine characters.
    const std::string lines[] = {
        R"({"version": 1, "time": "2026-01-01T10:00:00.000Z", "result": "updated", "devicePath": "/dev/hidraw0"})",
        R"({"version":2,"ti)",
        "",
        R"({"version":2,"event":"result","result":"stopped"}{"version":2,"event":"result","result":"updated"})",
        "{\"version\":2,\"event\":\"result\",\"lastStatus\":\"" + std::string (UpdateHistory::longestLine, 'x') + "\"}",
        "\x01\x02 binary",
        R"({"version":2,"event":"started","updateId":"last"})",
    };

    juce::String content;

    for (const auto& line : lines)
        content << juce::String::fromUTF8 (line.data(), (int) line.size()) << "\n";

    // The explicit "\n" keeps JUCE from writing its default CR LF line ends.
    ASSERT_TRUE (file.replaceWithText (content, false, false, "\n"));

    UpdateHistory::Reading reading;
    const auto found = records (&reading);
    EXPECT_EQ (reading.status, UpdateHistory::Reading::Status::read);
    EXPECT_EQ (reading.damagedLines, 4);
    ASSERT_EQ (found.size(), 2u);
    EXPECT_EQ ((int) found[0]["version"], 1);
    EXPECT_EQ (found[0]["result"].toString(), "updated");
    EXPECT_EQ (found[1]["updateId"].toString(), "last");
}

TEST_F (UpdateHistoryTest, ReadingAFolderOrNothing)
{
    EXPECT_EQ (history.forEachRecord ([] (const juce::var&) {}).status, UpdateHistory::Reading::Status::noFile);

    // Creates a folder under the history file's own name, which must be reported as unreadable and
    // not as a missing file.
    ASSERT_TRUE (file.createDirectory().wasOk());
    const auto reading = history.forEachRecord ([] (const juce::var&) {});
    EXPECT_EQ (reading.status, UpdateHistory::Reading::Status::unreadable);
    EXPECT_TRUE (reading.problem.contains ("folder")) << reading.problem;
}

// An update whose start has no result, whose process has ended and whose device has not been
// updated since, is unfinished: found after the program was killed or the computer went off.
TEST_F (UpdateHistoryTest, FindsUpdatesThatNeverFinished)
{
    const auto ended = pidOfAnEndedProcess();
    // Makes a genuine start record for this running process, then lets the callback alter its
    // process part. The object is shared by reference, so the change shows in the record that is
    // appended.
    const auto start = [&] (const char* id, const std::string& path, const std::string& serial,
                            const std::function<void (juce::DynamicObject&)>& process)
    {
        auto record = UpdateHistory::makeStartRecord ("wizard", id, figuresOf (path, serial));
        process (*record["process"].getDynamicObject());
        appended (record);
    };

    const auto endedProcess = [&] (juce::DynamicObject& p) { p.setProperty ("pid", ended); };
    const auto thisProcess = [] (juce::DynamicObject&) {};
    const auto result = [&] (UpdateOutcome outcome, const std::string& path, const std::string& serial, const char* id)
    {
        appended (UpdateHistory::makeRecord ("command line", outcome, figuresOf (path, serial), id));
    };

    // Each id names its case. "running" is left out because this test process is alive, and
    // "answered" because a result with the same id closes a start, even when that result is
    // "stopped".
    start ("ended", "/dev/hidraw1", "S1", endedProcess);
    start ("running", "/dev/hidraw2", "S2", thisProcess);
    start ("answered", "/dev/hidraw3", "S3", endedProcess);
    result (UpdateOutcome::stopped, "/dev/hidraw3", "S3", "answered");
    start ("updated later", "/dev/hidraw4", "S4", endedProcess);
    start ("same path, other serial", "/dev/hidraw5", "S5", endedProcess);
    start ("no serial", "/dev/hidraw6", "", endedProcess);
    start ("not updated since", "/dev/hidraw7", "S7", endedProcess);
    // The pid is that of this live process here and in the next case; a different boot id or start
    // time alone must show that the recorded process is gone.
    start ("another boot", "/dev/hidraw8", "S8", [] (juce::DynamicObject& p) { p.setProperty ("bootId", "00000000-0000"); });
    start ("pid reused", "/dev/hidraw9", "S9", [] (juce::DynamicObject& p)
           { p.setProperty ("startTime", (juce::int64) p.getProperty ("startTime") + 1); });
    // These results carry no id, so they can only count through the device. S4 matches by serial
    // although its path changed; S5x at the old path is another device, so S5 stays unfinished.
    // With no serial in the start, the path decides, which settles hidraw6. S7 was stopped, not
    // updated, so it stays.
    result (UpdateOutcome::updated, "/dev/hidraw0", "S4", "");
    result (UpdateOutcome::updated, "/dev/hidraw5", "S5x", "");
    result (UpdateOutcome::updated, "/dev/hidraw6", "S6", "");
    result (UpdateOutcome::stopped, "/dev/hidraw7", "S7", "");

    std::vector<std::string> ids;

    for (const auto& u : history.findUnfinished())
        ids.push_back (u.updateId.toStdString());

    // Unfinished updates come in the order of their starts.
    EXPECT_EQ (ids, (std::vector<std::string> { "ended", "same path, other serial", "not updated since", "another boot", "pid reused" }));

    const auto unfinished = history.findUnfinished();
    ASSERT_FALSE (unfinished.empty());
    EXPECT_EQ (unfinished[0].from, "wizard");
    EXPECT_EQ (unfinished[0].devicePath, "/dev/hidraw1");
    EXPECT_EQ (unfinished[0].serialNumber, "S1");
    EXPECT_TRUE (unfinished[0].time.isNotEmpty());
}

#if JUCE_LINUX
// The start time tells a live process from a later one with the same pid; read here on its own
// from /proc/self/stat (field 22, counted after the name's closing parenthesis).
TEST (UpdateHistoryProcessTest, AStartRecordNamesThisProcessAsTheSystemDoes)
{
    std::ifstream file ("/proc/self/stat");
    const std::string stat ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    // The process name may itself hold spaces or parentheses, so the search is for the last ")";
    // adding 2 skips it and the space, which leaves field 3 first.
    std::istringstream fields (stat.substr (stat.rfind (')') + 2));
    std::string field;

    // Each read overwrites the last one: 20 reads, for fields 3 to 22, leave field 22 in the
    // variable.
    for (int number = 3; number <= 22; ++number)
        fields >> field;

    const auto record = UpdateHistory::makeStartRecord ("wizard", "id", {});
    EXPECT_EQ ((juce::int64) record["process"]["pid"], (juce::int64) ::getpid());
    EXPECT_EQ (record["process"]["startTime"].toString().toStdString(), field) << stat;
    // Rules out a match in which both sides are merely zero.
    EXPECT_NE (field, "0");
}
#endif

TEST (UpdateIdTest, EachIsNew)
{
    std::set<juce::String> ids;

    // The set drops duplicates, so a size of 1000 means no id came twice, even when made in quick
    // succession.
    for (int i = 0; i < 1000; ++i)
        ids.insert (UpdateHistory::newUpdateId());

    EXPECT_EQ (ids.size(), 1000u);
}
