// The command line's update against several virtual bootloaders at once, in process: every
// device updated at the same time, one that fails beside healthy ones, one that another holder
// has claimed, and the turns that sessions on one device take. What it prints is read as the
// JSON it claims to be.

#include "BootLoader.h"
#include "CommandLineUpdate.h"
#include "DeviceClaim.h"
#include "Language.h"
#include "Texts.h"

#include "VirtualHid.h"
#include "WizardDriver.h"

#include <gtest/gtest.h>

#include <sstream>
#include <tuple>

namespace
{
    using namespace WizardDriver;

    // Each test sets up virtual devices through VirtualHid, runs the whole command line in process
    // with run(), and then compares what was printed with what the devices counted. VirtualHid's
    // state is shared by the whole process, so a test describes its devices before it runs
    // anything, and TearDown puts that state back. The history goes to a temporary path of the
    // test's own.
    class CommandLineUpdateTest : public ::testing::Test
    {
    protected:
        // Runs before the first fixture object exists. That order matters because the framework
        // member starts JUCE while the fixture is being constructed, and createInstance has to be
        // set by then.
        static void SetUpTestSuite()
        {
            juce::JUCEApplicationBase::createInstance = &noApplication;
        }

        // The wait comes first: an update's thread may still be closing its device after run() has
        // returned, and the counts below mean something only once it is done. The reset comes
        // last, so that the counts read here are still this test's. JUCE is still up, since
        // members are destroyed after TearDown.
        void TearDown() override
        {
            EXPECT_TRUE (BootLoader::waitForDevicesClosed (30000)) << "an update's thread never ended";
            EXPECT_EQ (VirtualHid::openHandles(), 0) << "a device was left open";
            EXPECT_EQ (VirtualHid::liveEnumerations(), 0);
            VirtualHid::reset();
        }

        struct Result
        {
            int status = -1;
            std::string out, err;
        };

        // String streams take the place of the program's output and error output, and the history
        // file is the fixture's, so a test can read all three afterwards. Error lines are filtered
        // one by one and put together again with a newline each; blank ones are dropped. A test
        // can therefore expect err to be exactly empty on a machine that cannot hold off sleep.
        Result run (const juce::StringArray& arguments)
        {
            std::ostringstream out, err;
            const auto options = CommandLineOptions::parse (arguments);
            Result result;
            result.status = CommandLineUpdate (options, out, err, false, UpdateHistory (historyFile)).run();
            result.out = out.str();
            // This machine may have no logind to keep it awake; the keep-awake tests check that line.
            for (const auto& line : juce::StringArray::fromLines (juce::String (err.str())))
                if (line.isNotEmpty() && ! line.startsWith ("sleep cannot be held off: "))
                    result.err += (line + "\n").toStdString();
            return result;
        }

        /** Every line parsed as JSON; a line that is not an object fails the test. */
        static std::vector<juce::var> parseLines (const std::string& text)
        {
            // Blank lines go before parsing, so the newline that ends the output does not count as
            // a line that fails to parse.
            juce::StringArray lines;
            lines.addLines (juce::String (text));
            lines.removeEmptyStrings();
            std::vector<juce::var> objects;

            for (const auto& line : lines)
            {
                juce::var parsed;
                const auto parsing = juce::JSON::parse (line, parsed);
                // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns
                // a value. A bad line is recorded as a failure and still added to the list, so the
                // objects keep the order and number of the printed lines.
                EXPECT_TRUE (parsing.wasOk() && parsed.isObject()) << "not a JSON object: " << line;
                EXPECT_EQ ((int) parsed["version"], CommandLineUpdate::jsonVersion) << line;
                objects.push_back (parsed);
            }

            return objects;
        }

        // Keeps the order in which the events were printed; an empty list means that none had this
        // name.
        static std::vector<juce::var> eventsNamed (const std::vector<juce::var>& all, const juce::String& name)
        {
            std::vector<juce::var> found;

            for (const auto& e : all)
                if (e["event"].toString() == name)
                    found.push_back (e);

            return found;
        }

        /** The result event for the device at path. */
        static juce::var resultFor (const std::vector<juce::var>& all, const std::string& path)
        {
            for (const auto& e : eventsNamed (all, "result"))
                if (e["path"].toString() == juce::String (path))
                    return e;

            // The caller gets an empty var, whose properties read as empty strings and zeros. An
            // expectation of 0 would pass on it, so the failure has to be recorded here.
            ADD_FAILURE() << "no result for " << path;
            return {};
        }

        // One erase and one finish command show that the update ran through once and was not begun
        // again. The flash is compared with == inside EXPECT_TRUE, so a mismatch prints the
        // device's number and not the whole contents.
        static void expectUpdated (std::size_t index)
        {
            const auto stats = VirtualHid::stats (index);
            EXPECT_TRUE (VirtualHid::flash (index) == imageFlash()) << "device " << index << ": flash differs from the image";
            EXPECT_EQ (stats.commandsByCode[2], 1u) << "device " << index << ": erases";
            EXPECT_EQ (stats.commandsByCode[5], 1u) << "device " << index << ": finish commands";
            // With an index this is the peak for that one device. 1 means that it was opened, and
            // that no second handle was ever open beside the first.
            EXPECT_EQ (VirtualHid::mostOpenAtOnce (index), 1) << "device " << index << " was opened twice at once";
        }

        // The order of these members matters. JUCE is started before the others are made and shut
        // down after they are gone, and historyFile is built from historyDirectory, so it has to
        // follow it.
        juce::ScopedJuceInitialiser_GUI framework;
        // TemporaryFile only picks an unused name and creates nothing. Here that name serves as a
        // folder, which does not exist until something makes it.
        juce::TemporaryFile historyDirectory;
        juce::File historyFile = historyDirectory.getFile().getChildFile ("history.jsonl");
    };

    /** Records what one BootLoader reports. */
    class RecordingOwner final : public BootLoaderOwner
    {
    public:
        void bootloaderStatusChanged (TextId) override   {}
        void bootloaderProgressChanged (double) override              {}
        void bootloaderFailed() override                              { failed = true; }
        void bootloaderNotOpened (const DeviceOpenFailure& f) override { notOpened = true; failure = f; }
        void bootloaderStopped (UpdateSnapshot::StopCause) override   { stopped = true; }
        void bootloaderResumed() override                             {}
        void bootloaderFinished() override                            { finished = true; }

        // True from the first ending on. The flags are never cleared, and bootloaderResumed leaves
        // stopped as it is, so each session needs an owner of its own.
        [[nodiscard]] bool ended() const   { return failed || notOpened || stopped || finished; }

        bool failed = false, notOpened = false, stopped = false, finished = false;
        DeviceOpenFailure failure;
    };
}

TEST_F (CommandLineUpdateTest, AllUpdatesEveryDeviceAtTheSameTime)
{
    VirtualHid::resetDevices ({ {}, {}, {} });

    const auto result = run ({ "--all", "--json", "--allow-stand-in" });
    const auto events = parseLines (result.out);

    EXPECT_EQ (result.status, 0) << result.out << result.err;
    EXPECT_EQ (result.err, "");
    // The peak over all devices together. Updated one after another they would give 1; 3 is
    // reached only if all three were open at the same moment.
    EXPECT_EQ (VirtualHid::mostOpenAtOnce(), 3) << "the devices were not updated at the same time";
    EXPECT_EQ (eventsNamed (events, "device").size(), 3u);

    for (std::size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE ("device " + std::to_string (i));
        expectUpdated (i);

        const auto r = resultFor (events, VirtualHid::devicePath (i));
        EXPECT_EQ (r["result"].toString(), "updated");
        EXPECT_EQ ((int) r["exitStatus"], 0);
        // Serial numbers count from one while the index counts from zero: device 0 has "0001",
        // device 2 has "0003".
        EXPECT_EQ (r["serialNumber"].toString(), juce::String ("000") + juce::String ((int) i + 1));
        EXPECT_EQ (r["message"].toString(), "Your Corvella Compressor is up-to-date!");
        // The program's own count against the device's: a command left out of the result, or
        // counted without being written, makes the two differ.
        EXPECT_EQ ((juce::int64) r["commandsSent"], (juce::int64) VirtualHid::stats (i).writes);
        EXPECT_EQ ((juce::int64) r["resends"], 0);
        // Still the program command, although expectUpdated has just counted a closing command on
        // the same device.
        EXPECT_EQ (r["lastAnswered"].toString(), "program");
    }

    const auto summaries = eventsNamed (events, "summary");
    ASSERT_EQ (summaries.size(), 1u);
    EXPECT_EQ ((int) summaries[0]["exitStatus"], 0);
    EXPECT_EQ ((int) summaries[0]["devices"], 3);
    EXPECT_EQ ((int) summaries[0]["updated"], 3);
    // back() needs a list that is not empty; the ASSERT on the single summary above ensures that.
    EXPECT_EQ (events.back()["event"].toString(), "summary") << "the summary is not the last line";

    // Each device's start (when it was told to erase) and its result, paired by their id.
    const auto records = UpdateHistory (historyFile).readLines();
    // Three devices with two lines each, one "started" and one "result", make 6.
    ASSERT_EQ (records.size(), 6) << historyFile.loadFileAsString();
    juce::StringArray started, ended;

    for (const auto& line : records)
    {
        const auto record = juce::JSON::parse (line);
        (record["event"].toString() == "started" ? started : ended).add (record["updateId"].toString());

        if (record["event"].toString() == "started")
            continue;

        EXPECT_EQ (record["event"].toString(), "result") << line;
        EXPECT_EQ (record["result"].toString(), "updated") << line;
        EXPECT_EQ (record["from"].toString(), "command line") << line;
        EXPECT_EQ (record["imageSha256"].toString().length(), 64) << line;
        EXPECT_TRUE (record["devicePath"].toString().startsWith ("/proc/self/")) << line;
        EXPECT_GT ((juce::int64) record["commandsSent"], 3000) << line;
    }

    // The devices run side by side, so their starts and results can be written in different
    // orders, and StringArray's == compares position by position. Once sorted, equal lists mean
    // that each result has a start with the same id and no start is left without one.
    started.sort (false);
    ended.sort (false);
    EXPECT_EQ (started.size(), 3);
    EXPECT_EQ (started, ended) << historyFile.loadFileAsString();
    EXPECT_TRUE (UpdateHistory (historyFile).findUnfinished().empty());
}

TEST_F (CommandLineUpdateTest, OneSilentDeviceStopsAloneAndDecidesTheStatus)
{
    VirtualBootloaderFaults silent;
    silent.silent = true;
    VirtualHid::resetDevices ({ {}, silent, {} });

    const auto result = run ({ "--all", "--allow-stand-in" });

    // Two devices end with 0 and the silent one with 7, as the table's last column shows; the run
    // as a whole reports the 7.
    EXPECT_EQ (result.status, 7) << result.out;
    expectUpdated (0);
    expectUpdated (2);
    EXPECT_EQ (VirtualHid::stats (1).commandsByCode[2], 0u) << "the silent device was erased";
    EXPECT_TRUE (VirtualHid::flash (1).empty());

    // The table: a row per device, its path, serial, outcome and status.
    juce::StringArray lines;
    lines.addLines (juce::String (result.out));
    lines.removeEmptyStrings();
    // The table is the last four lines: the header and three rows. With 10 lines the header is at
    // index 6 and the rows at 7, 8 and 9. Fewer than four lines give a negative index, which the
    // ASSERT below stops before it is used.
    const auto header = lines.size() - 4;

    ASSERT_GE (header, 0) << result.out;
    ASSERT_TRUE (lines[header].startsWith ("DEVICE")) << "the output does not end with the table:\n" << result.out;

    for (std::size_t i = 0; i < 3; ++i)
    {
        // The columns are padded with spaces, and fromTokens returns an empty token for each extra
        // one. Without them a row leaves exactly four words, as long as no cell contains a space
        // itself.
        const auto cells = juce::StringArray::fromTokens (lines[header + 1 + (int) i], " ", "");
        juce::StringArray words;

        for (const auto& c : cells)
            if (c.isNotEmpty())
                words.add (c);

        ASSERT_EQ (words.size(), 4) << lines[header + 1 + (int) i];
        EXPECT_EQ (words[0], juce::String (VirtualHid::devicePath (i)));
        EXPECT_EQ (words[1], "000" + juce::String ((int) i + 1));
        EXPECT_EQ (words[2], i == 1 ? "stopped" : "updated");
        EXPECT_EQ (words[3], i == 1 ? "7" : "0");
    }

    EXPECT_NE (result.out.find (VirtualHid::devicePath (1) + " (serial 0002): There was no response from device"), std::string::npos)
        << result.out;
}

// A unit busy past its program command's resends is told as stopped. Its late reply must not
// move it on: the unit beside it keeps the run going past that reply, and what the unit was
// sent stays what its result says.
TEST_F (CommandLineUpdateTest, AUnitToldAsStoppedIsWrittenNoMore)
{
    // The two delays have to overlap. The first unit is held up at its 10th, 20th, 30th, 40th and
    // 50th program command for 4500 ms each, 22.5 s in all, so it is still being updated when the
    // other unit's reply arrives after 17 s.
    VirtualBootloaderFaults slowBeside, busyPastResends;

    for (std::uint32_t nth = 10; nth <= 50; nth += 10)
        slowBeside.slowCommands.push_back ({ 3, nth, 4500 });

    busyPastResends.slowCommands = { { 3, 5, 17000 } };
    VirtualHid::resetDevices ({ slowBeside, busyPastResends });

    const auto result = run ({ "--all", "--json", "--allow-stand-in" });
    const auto events = parseLines (result.out);

    EXPECT_EQ (result.status, 7) << result.out;
    expectUpdated (0);

    const auto stopped = resultFor (events, VirtualHid::devicePath (1));
    const auto device = VirtualHid::stats (1);
    EXPECT_EQ (stopped["result"].toString(), "stopped");
    EXPECT_GT ((juce::int64) resultFor (events, VirtualHid::devicePath (0))["durationMs"], 18000)
        << "the run ended before the busy unit's late reply: the test proves nothing";
    // The result's count was fixed when the unit was told as stopped, while the device goes on
    // counting until the run ends. One more write after the late reply would make the device's
    // number the larger one.
    EXPECT_EQ ((juce::int64) stopped["commandsSent"], (juce::int64) device.writes)
        << "the device took writes after its unit was told as stopped";
    EXPECT_EQ (device.commandsByCode[5], 0u) << "a unit told as stopped was sent the closing command";
}

// Another holder (another copy of the program) has claimed the second device: it is left
// alone, not a write reaches it, and the others are updated.
TEST_F (CommandLineUpdateTest, AClaimedDeviceIsLeftToItsHolder)
{
    VirtualHid::resetDevices ({ {}, {}, {} });
    juce::TemporaryFile node;
    ASSERT_TRUE (node.getFile().create().wasOk());
    // A claim is taken on a path. Giving the second device the path of this temporary file makes
    // the claim below and the run meet on the same one.
    VirtualHid::setDevicePath (1, node.getFile().getFullPathName().toStdString());

    DeviceOpenFailure failure;
    // held has to live until run() has returned, since the claim stands for the other copy during
    // the whole run.
    const auto held = DeviceClaim::acquire (node.getFile().getFullPathName().toStdString(), failure);
    ASSERT_NE (held, nullptr);

    const auto result = run ({ "--all", "--json", "--allow-stand-in" });
    const auto events = parseLines (result.out);

    // The claimed device's status becomes the run's, although the two devices beside it end with
    // 0.
    EXPECT_EQ (result.status, 5) << result.out;
    expectUpdated (0);
    expectUpdated (2);
    EXPECT_EQ (VirtualHid::stats (1).writes, 0u) << "the claimed device was written to";

    const auto claimed = resultFor (events, node.getFile().getFullPathName().toStdString());
    EXPECT_EQ (claimed["result"].toString(), "claimed");
    EXPECT_EQ ((int) claimed["exitStatus"], 5);
    EXPECT_TRUE (claimed["message"].toString().startsWith ("Another copy of this program")) << claimed["message"].toString();
}

TEST_F (CommandLineUpdateTest, AnUnwritableHistoryChangesNoOutcome)
{
    VirtualHid::resetDevices ({ {} });
    // A plain file now has the name that the history's folder would need, so the folder cannot be
    // made and no record can be written. The update itself has to end as if nothing had happened,
    // with the problem told on the error output alone.
    ASSERT_TRUE (historyDirectory.getFile().replaceWithText ("a file where the folder should be"));

    const auto result = run ({ "--update", "--allow-stand-in" });

    EXPECT_EQ (result.status, 0) << result.out;
    expectUpdated (0);
    EXPECT_NE (result.out.find ("Your Corvella Compressor is up-to-date!"), std::string::npos) << result.out;
    EXPECT_NE (result.err.find ("The update's record is not in the history: cannot make "), std::string::npos) << result.err;
}

// Scripts read --json: its lines are the same bytes in every language (the result's message
// too), while the lines for people are in the chosen one. The pseudo-language stands in for
// any other; a healthy, a claimed and a silent unit give three kinds of message.
TEST_F (CommandLineUpdateTest, TheJsonLinesAreEnglishInEveryLanguage)
{
    juce::TemporaryFile node;
    ASSERT_TRUE (node.getFile().create().wasOk());
    const auto claimedPath = node.getFile().getFullPathName().toStdString();
    DeviceOpenFailure failure;
    const auto held = DeviceClaim::acquire (claimedPath, failure);
    ASSERT_NE (held, nullptr);

    VirtualBootloaderFaults silent;
    silent.silent = true;

    // Each run starts from the same state: fresh devices, the claimed path set again after the
    // reset, and no history, so the file afterwards holds this run's lines only. The language goes
    // back to English before returning, because the selection is global and would reach whatever
    // comes next.
    const auto runIn = [&] (const char* language, const juce::StringArray& arguments)
    {
        VirtualHid::resetDevices ({ {}, {}, silent });
        VirtualHid::setDevicePath (1, claimedPath);
        historyFile.deleteFile();
        Language::select (language);
        auto result = run (arguments);
        Language::select ("en");
        return result;
    };

    // What differs from run to run: the times, the ids, how long it took and which percents
    // were told (numbers, no text). The units run at once, so their lines are compared in
    // sorted order.
    const auto steady = [] (const juce::StringArray& lines)
    {
        juce::StringArray kept;

        for (const auto& line : lines)
        {
            auto object = juce::JSON::parse (line);

            if (object["event"].toString() == "progress")
                continue;

            // The pointer refers to the object that the var holds, so removing the fields here
            // changes what is written out below. It is null for a line that is not a JSON object.
            if (auto* fields = object.getDynamicObject())
                for (const auto* name : { "time", "updateId", "durationMs", "process" })
                    fields->removeProperty (name);

            kept.add (juce::JSON::toString (object, true));
        }

        kept.removeEmptyStrings();
        kept.sort (false);
        return kept;
    };

    const auto english = runIn ("en", { "--all", "--json", "--allow-stand-in" });
    // Has to be read before the next runIn, which deletes the file.
    const auto englishHistory = UpdateHistory (historyFile).readLines();
    const auto pseudo = runIn ("qps", { "--all", "--json", "--allow-stand-in" });
    const auto pseudoHistory = UpdateHistory (historyFile).readLines();

    // The three units end differently: the healthy one with 0, the claimed one with 5 and the
    // silent one with 7. The run gives 7.
    EXPECT_EQ (english.status, 7) << english.out << english.err;
    EXPECT_EQ (pseudo.status, english.status) << pseudo.out << pseudo.err;

    const auto englishLines = steady (juce::StringArray::fromLines (juce::String (english.out)));
    const auto pseudoLines = steady (juce::StringArray::fromLines (juce::String (pseudo.out)));
    // Joined into one string each, so a failure prints both outputs in full.
    EXPECT_EQ (pseudoLines.joinIntoString ("\n"), englishLines.joinIntoString ("\n"));
    EXPECT_EQ (steady (pseudoHistory).joinIntoString ("\n"), steady (englishHistory).joinIntoString ("\n"));

    const auto events = parseLines (english.out);
    const auto claimedMessage = resultFor (events, claimedPath)["message"].toString();
    const auto silentMessage = resultFor (events, VirtualHid::devicePath (2))["message"].toString();
    EXPECT_EQ (resultFor (events, VirtualHid::devicePath (0))["message"].toString(), Texts::english (TextId::upToDateLine));
    EXPECT_EQ (claimedMessage, Texts::english (TextId::cliNotOpenedClaimed));
    EXPECT_TRUE (silentMessage.startsWith (Texts::english (TextId::statusNoResponse) + " (")) << silentMessage;

    // The same run for people: each unit's end is told in the chosen language, not in English.
    const auto text = runIn ("qps", { "--all", "--allow-stand-in" });
    // Texts::get answers in the language selected at that moment, and runIn has already gone back
    // to English. So the language is selected again just for these three texts.
    Language::select ("qps");
    const auto pseudoUpToDate = Texts::get (TextId::upToDateLine);
    const auto pseudoClaimed = Texts::get (TextId::cliNotOpenedClaimed);
    const auto pseudoNoResponse = Texts::get (TextId::statusNoResponse);
    Language::select ("en");

    EXPECT_EQ (text.status, english.status) << text.out << text.err;

    // Each entry holds the unit, the English text that must be absent and the chosen language's
    // text that must be present. For the silent unit the English one is the whole message with its
    // bracket, while the other is the sentence alone, so the bracket's content does not matter.
    for (const auto& [unit, message, chosen] : { std::tuple { 0, Texts::english (TextId::upToDateLine), pseudoUpToDate },
                                                 std::tuple { 1, claimedMessage, pseudoClaimed },
                                                 std::tuple { 2, silentMessage, pseudoNoResponse } })
    {
        SCOPED_TRACE ("unit " + std::to_string (unit));
        EXPECT_EQ (text.out.find (message.toStdString()), std::string::npos) << "English in the chosen language's lines:\n" << text.out;
        EXPECT_NE (text.out.find (chosen.toStdString()), std::string::npos) << "\"" << chosen << "\" is not in:\n" << text.out;
    }
}

// Sessions on different devices run at once; one on the first device found (no path) never
// overlaps one on the device it opens, whichever was made first.
TEST_F (CommandLineUpdateTest, SessionsTakeTurnsOnOneDeviceOnly)
{
    VirtualHid::resetDevices ({ {}, {} });
    const auto first = VirtualHid::devicePath (0), second = VirtualHid::devicePath (1);

    // Once the first found is open, a later session on another device does not wait for it.
    for (const auto& earlierPath : { first, std::string() })
    {
        SCOPED_TRACE ("the earlier session's path: '" + earlierPath + "'");
        VirtualHid::resetDevices ({ {}, {} });
        // The owners are declared before their BootLoaders and so are destroyed after them; a
        // BootLoader never outlives the owner it calls.
        RecordingOwner a, b;
        BootLoader earlier (&a, earlierPath), onSecond (&b, second);
        // Both BootLoaders stay alive while this waits. If the second had to wait until the first
        // was gone, it could not end here and the wait would run out after 30 s.
        EXPECT_TRUE (pumpUntil ([&] { return a.ended() && b.ended(); }, 30000));
        EXPECT_TRUE (a.finished && b.finished) << "the second device's session waited for the first's";
        EXPECT_TRUE (VirtualHid::flash (1) == imageFlash());
    }

    ASSERT_TRUE (BootLoader::waitForDevicesClosed (30000));

    struct Order
    {
        const char* name;
        std::string earlierPath, laterPath;
    };

    for (const auto& order : { Order { "first found, then its path", {}, first },
                               Order { "a path, then the first found", first, {} } })
    {
        SCOPED_TRACE (order.name);
        VirtualHid::resetDevices ({ {}, {} });
        RecordingOwner a, b;
        // Held by pointer so that it can be deleted in the middle of the test, while the later
        // session is still waiting.
        auto earlier = std::make_unique<BootLoader> (&a, order.earlierPath);
        BootLoader later (&b, order.laterPath);

        EXPECT_TRUE (pumpUntil ([&] { return a.ended(); }, 30000));
        EXPECT_TRUE (a.finished);

        // The earlier one keeps its device until it is gone; the later one waits its turn.
        pumpUntil ([] { return false; }, 300);
        // The first update has finished, but its BootLoader still exists, and that is enough to
        // keep the later session from starting. The single check command counted below is the
        // earlier session's.
        EXPECT_FALSE (b.ended());
        EXPECT_EQ (VirtualHid::stats (0).commandsByCode[1], 1u) << "the later session checked the device";

        earlier.reset();
        EXPECT_TRUE (pumpUntil ([&] { return b.ended(); }, 30000));
        EXPECT_TRUE (b.finished);
        EXPECT_EQ (VirtualHid::mostOpenAtOnce (0), 1) << "the two sessions had the device open at once";
        // One erase from each session, both on the first device. The second device saw no write,
        // so a session without a path waits for the first one found and does not move on to a free
        // one.
        EXPECT_EQ (VirtualHid::stats (0).commandsByCode[2], 2u);
        EXPECT_EQ (VirtualHid::stats (1).writes, 0u);
    }
}

// The wizard appends the same record at the end of its update: up-to-date, or stopped.
TEST_F (CommandLineUpdateTest, TheWizardRecordsEachUpdate)
{
    // The wizard is given no history file here and uses the default one, which follows
    // XDG_STATE_HOME. The variable is pointed at the test's own folder, and its former value is
    // kept so that it can be put back at the end.
    const auto stateHome = historyDirectory.getFile();
    const auto previous = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});
    ::setenv ("XDG_STATE_HOME", stateHome.getFullPathName().toRawUTF8(), 1);
    const auto wizardHistory = UpdateHistory::defaultFile();
    EXPECT_EQ (wizardHistory, stateHome.getChildFile ("cv-fu-tcompressor/history.jsonl"));

    VirtualBootloaderFaults silent;
    silent.silent = true;

    struct Case
    {
        const char* name;
        VirtualBootloaderFaults faults;
        WizardState endsIn;
        const char* result;
        const char* lastAnswered;
    };

    for (const auto& c : { Case { "healthy", {}, WizardState::upToDate, "updated", "program" },
                           Case { "silent", silent, WizardState::updateStopped, "stopped", "none" } })
    {
        SCOPED_TRACE (c.name);
        VirtualHid::reset (c.faults);
        // Both cases write to the same file, so each counts from what it finds. Starting from an
        // empty history, the healthy case brings it to 2 lines and the silent one from 2 to 3.
        const auto before = UpdateHistory (wizardHistory).readLines().size();

        {
            // The screen lives only in this block, so it is gone before the history is read.
            MainContentComponent screen;
            click (screen);   // START
            click (screen);   // NEXT
            EXPECT_TRUE (pumpUntil ([&] { return screen.getState() == c.endsIn; }, 60000))
                << "state " << (int) screen.getState();
        }

        // The result is the last line; an update that erased wrote its start before it.
        const auto records = UpdateHistory (wizardHistory).readLines();
        // Only the healthy device gets as far as being erased. The silent one never answers, so
        // its update leaves a result without a start.
        const auto erased = c.endsIn == WizardState::upToDate;
        ASSERT_EQ (records.size(), before + (erased ? 2 : 1)) << wizardHistory.loadFileAsString();
        const auto record = juce::JSON::parse (records[records.size() - 1]);

        if (erased)
        {
            EXPECT_EQ (juce::JSON::parse (records[records.size() - 2])["updateId"], record["updateId"]);
        }

        EXPECT_EQ ((int) record["version"], UpdateHistory::recordVersion);
        EXPECT_EQ (record["from"].toString(), "wizard");
        EXPECT_EQ (record["result"].toString(), c.result);
        EXPECT_EQ (record["devicePath"].toString(), juce::String (VirtualHid::devicePath (0)));
        EXPECT_EQ (record["serialNumber"].toString(), "0001");
        EXPECT_EQ ((juce::int64) record["commandsSent"], (juce::int64) VirtualHid::stats().writes);
        EXPECT_EQ (record["lastAnswered"].toString(), c.lastAnswered);
        EXPECT_GT ((juce::int64) record["durationMs"], 0);
        EXPECT_TRUE (juce::Time::fromISO8601 (record["time"].toString()).toMilliseconds() > 0) << record["time"].toString();
        EXPECT_EQ (record["programVersion"].toString(), CORVELLA_TEST_PROGRAM_VERSION);
    }

    // An empty former value is treated as a variable that was not set.
    if (previous.isEmpty())
        ::unsetenv ("XDG_STATE_HOME");
    else
        ::setenv ("XDG_STATE_HOME", previous.toRawUTF8(), 1);
}
