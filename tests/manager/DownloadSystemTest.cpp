// The download system with real jobs against the scriptable HTTP server.
#include "manager/DownloadSystem.h"
#include "core/Constants.h"
#include "core/IndependentGeneralFunctions.h"
#include "core/IniFile.h"
#include "engine/Downloader.h"
#include "manager/Categories.h"
#include "manager/HeadlessDownloadOwner.h"
#include "manager/LocalDownloadInfo.h"
#include "platform/Registry.h"
#include "platform/SettingsKeys.h"
#include "support/HttpTestServer.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

#include <QCoreApplication>

#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/inotify.h>
#include <unistd.h>

using namespace kalvo;
using test::HttpReply;
using test::HttpRequestRecord;
using test::WaitFor;

namespace {

// The headless owner, counting what the system asked of the program.
class RecordingOwner : public THeadlessDownloadOwner {
public:
    // Each callback of the headless owner is bound to a counter or to the message list, so a test
    // can check exactly how often the system asked to hang up, power off or exit. The lambdas
    // capture `this`, so the owner must outlive any system that holds it.
    RecordingOwner()
    {
        OnDisconnect = [this] { ++disconnects; };
        OnPowerOff = [this] { ++powerOffs; };
        OnExitProgram = [this] { ++exits; };
        OnMessage = [this](const std::string& text) { messages.push_back(text); };
    }
    // All counts start at zero and tests compare them exactly; for example, one completed last
    // download with auto-close on gives `exits == 1`.
    int disconnects = 0, powerOffs = 0, exits = 0;
    std::vector<std::string> messages;
};

// Windows that write what is done to them into a shared log.
struct WindowLog {
    // Entries are appended in the order the windows are called, each with a fixed prefix such as
    // "size ", "error ", "caption " or "status ".
    std::vector<std::string> lines;
    // Matches whole lines only, so a check must give the prefix and the full text: "size " + text,
    // never a part of it.
    bool Has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

// The save dialog always reports itself visible. Size texts and errors that the system sends to it
// go into the shared log.
class LoggedSaveDialog : public TFileInfoWindow {
public:
    explicit LoggedSaveDialog(WindowLog& log) : log_(log) {}
    // Logging the destruction lets a test see when the system frees the job's window set.
    ~LoggedSaveDialog() override { log_.lines.push_back("save dialog destroyed"); }
    bool Visible() const override { return true; }
    void ShowSizeText(const std::string& text) override { log_.lines.push_back("size " + text); }
    void ShowError(const std::string& lastError, Color) override { log_.lines.push_back("error " + lastError); }

private:
    WindowLog& log_;
};

// Visibility follows `ShowInFront`, `Hide` and `Close`. Only showing and closing are logged, so a
// test can tell a shown-then-closed window from one that was only hidden.
class LoggedProgressWindow : public TProgressWindow {
public:
    explicit LoggedProgressWindow(WindowLog& log) : log_(log) {}
    ~LoggedProgressWindow() override { log_.lines.push_back("progress destroyed"); }
    bool Visible() const override { return visible_; }
    // Refreshes are only counted. Slot refreshes and removals are accepted and ignored.
    void Refresh() override { ++refreshes; }
    void RefreshSlot(TPartDownloadSlot*) override {}
    void RemoveSlot(TPartDownloadSlot*) override {}
    void SetCaption(const std::string& caption) override { log_.lines.push_back("caption " + caption); }
    void ShowStatus(const std::string& status, Color) override { log_.lines.push_back("status " + status); }
    void ShowInFront() override
    {
        visible_ = true;
        log_.lines.push_back("progress shown");
    }
    void Hide() override { visible_ = false; }
    void Close() override
    {
        visible_ = false;
        log_.lines.push_back("progress closed");
    }
    int refreshes = 0;

private:
    WindowLog& log_;
    // The window starts hidden, and only `ShowInFront` makes it visible.
    bool visible_ = false;
};

// The complete dialog logs when it is shown and when it is destroyed. Tests use the second entry
// to see how long the job's windows are kept.
class LoggedCompleteDialog : public TCompleteWindow {
public:
    explicit LoggedCompleteDialog(WindowLog& log) : log_(log) {}
    ~LoggedCompleteDialog() override { log_.lines.push_back("complete destroyed"); }
    void ShowOnScreen() override { log_.lines.push_back("complete shown"); }

private:
    WindowLog& log_;
};

// Each test gets an isolated settings store and folder. It also gets a scriptable HTTP server and
// a download system that is built lazily, so settings written in a test body before its first
// `System()` call are in place when the system is made.
class DownloadSystemTest : public test::IsolatedTest {
protected:
    void SetUp() override
    {
        // The isolated environment must exist before any setting is written or any folder is
        // created under it.
        test::IsolatedTest::SetUp();
        InitTranslatedConstants();
        WriteString(section::Options, key::PartialDownloadsDirectory, Partial());
        WriteString(section::Options, key::DefaultDownloadDirectory, Downloads());
        WriteBool(section::Options, key::TryLocalMirrorlist, false);
        // A one-second retry delay keeps retry tests short. It is also why the countdowns seen in
        // `RetryTest` are all 1.
        WriteInteger(section::Options, key::RetryDelay, 1);
        // Whatever ends the downloads, the program is asked to close.
        WriteBool(section::Options, key::AutoCloseAfterDownloads, true);
        // Only the download and home folders are made here. The partial folder is left for the
        // system or the test, so `StartUp...` creates it itself and `NoPartialDownloadsFolder...`
        // can point it at a path that cannot exist.
        std::filesystem::create_directories(Downloads());
        std::filesystem::create_directories(HomeDir());
    }
    void TearDown() override
    {
        // The system and its jobs are destroyed first, while the isolated environment, the server
        // and the owner they use are all still alive.
        system_.reset();
        test::IsolatedTest::TearDown();
    }

    // Both paths lie inside the test's own folder, given by `PathOf`.
    std::string Partial() const { return PathOf("partial"); }
    std::string Downloads() const { return PathOf("downloads"); }

    // The system is built on first use, with `owner_` in both roles. Its row updater records every
    // update as a (record, status) pair taken at that moment and forwards the record to `onRow_`
    // if a test set one. It returns false for every row.
    TDownloadSystem& System()
    {
        if (!system_) {
            system_ = std::make_unique<TDownloadSystem>(owner_, owner_);
            system_->RowUpdater = [this](TLocalDownloadInfo* ldi) {
                rowUpdates_.push_back({ldi, ldi->Status()});
                if (onRow_)
                    onRow_(ldi);
                return false;
            };
        }
        return *system_;
    }
    // The next `System()` call builds a fresh system, which loads the records from the partial
    // folder. Tests use this to check what was stored on disk.
    void Restart() { system_.reset(); }

    // The second constructor argument is left empty. The returned pointer is whatever
    // `AddDownload` gives back; it can be non-null yet unlisted, as
    // `NoPartialDownloadsFolderStartsNothing` shows.
    TLocalDownloadInfo* Add(const std::string& path)
    {
        return System().AddDownload(
            std::make_unique<TLocalDownloadInfo>(std::make_unique<TUrl>(server_.Url(path)), ""));
    }
    // Compares pointers, not contents, so a record rebuilt from disk never counts as listed.
    bool Listed(const TLocalDownloadInfo* record)
    {
        const TLDIList& records = System().Records();
        return std::find(records.begin(), records.end(), record) != records.end();
    }
    // Counts requests whose target equals `path` exactly. For example, a 503 retried once gives 2.
    size_t RequestsFor(const std::string& path) const
    {
        size_t n = 0;
        for (const HttpRequestRecord& r : server_.Requests())
            n += r.target == path;
        return n;
    }
    // Waits for the record's status, compared in full.
    bool WaitForStatus(const TLocalDownloadInfo* record, const std::string& status, int ms = 10000)
    {
        // The whole status string must match, so a passing "(50%)" suffix or a countdown suffix
        // does not satisfy a wait for the bare text.
        return WaitFor([&] { return record->Status() == status; }, std::chrono::milliseconds(ms));
    }
    // A path that answers only once `gate` is opened.
    void HandleGated(const std::string& path, std::shared_future<void> gate, int64_t size)
    {
        // The shared future is copied into the handler, and every copy watches the same promise.
        server_.Handle(path, [gate, size](const HttpRequestRecord&) {
            // The handler blocks on the server's side until the test calls `set_value`. Until then
            // the download stays in its connecting phase and holds a running slot.
            gate.wait();
            return HttpReply::Pattern(size, false);
        });
    }
    void HandleStalled(const std::string& path)
    {
        HttpReply reply;
        // A stalled reply keeps the download from finishing, so it keeps its place among the
        // running downloads for the whole test.
        reply.stall = true;
        server_.Handle(path, reply);
    }
    // A file that trickles in, long enough to be paused while downloading.
    void HandleTrickle(const std::string& path)
    {
        // 1 MiB sent in 512-byte fragments 20 ms apart is 2048 fragments, about 41 seconds. That
        // leaves plenty of time to pause, schedule or delete the download while bytes are still
        // arriving.
        HttpReply reply = HttpReply::Pattern(1 << 20, false);
        reply.fragmentSize = 512;
        reply.fragmentDelayMs = 20;
        server_.Handle(path, reply);
    }

    // Members are destroyed in reverse order, so `system_` goes before `owner_` and `server_`,
    // which it uses. `TearDown` also resets it earlier.
    test::HttpTestServer server_;
    RecordingOwner owner_;
    std::unique_ptr<TDownloadSystem> system_;
    // Every row update in order, with the status text the record had at the time of that update.
    std::vector<std::pair<TLocalDownloadInfo*, std::string>> rowUpdates_;
    // An optional per-test hook, called from the row updater after the update has been recorded.
    std::function<void(TLocalDownloadInfo*)> onRow_;
};

// --- Start-up ---------------------------------------------------------------------

TEST_F(DownloadSystemTest, StartUpListsWhatSurvivesTheRulesAndStartsNothing)
{
    // Writes a stored record named `stem` into the partial folder, using the same keys the system
    // reads at start-up. It returns the stem without ".dat", to which a part number such as ".0"
    // is appended.
    auto write = [&](const std::string& stem, const std::string& local, const std::string& status) {
        IniFile ini(Partial() + "/" + stem + ".dat");
        ini.WriteString("Options", "URL", server_.Url("/" + stem));
        ini.WriteString("Options", "LocalFileName", local);
        ini.WriteString("Options", "Status", status);
        ini.Save();
        return Partial() + "/" + stem;
    };
    std::filesystem::create_directories(Partial());
    // RUNNING1 is the only stored download given a first part (three bytes in ".0"), so it is kept
    // even though it was stored as downloading.
    const std::string running = write("RUNNING1", PathOf("r.bin"), "Downloading");
    std::ofstream(running + ".0") << "abc";
    write("BROKEN01", PathOf("b.bin"), "Downloading");  // its first part is gone
    // A stored record with an empty local file name.
    write("NONAME01", "", "Paused");
    write("QUEUED01", PathOf("q.bin"), "Queued");

    // Building the system loads the partial folder. Nothing else is called before the checks.
    TDownloadSystem& system = System();

    // Two records survive: RUNNING1 and QUEUED01. Both are shown paused, whether they were stored
    // as downloading or queued.
    ASSERT_EQ(2, system.Records().Count());
    for (const TLocalDownloadInfo* record : system.Records()) {
        EXPECT_EQ(StatusPaused, record->Status()) << record->TempFileName;
        EXPECT_EQ(ImagePaused, record->ImageIndex);
    }
    EXPECT_TRUE(system.Downloaders().empty());
    // Discarded records also lose their stored .dat file, not just their place in the list.
    EXPECT_FALSE(std::filesystem::exists(Partial() + "/BROKEN01.dat"));
    EXPECT_FALSE(std::filesystem::exists(Partial() + "/NONAME01.dat"));
    // Events are run for a while so that any download started late would have reached the server
    // by the check.
    test::RunEventsFor(std::chrono::milliseconds(200));
    EXPECT_EQ(0u, server_.RequestCount());
}

// --- Adding, naming, completing -------------------------------------------------------

TEST_F(DownloadSystemTest, NewDownloadIsNamedInTheDownloadFolderAndCompletes)
{
    // The path carries an encoded space. The local name is expected to decode it to "data
    // file.bin".
    server_.Handle("/dir/data%20file.bin", HttpReply::Pattern(300000, true));
    // A file with that name already exists, so the new download must get "(1)" before its
    // extension and leave the old file untouched.
    std::ofstream(Downloads() + "/data file.bin") << "an older file";

    TLocalDownloadInfo* record = Add("/dir/data%20file.bin");

    // The local name is chosen inside `Add` itself, before any reply arrives.
    EXPECT_EQ(Downloads() + "/data file(1).bin", record->LocalFileName);
    ASSERT_TRUE(WaitForStatus(record, StatusDone));
    EXPECT_EQ(ImageDone, record->ImageIndex);
    EXPECT_EQ(test::PatternBytes(0, 300000), test::ReadFileOrEmpty(record->LocalFileName));
    EXPECT_EQ("an older file", test::ReadFileOrEmpty(Downloads() + "/data file.bin"));
    EXPECT_TRUE(Listed(record));
    EXPECT_TRUE(System().Downloaders().empty());
    EXPECT_EQ(0, System().BytesDownloaded(record->TempFileName)) << "the parts are combined and gone";
    // The finished job (its sockets and timers) is gone in the next turn of the event loop.
    QCoreApplication::processEvents();
    EXPECT_EQ(System().DownloadFormsList().Count(), 0);
    // With auto-close set up in `SetUp`, finishing the only download asks the owner to exit
    // exactly once.
    EXPECT_EQ(1, owner_.exits);
    // The record is stored done.
    Restart();
    ASSERT_EQ(1, System().Records().Count());
    EXPECT_EQ(StatusDone, System().Records().Get(0)->Status());
}

TEST_F(DownloadSystemTest, NoPartialDownloadsFolderStartsNothing)
{
    // `WriteFile` makes an ordinary file, so a folder below it can never be created. The partial
    // folder is therefore unusable.
    WriteString(section::Options, key::PartialDownloadsDirectory, WriteFile("plain", "a file") + "/sub");
    server_.Handle("/f.bin", HttpReply::Ok("content"));

    TLocalDownloadInfo* record = Add("/f.bin");

    ASSERT_NE(nullptr, record);
    // With no partial folder, the record gets no temporary name, no job and no place in the list.
    EXPECT_EQ("", record->TempFileName);
    EXPECT_TRUE(System().Downloaders().empty());
    EXPECT_FALSE(Listed(record));
    test::RunEventsFor(std::chrono::milliseconds(200));
    EXPECT_EQ(0u, server_.RequestCount());
}

TEST_F(DownloadSystemTest, SuccessfulDownloadLeavesTheListWhenAsked)
{
    // With this setting, a download that completes is dropped from the list and its stored record
    // is deleted.
    WriteBool(section::Options, key::RemoveSuccessfulDownloadFromList, true);
    server_.Handle("/f.bin", HttpReply::Ok("content"));
    TLocalDownloadInfo* record = Add("/f.bin");
    // Both names are copied first, so the checks after the wait need nothing from the record once
    // it has left the list.
    const std::string stem = record->TempFileName;
    const std::string local = record->LocalFileName;

    ASSERT_TRUE(WaitFor([&] { return !Listed(record); }));
    EXPECT_EQ(1, owner_.exits);
    EXPECT_FALSE(std::filesystem::exists(stem + ".dat"));
    EXPECT_EQ("content", test::ReadFileOrEmpty(local));
    // The job's window set is freed soon after, not at once, so this is a wait rather than a
    // check.
    EXPECT_TRUE(WaitFor([&] { return System().DownloadFormsList().Count() == 0; }));
}

TEST_F(DownloadSystemTest, CategoryWithAutoSaveReceivesTheFile)
{
    // The category list is stored in its own file. "Music" claims ".ogg" files and saves them to
    // its own folder without asking, because auto-save is on.
    TCategoryList categories(PathOf("cat.dat"));
    auto music = std::make_unique<TCategory>();
    music->SetName("Music");
    music->SetExtensions("ogg");
    music->SetSaveFolder(PathOf("music"));
    music->SetAutoSave(true);
    TCategory* category = categories.Add(std::move(music), false);
    // Categories are set for the whole program. They are cleared again at the end, after the
    // system is gone and before the local list goes out of scope.
    SetProgramCategories(&categories);
    server_.Handle("/song.ogg", HttpReply::Ok("la la la"));

    TLocalDownloadInfo* record = Add("/song.ogg");

    // The matching category is chosen in `Add`, and the file name is taken from the URL's last
    // segment inside that category's folder.
    EXPECT_EQ(category, record->Category);
    EXPECT_EQ(PathOf("music/song.ogg"), record->LocalFileName);
    EXPECT_TRUE(WaitForStatus(record, StatusDone));
    EXPECT_EQ("la la la", test::ReadFileOrEmpty(PathOf("music/song.ogg")));
    Restart();
    SetProgramCategories(nullptr);
}

TEST_F(DownloadSystemTest, FileNameInUseIgnoresFinishedDownloads)
{
    // The gated download stays unfinished while the second one completes, so one name belongs to a
    // running download and the other to a finished one.
    std::promise<void> gate;
    HandleGated("/a.bin", gate.get_future().share(), 10);
    server_.Handle("/b.bin", HttpReply::Ok("b"));
    TLocalDownloadInfo* running = Add("/a.bin");
    TLocalDownloadInfo* done = Add("/b.bin");
    ASSERT_TRUE(WaitForStatus(done, StatusDone));

    // A name counts as in use only while its download is unfinished.
    EXPECT_TRUE(System().FileNameInUse(running->LocalFileName));
    EXPECT_FALSE(System().FileNameInUse(done->LocalFileName));
    EXPECT_FALSE(System().FileNameInUse(Downloads() + "/A.BIN")) << "exact comparison";
    // Opening the gate lets the first download finish before teardown.
    gate.set_value();
    EXPECT_TRUE(WaitForStatus(running, StatusDone));
}

// --- The queue ------------------------------------------------------------------------------

TEST_F(DownloadSystemTest, FourthDownloadIsQueuedAndStartsWhenOneFinishes)
{
    // Downloads 1 to 3 are held open (1 by the gate, 2 and 3 by stalls), so they fill the running
    // slots while 4 and 5 wait.
    std::promise<void> gate;
    HandleGated("/1.bin", gate.get_future().share(), 5000);
    HandleStalled("/2.bin");
    HandleStalled("/3.bin");
    server_.Handle("/4.bin", HttpReply::Pattern(7000, false));
    server_.Handle("/5.bin", HttpReply::Pattern(100, false));

    TLocalDownloadInfo* first = Add("/1.bin");
    Add("/2.bin");
    Add("/3.bin");
    TLocalDownloadInfo* fourth = Add("/4.bin");
    TLocalDownloadInfo* fifth = Add("/5.bin");

    EXPECT_EQ(StatusQueued, fourth->Status());
    EXPECT_EQ(ImageQueued, fourth->ImageIndex);
    EXPECT_EQ(StatusQueued, fifth->Status());
    // No limit is written in this test, and exactly three downloads run.
    EXPECT_EQ(3, System().NumberOfDownloading());
    EXPECT_EQ(3u, System().Downloaders().size());
    // A queued record has no job at all, only its list entry.
    EXPECT_EQ(nullptr, System().AssociatedDownloader(fourth));
    EXPECT_TRUE(Listed(fourth));
    // A record built from a null URL and the temporary name reads what was saved on disk.
    EXPECT_EQ(StatusQueued, TLocalDownloadInfo(nullptr, fourth->TempFileName).Status()) << "stored queued";

    // The first queued record in list order starts as soon as the first
    // download begins combining its parts.
    bool fourthStartedWhileCombining = false, fifthStillQueued = false;
    // `rfind(prefix, 0) == 0` is a prefix test. The first time the first download's status starts
    // with the combining text followed by " (", the hook records whether the fourth download
    // already has a job and whether the fifth is still queued. Only one queued record may start
    // per freed slot.
    onRow_ = [&](TLocalDownloadInfo* ldi) {
        if (ldi == first && ldi->Status().rfind(StatusCombiningFiles + " (", 0) == 0 && !fourthStartedWhileCombining) {
            fourthStartedWhileCombining = System().AssociatedDownloader(fourth) != nullptr;
            fifthStillQueued = fifth->Status() == StatusQueued;
        }
    };
    // Opening the gate lets the first download deliver its 5000 bytes and move on to combining.
    gate.set_value();
    ASSERT_TRUE(WaitForStatus(fourth, StatusDone));
    EXPECT_TRUE(fourthStartedWhileCombining);
    EXPECT_TRUE(fifthStillQueued);
    EXPECT_EQ(StatusDone, first->Status());
    EXPECT_EQ(test::PatternBytes(0, 7000), test::ReadFileOrEmpty(fourth->LocalFileName));
    // The fourth finishing made room for the fifth.
    EXPECT_TRUE(WaitForStatus(fifth, StatusDone));
    // Downloads 2 and 3 are still stalled and keep their slots, so two remain running after 1, 4
    // and 5 are done.
    EXPECT_EQ(2, System().NumberOfDownloading());
    EXPECT_EQ(0, owner_.exits) << "two downloads are still running";
}

// Every version of a record written while the download was queued and then
// started: each save writes a temporary file of its own next to the record.
TEST_F(DownloadSystemTest, QueuedDownloadIsStoredQueuedWithoutPassingThroughDownloading)
{
    // With one slot, the second download has to wait in the queue.
    WriteInteger(section::Options, key::MaxSimultaneousDownloads, 1);
    std::promise<void> gate;
    HandleGated("/first.bin", gate.get_future().share(), 100);
    server_.Handle("/queued.bin", HttpReply::Pattern(100, false));
    TLocalDownloadInfo* first = Add("/first.bin");

    // The descriptor is non-blocking, so `read` fails once no events are left and the draining
    // loop ends instead of waiting.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Every save moves a new version into place under the record's name. The
    // moves away are watched too: inotify merges two like events in a row.
    ASSERT_GE(inotify_add_watch(watch, Partial().c_str(), IN_MOVED_TO | IN_MOVED_FROM), 0);
    TLocalDownloadInfo* queued = Add("/queued.bin");
    // inotify reports names relative to the watched folder, so only the base name of the record's
    // .dat file is compared.
    const std::string stored = std::filesystem::path(queued->TempFileName + ".dat").filename().string();
    // Drains every pending event and counts the moves into place of this record's file. Each event
    // is `sizeof(inotify_event)` plus its `len` bytes of name. Events read here are consumed, so a
    // second call would count only newer ones.
    const auto savesOfQueued = [&] {
        // Events are read in place through casts, so the buffer is aligned like `inotify_event`.
        alignas(inotify_event) char buffer[8192];
        size_t saves = 0;
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
            for (char* p = buffer; p < buffer + n;
                 p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
                saves += (reinterpret_cast<inotify_event*>(p)->mask & IN_MOVED_TO) &&
                         std::string_view(reinterpret_cast<inotify_event*>(p)->name) == stored;
        return saves;
    };
    // After `Add`, the record on disk already says queued, without a job having run.
    EXPECT_EQ(StatusQueued, TLocalDownloadInfo(nullptr, queued->TempFileName).Status());
    EXPECT_EQ(2u, savesOfQueued()) << "stored new, then queued";

    gate.set_value();
    ASSERT_TRUE(WaitForStatus(first, StatusDone));
    ASSERT_TRUE(WaitForStatus(queued, StatusDone));
    // The record built from disk, not the one in memory, has to show the final state.
    EXPECT_EQ(StatusDone, TLocalDownloadInfo(nullptr, queued->TempFileName).Status()) << "the last state is on disk";
    EXPECT_EQ(test::PatternBytes(0, 100), test::ReadFileOrEmpty(queued->LocalFileName));
    ::close(watch);
}

TEST_F(DownloadSystemTest, QueuedDownloadStartsWhenTheRunningOneIsPausedOrGivenUp)
{
    WriteInteger(section::Options, key::MaxSimultaneousDownloads, 1);
    // No retries, so the 404 download is given up at its first failure.
    WriteInteger(section::Options, key::RetryTimes, 0);
    HandleTrickle("/slow.bin");
    server_.Handle("/missing.bin", HttpReply::Status(404));
    HandleTrickle("/next.bin");
    server_.Handle("/last.bin", HttpReply::Ok("last"));

    // The failing download is added first, so it takes the only slot and the other three queue
    // behind it in list order.
    TLocalDownloadInfo* failing = Add("/missing.bin");
    TLocalDownloadInfo* paused = Add("/slow.bin");
    TLocalDownloadInfo* next = Add("/next.bin");
    TLocalDownloadInfo* last = Add("/last.bin");
    EXPECT_EQ(StatusQueued, paused->Status());
    EXPECT_EQ(StatusQueued, next->Status());

    // The failing one is given up: the first queued record starts.
    ASSERT_TRUE(WaitFor([&] { return paused->ImageIndex == ImageDownloading; }));
    // A 404 leaves the file-not-found status. The queued record after the started one still waits.
    EXPECT_EQ(StatusFileNotFound, failing->Status());
    EXPECT_EQ(StatusQueued, next->Status());

    // Paused: the next one starts, and after it the last.
    System().AssociatedDownloader(paused)->Pause();
    EXPECT_NE(nullptr, System().AssociatedDownloader(next));
    EXPECT_EQ(StatusQueued, last->Status());
    // Pausing `next` frees the slot again for `last`. A paused record is not queued again, so it
    // stays paused after `last` completes.
    System().AssociatedDownloader(next)->Pause();
    EXPECT_TRUE(WaitForStatus(last, StatusDone));
    EXPECT_EQ(StatusPaused, next->Status());
}

// --- Errors, retries and giving up ----------------------------------------------------------------

class RetryTest : public DownloadSystemTest, public ::testing::WithParamInterface<int> {};

TEST_P(RetryTest, FailingDownloadIsRetriedThenGivenUp)
{
    // The parameter is the retry limit, 0 or 2. Each value must give exactly limit + 1 requests.
    const int retryTimes = GetParam();
    WriteInteger(section::Options, key::RetryTimes, retryTimes);
    server_.Handle("/missing.bin", HttpReply::Status(503));
    std::vector<int> countdowns;
    // A countdown is noted only on updates made while a retry timer exists.
    onRow_ = [&](TLocalDownloadInfo* ldi) {
        if (ldi->RetryTimer)
            countdowns.push_back(ldi->RetryCountdown);
    };

    TLocalDownloadInfo* record = Add("/missing.bin");

    // The allowed time grows by two seconds per retry: 5 s for no retries, 9 s for two.
    ASSERT_TRUE(WaitFor([&] { return System().Downloaders().empty(); }, std::chrono::seconds(5 + 2 * retryTimes)));
    EXPECT_EQ(size_t(retryTimes) + 1, RequestsFor("/missing.bin"));
    // The stored status is the server's own reason text, not a fixed status constant.
    EXPECT_EQ("Service Unavailable", record->Status());
    EXPECT_EQ(ImageError, record->ImageIndex);
    EXPECT_EQ(nullptr, record->RetryTimer);
    EXPECT_EQ(retryTimes > 0, !countdowns.empty());
    // With the delay set to 1 in `SetUp`, every countdown seen is 1.
    EXPECT_TRUE(std::all_of(countdowns.begin(), countdowns.end(), [](int n) { return n == 1; }));
    EXPECT_EQ(1, owner_.exits) << "giving up the last download ends the downloads";
    // Waiting 1.5 s, longer than the one-second delay, would let a stray retry reach the server
    // before the recount.
    test::RunEventsFor(std::chrono::milliseconds(1500));
    EXPECT_EQ(size_t(retryTimes) + 1, RequestsFor("/missing.bin")) << "no retry after giving up";
    EXPECT_TRUE(Listed(record));
    // The server's own text is stored and comes back with the record.
    Restart();
    ASSERT_EQ(1, System().Records().Count());
    EXPECT_EQ("Service Unavailable", System().Records().Get(0)->Status());
}

// The suffix names the instances RetryTimes0 and RetryTimes2.
INSTANTIATE_TEST_SUITE_P(Limits, RetryTest, ::testing::Values(0, 2),
                         [](const auto& info) { return "RetryTimes" + std::to_string(info.param); });

// A refusal that retrying cannot mend gives up at once whatever the retry
// setting; passing faults and requests for patience are retried.
TEST_F(DownloadSystemTest, OnlyPassingFaultsAreRetried)
{
    WriteInteger(section::Options, key::RetryTimes, 1);
    WriteInteger(section::Options, key::RetryDelay, 1);
    // Each case pairs a status code with the requests expected under one allowed retry. 403, 404,
    // 405, 410 and 451 stop after one request; 408, 429, 500 and 503 get one retry, so two
    // requests.
    const struct {
        int status;
        size_t requests;
    } cases[] = {{403, 1}, {404, 1}, {405, 1}, {410, 1}, {451, 1}, {408, 2}, {429, 2}, {500, 2}, {503, 2}};
    // All cases share one system. Each waits until no job is left before the next path is added,
    // so request counts never overlap.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const std::string path = "/status-" + std::to_string(c.status);
        server_.Handle(path, HttpReply::Status(c.status));
        TLocalDownloadInfo* record = Add(path);
        ASSERT_TRUE(WaitFor([&] { return System().Downloaders().empty(); }, std::chrono::seconds(10)));
        EXPECT_EQ(c.requests, RequestsFor(path));
        EXPECT_EQ(ImageError, record->ImageIndex);
        EXPECT_EQ(nullptr, record->RetryTimer);
    }
}

TEST_F(DownloadSystemTest, RetryAfterLengthensTheCountdown)
{
    WriteInteger(section::Options, key::RetryTimes, 1);
    WriteInteger(section::Options, key::RetryDelay, 1);
    std::atomic<int> calls{0};
    // The first answer is a 503 with Retry-After 3. Every later one is the real file, so a single
    // retry completes the download.
    server_.Handle("/busy.bin", [&](const HttpRequestRecord&) {
        HttpReply busy = HttpReply::Status(503);
        busy.headers = {{"Retry-After", "3"}};
        return ++calls == 1 ? busy : HttpReply::Pattern(2000, false);
    });
    std::vector<int> countdowns;
    onRow_ = [&](TLocalDownloadInfo* ldi) {
        if (ldi->RetryTimer)
            countdowns.push_back(ldi->RetryCountdown);
    };
    TLocalDownloadInfo* record = Add("/busy.bin");
    ASSERT_TRUE(WaitForStatus(record, StatusDone));
    EXPECT_EQ(2, calls.load());
    ASSERT_FALSE(countdowns.empty());
    // The first countdown noted is taken from the header instead of the one-second setting.
    EXPECT_EQ(3, countdowns.front()) << "the server's three seconds, not the setting's one";
}

TEST_F(DownloadSystemTest, SilentConnectionTimesOut)
{
    WriteInteger(section::Options, key::RetryTimes, 0);
    // Retries are off, so the first time-out ends the download.
    WriteInteger(section::Options, key::TimeOutTime, 300);
    // The reply promises 100000 bytes, sends eleven, then keeps the connection open and silent.
    // The download therefore starts, then stops receiving.
    HttpReply reply = HttpReply::Raw("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\nfirst bytes");
    reply.stallAfterReply = true;
    server_.Handle("/silent.bin", reply);
    TLocalDownloadInfo* record = Add("/silent.bin");
    ASSERT_TRUE(WaitFor([&] { return record->ImageIndex == ImageDownloading; }));

    EXPECT_TRUE(WaitFor([&] {
        // Time-outs are checked only when asked, so the wait calls the check on every poll until
        // the job is gone.
        System().CheckForTimeOuts();
        return System().Downloaders().empty();
    }));
    EXPECT_EQ(StatusTimeout, record->Status());
    EXPECT_EQ(ImageError, record->ImageIndex);
}

TEST_F(DownloadSystemTest, RetrySucceedsWhenTheServerRecovers)
{
    // The first request fails with 503, and the retry gets the full file.
    std::atomic<int> calls{0};
    server_.Handle("/flaky.bin", [&](const HttpRequestRecord&) {
        return ++calls == 1 ? HttpReply::Status(503) : HttpReply::Pattern(2000, false);
    });

    // `RetryTimes` is not written here. The test relies on its default allowing at least one
    // retry.
    TLocalDownloadInfo* record = Add("/flaky.bin");

    ASSERT_TRUE(WaitForStatus(record, StatusDone));
    EXPECT_EQ(2, calls.load());
    EXPECT_EQ(test::PatternBytes(0, 2000), test::ReadFileOrEmpty(record->LocalFileName));
}

// A server whose file is another one at every request (its ETag changes): each
// time a range finds another file than the one on disk the download starts
// over from its first byte, twice at most, then fails saying why instead of
// starting over for ever or joining bytes of different files.
TEST_F(DownloadSystemTest, FileThatKeepsChangingOnTheServerStartsOverTwiceThenFails)
{
    WriteInteger(section::Options, key::RetryTimes, 0);
    // 3 MiB in 64 KiB fragments 5 ms apart is 48 fragments, about a quarter of a second per full
    // body. That is slow enough for later ranges to be asked for while the first is still
    // arriving.
    constexpr int64_t kSize = 3 << 20;
    std::atomic<int> version{0};
    server_.Handle("/changing.bin", [&](const HttpRequestRecord&) {
        HttpReply reply = HttpReply::Pattern(kSize, true);
        reply.fragmentSize = 65536;
        reply.fragmentDelayMs = 5;
        // The ETag counts up at each request ("v1", "v2", ...), so every request sees a different
        // file.
        reply.headers.emplace_back("ETag", "\"v" + std::to_string(++version) + "\"");
        return reply;
    });
    TLocalDownloadInfo* record = Add("/changing.bin");
    // The text shows between a failure and the start-over too: the end is
    // the failure that left the record without a job.
    ASSERT_TRUE(WaitFor([&] { return record->Status() == FileChangedText && !System().AssociatedDownloader(record); },
                        std::chrono::seconds(30)))
        << record->Status();
    // Requests for "bytes=0-" are the first try and the start-overs. Every other request must
    // carry If-Range, so a changed file is answered whole instead of as a range.
    int fromTheStart = 0;
    for (const HttpRequestRecord& r : server_.Requests())
        fromTheStart += r.Header("Range") == "bytes=0-";
    EXPECT_EQ(3, fromTheStart) << "the first try and two start-overs";
    for (const HttpRequestRecord& r : server_.Requests())
        EXPECT_TRUE(r.Header("Range") == "bytes=0-" || r.HasHeader("If-Range")) << r.Header("Range");
    // With no finished file on disk, no file was made from the bytes of different versions.
    EXPECT_FALSE(std::filesystem::exists(record->LocalFileName)) << "no file was joined";
}

// --- Pausing, aborting, scheduling -----------------------------------------------------------------

TEST_F(DownloadSystemTest, PausingTheLastDownloadPausesAndEndsNothing)
{
    HandleTrickle("/slow.bin");
    TLocalDownloadInfo* record = Add("/slow.bin");
    ASSERT_TRUE(WaitFor([&] { return record->ImageIndex == ImageDownloading; }));

    // The pause takes effect within the call: the status, the icon and the job list are all
    // updated before `Pause` returns.
    System().AssociatedDownloader(record)->Pause();

    EXPECT_EQ(StatusPaused, record->Status());
    EXPECT_EQ(ImagePaused, record->ImageIndex);
    EXPECT_TRUE(System().Downloaders().empty());
    EXPECT_EQ(StatusPaused, TLocalDownloadInfo(nullptr, record->TempFileName).Status());
    EXPECT_TRUE(WaitFor([&] { return System().DownloadFormsList().Count() == 0; }));
    // The parts received so far stay on disk for resuming.
    EXPECT_GT(System().BytesDownloaded(record->TempFileName), 0);
    test::RunEventsFor(std::chrono::milliseconds(300));
    EXPECT_EQ(StatusPaused, record->Status());
    // Pausing the last running download does not count as the downloads ending, so none of the
    // after-downloads actions run.
    EXPECT_EQ(0, owner_.exits + owner_.powerOffs + owner_.disconnects);

    // Resumed, it continues from the bytes on disk and completes.
    server_.Handle("/slow.bin", HttpReply::Pattern(1 << 20, true));
    // The same record pointer is passed back to `AddDownload` to resume it, rather than a new
    // record.
    System().AddDownload(record);
    ASSERT_TRUE(WaitForStatus(record, StatusDone, 20000));
    EXPECT_EQ(test::PatternBytes(0, 1 << 20), test::ReadFileOrEmpty(record->LocalFileName));
}

TEST_F(DownloadSystemTest, PausingAScheduledDownloadKeepsItScheduled)
{
    HandleTrickle("/slow.bin");
    TLocalDownloadInfo* record = Add("/slow.bin");
    ASSERT_TRUE(WaitFor([&] { return record->ImageIndex == ImageDownloading; }));

    // As the Schedule command does: mark, then pause.
    record->SetStatus(StatusScheduled);
    record->ImageIndex = ImageScheduled;
    System().AssociatedDownloader(record)->Pause();

    // A record marked scheduled before its pause keeps that status and icon, and is saved that way
    // on disk.
    EXPECT_EQ(StatusScheduled, record->Status());
    EXPECT_EQ(ImageScheduled, record->ImageIndex);
    EXPECT_TRUE(System().Downloaders().empty());
    EXPECT_EQ(StatusScheduled, TLocalDownloadInfo(nullptr, record->TempFileName).Status());
}

TEST_F(DownloadSystemTest, DeletingARunningDownloadRemovesItsRecordAndParts)
{
    HandleTrickle("/slow.bin");
    TLocalDownloadInfo* record = Add("/slow.bin");
    ASSERT_TRUE(WaitFor([&] { return record->ImageIndex == ImageDownloading; }));
    const std::string stem = record->TempFileName;
    const std::string local = record->LocalFileName;

    // Deleting stops the running job within the call and removes the record, its stored file and
    // its parts.
    System().DeleteItems({record});

    EXPECT_FALSE(Listed(record));
    EXPECT_TRUE(System().Downloaders().empty());
    EXPECT_FALSE(std::filesystem::exists(stem + ".dat"));
    EXPECT_TRUE(WaitFor([&] { return System().DownloadFormsList().Count() == 0; }));
    EXPECT_EQ(0, System().BytesDownloaded(stem));
    // The download never finished, so no file exists at its local name.
    EXPECT_FALSE(std::filesystem::exists(local));
    // Deleting the last running download does not trigger the exit, unlike completing or giving it
    // up.
    EXPECT_EQ(0, owner_.exits);
}

TEST_F(DownloadSystemTest, SchedulerWindowPausesAsScheduledAndStartsThemAgain)
{
    HandleTrickle("/a.bin");
    HandleTrickle("/b.bin");
    TLocalDownloadInfo* a = Add("/a.bin");
    TLocalDownloadInfo* b = Add("/b.bin");
    ASSERT_TRUE(WaitFor([&] { return a->ImageIndex == ImageDownloading && b->ImageIndex == ImageDownloading; }));

    // The scheduler's end time pauses every running download as scheduled.
    System().DoOnSchedulerTimeOut();

    for (TLocalDownloadInfo* record : {a, b}) {
        EXPECT_EQ(StatusScheduled, record->Status());
        EXPECT_EQ(ImageScheduled, record->ImageIndex);
    }
    EXPECT_TRUE(System().Downloaders().empty());
    // Pause reports that arrive after the call must not turn the records from scheduled into
    // paused.
    test::RunEventsFor(std::chrono::milliseconds(300));
    EXPECT_EQ(StatusScheduled, a->Status()) << "the late pause report keeps it scheduled";

    // The scheduler's start time restarts both downloads, each with a job of its own.
    System().DoOnSchedulerTime();

    EXPECT_EQ(2u, System().Downloaders().size());
    EXPECT_NE(nullptr, System().AssociatedDownloader(a));
    EXPECT_NE(nullptr, System().AssociatedDownloader(b));
}

// --- Windows of a job ----------------------------------------------------------------------------

class WindowedOwner : public RecordingOwner {
public:
    // The shared log of every window made for a job.
    WindowLog log;
    bool withSaveDialog = true;
    TDownloader* dialogJob = nullptr;
    // Returning null leaves the job without a save dialog.
    // `ErrorWithVisibleProgressWindowShowsTheReason` relies on this to go straight to downloading.
    // Otherwise the job is remembered so the test can start or abort it as the dialog would.
    std::unique_ptr<TFileInfoWindow> CreateSaveDialog(TDownloader& job) override
    {
        if (!withSaveDialog)
            return nullptr;
        dialogJob = &job;
        return std::make_unique<LoggedSaveDialog>(log);
    }
    std::unique_ptr<TProgressWindow> CreateProgressWindow(TDownloader&) override
    {
        return std::make_unique<LoggedProgressWindow>(log);
    }
    std::unique_ptr<TCompleteWindow> CreateCompleteDialog(TDownloader&) override
    {
        return std::make_unique<LoggedCompleteDialog>(log);
    }
};

class JobWindowsTest : public DownloadSystemTest {
protected:
    // `Windowed` and `System` share `system_`, so whichever is called first decides which owner
    // the system has. This version installs no row updater, so `onRow_` never fires here.
    TDownloadSystem& Windowed()
    {
        if (!system_)
            system_ = std::make_unique<TDownloadSystem>(windows_, windows_);
        return *system_;
    }
    TLocalDownloadInfo* AddWindowed(const std::string& path)
    {
        return Windowed().AddDownload(
            std::make_unique<TLocalDownloadInfo>(std::make_unique<TUrl>(server_.Url(path)), ""));
    }
    WindowedOwner windows_;
};

TEST_F(JobWindowsTest, SaveDialogHoldsTheJobUntilStartThenWindowsFollowTheDownload)
{
    // 30000 bytes in 1000-byte fragments 20 ms apart take about 0.6 s, so the body is still
    // arriving when the test presses Start.
    HttpReply reply = HttpReply::Pattern(30000, false);  // still coming in when Start is pressed
    reply.fragmentSize = 1000;
    reply.fragmentDelayMs = 20;
    server_.Handle("/f.bin", reply);
    TLocalDownloadInfo* record = AddWindowed("/f.bin");

    // The save dialog is created inside `AddWindowed`, before any reply.
    ASSERT_NE(nullptr, windows_.dialogJob);
    EXPECT_EQ("", record->LocalFileName);
    // A record in an open save dialog is not in the list yet.
    EXPECT_FALSE(std::find(Windowed().Records().begin(), Windowed().Records().end(), record) !=
                 Windowed().Records().end())
        << "listed only once started";
    // The first size text the dialog shows is the contacting-host status.
    EXPECT_TRUE(windows_.log.Has("size " + StatusContactingHost));
    // The job already asks for the size while the dialog is open.
    EXPECT_TRUE(WaitFor([&] { return windows_.log.Has("size " + BytesToPresentableString(30000)); }));

    record->LocalFileName = Downloads() + "/chosen.bin";  // as the dialog's Start does
    // The job held by the dialog is handed back to the system. It continues into the chosen file
    // instead of fetching the file again.
    Windowed().TryToStartDownload(windows_.dialogJob);

    ASSERT_TRUE(WaitForStatus(record, StatusDone));
    EXPECT_EQ(test::PatternBytes(0, 30000), test::ReadFileOrEmpty(Downloads() + "/chosen.bin"));
    EXPECT_TRUE(windows_.log.Has("progress shown"));
    EXPECT_TRUE(windows_.log.Has("progress closed"));
    EXPECT_TRUE(windows_.log.Has("complete shown"));
    // The complete dialog keeps the set until it closes.
    test::RunEventsFor(std::chrono::milliseconds(300));
    // Even after the download completes, the complete dialog and its siblings live on until the
    // job's window set is allowed to be freed.
    EXPECT_FALSE(windows_.log.Has("complete destroyed"));
    // The window set is looked up by its job and released. All three windows are then destroyed,
    // the complete dialog included.
    Windowed().AllowFree(Windowed().DownloadFormsList().GetDownloadForms(windows_.dialogJob));
    EXPECT_TRUE(WaitFor([&] { return windows_.log.Has("complete destroyed"); }));
    EXPECT_TRUE(windows_.log.Has("save dialog destroyed"));
    EXPECT_TRUE(windows_.log.Has("progress destroyed"));
}

TEST_F(JobWindowsTest, AbortFromTheSaveDialogDeletesTheRecord)
{
    server_.Handle("/f.bin", HttpReply::Pattern(3000, false));
    TLocalDownloadInfo* record = AddWindowed("/f.bin");
    ASSERT_NE(nullptr, windows_.dialogJob);
    const std::string stem = record->TempFileName;

    // Aborting from the save dialog deletes the record's stored file at once and leaves no job
    // behind.
    windows_.dialogJob->Abort();

    EXPECT_FALSE(std::filesystem::exists(stem + ".dat"));
    EXPECT_TRUE(Windowed().Downloaders().empty());
    EXPECT_TRUE(WaitFor([&] { return windows_.log.Has("save dialog destroyed"); }));
    EXPECT_EQ(0, Windowed().BytesDownloaded(stem));
}

TEST_F(JobWindowsTest, ErrorWhileInTheSaveDialogIsShownThereAndRetried)
{
    WriteInteger(section::Options, key::RetryTimes, 1);
    server_.Handle("/missing.bin", HttpReply::Status(503));
    TLocalDownloadInfo* record = AddWindowed("/missing.bin");

    // With the save dialog open, the error text goes to that dialog, and the retry timer is
    // already pending.
    ASSERT_TRUE(WaitFor([&] { return windows_.log.Has("error Service Unavailable"); }));
    EXPECT_NE(nullptr, record->RetryTimer);
    // Retried once, then given up.
    EXPECT_TRUE(WaitFor([&] { return RequestsFor("/missing.bin") == 2 && Windowed().Downloaders().empty(); }));
    EXPECT_EQ(nullptr, record->RetryTimer);
    EXPECT_TRUE(WaitFor([&] { return windows_.log.Has("save dialog destroyed"); }));
}

TEST_F(JobWindowsTest, ErrorWithVisibleProgressWindowShowsTheReason)
{
    // Without a save dialog, the job shows its progress window straight away.
    windows_.withSaveDialog = false;
    WriteInteger(section::Options, key::RetryTimes, 1);
    // A two-second delay lets the countdown show "(1)" in the window before the restart.
    WriteInteger(section::Options, key::RetryDelay, 2);
    std::atomic<int> calls{0};
    server_.Handle("/f.bin", [&](const HttpRequestRecord&) {
        // The first answer starts the download, the second fails it.
        HttpReply reply = HttpReply::Raw("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\nsome");
        return ++calls == 1 ? reply : HttpReply::Status(404);
    });
    TLocalDownloadInfo* record = AddWindowed("/f.bin");

    ASSERT_TRUE(WaitFor([&] { return record->RetryTimer != nullptr; }));
    EXPECT_TRUE(windows_.log.Has("progress shown"));
    // The early close shows as a failure to connect, and it is this status that carries the
    // countdown.
    EXPECT_EQ(StatusCouldntConnect, record->Status());
    EXPECT_EQ(ImageError, record->ImageIndex);
    EXPECT_TRUE(std::any_of(windows_.log.lines.begin(), windows_.log.lines.end(), [](const std::string& l) {
        // "caption " is 8 characters and ": f.bin" is 7, together 15, so a length above 16
        // requires at least two characters of text before the file name.
        return l.rfind("caption ", 0) == 0 && l.size() > 16 && l.substr(l.size() - 7) == ": f.bin";
    }));
    // The countdown shows in the window, then the restart.
    EXPECT_TRUE(WaitFor([&] { return windows_.log.Has("status " + StatusCouldntConnect + " (1)"); }));
    // The restart is visible as the contacting-host status in the progress window.
    EXPECT_TRUE(WaitFor([&] { return windows_.log.Has("status " + StatusContactingHost); }));
    EXPECT_TRUE(WaitFor([&] { return Windowed().Downloaders().empty(); }));
    EXPECT_EQ(2, calls.load());
}

// --- After the last download ---------------------------------------------------------------------

struct AfterCase {
    // Used only to name the test instance.
    const char* name;
    // The four settings applied before the download. `shutdown` goes to the owner, the others to
    // the options section.
    bool dialUp, disconnectAfter, shutdown, autoClose;
    // The number of times each owner action is expected after the single completion.
    int disconnects, powerOffs, exits;
};

class AfterDownloadsTest : public DownloadSystemTest, public ::testing::WithParamInterface<AfterCase> {};

TEST_P(AfterDownloadsTest, LastCompletionRunsTheActions)
{
    const AfterCase& c = GetParam();
    WriteBool(section::Options, key::ConnectUsingDialUp, c.dialUp);
    WriteBool(section::Options, key::DisconnectAfterDownload, c.disconnectAfter);
    WriteBool(section::Options, key::AutoCloseAfterDownloads, c.autoClose);
    // The shutdown request is set on the owner, not in the settings store.
    owner_.ShutdownWhenDone = c.shutdown;
    server_.Handle("/f.bin", HttpReply::Ok("done"));

    TLocalDownloadInfo* record = Add("/f.bin");
    // The actions run when the only download completes, so they are counted after that wait.
    ASSERT_TRUE(WaitForStatus(record, StatusDone));

    EXPECT_EQ(c.disconnects, owner_.disconnects);
    EXPECT_EQ(c.powerOffs, owner_.powerOffs);
    EXPECT_EQ(c.exits, owner_.exits);
}

// Disconnecting needs both dial-up and disconnect-after. A shutdown takes the place of the exit
// even with auto-close on. Hang-up and shutdown can both happen.
const AfterCase kAfterCases[] = {
    {"Nothing", false, false, false, false, 0, 0, 0}, {"DisconnectNeedsDialUp", false, true, false, false, 0, 0, 0},
    {"HangUp", true, true, false, false, 1, 0, 0},    {"ShutdownInsteadOfExit", false, false, true, true, 0, 1, 0},
    {"Exit", false, false, false, true, 0, 0, 1},     {"HangUpThenShutdown", true, true, true, false, 1, 1, 0},
};

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Settings, AfterDownloadsTest, ::testing::ValuesIn(kAfterCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Credentials ---------------------------------------------------------------------------------

TEST_F(DownloadSystemTest, ProtectedFileWithoutCredentialsIsRefused)
{
    // No retries, so the refusal ends the download at once.
    WriteInteger(section::Options, key::RetryTimes, 0);
    HttpReply reply = HttpReply::Ok("secret");
    // The server demands this realm and these credentials before it sends the file.
    reply.realm = "vault";
    reply.user = "me";
    reply.password = "pw";
    server_.Handle("/secret.txt", reply);

    TLocalDownloadInfo* record = Add("/secret.txt");

    ASSERT_TRUE(WaitFor([&] { return System().Downloaders().empty(); }));
    // Without credentials in the address, the record ends with the couldn't-login status.
    EXPECT_EQ(StatusCouldntLogin, record->Status());
    EXPECT_EQ(ImageError, record->ImageIndex);
}

TEST_F(DownloadSystemTest, ProtectedFileGetsTheCredentialsOfItsAddress)
{
    HttpReply reply = HttpReply::Ok("secret");
    reply.realm = "vault";
    reply.user = "me";
    reply.password = "pw";
    server_.Handle("/secret.txt", reply);

    // The user name and password are written into the address itself, and the download uses them
    // to reach the file.
    const std::string url = "http://me:pw@127.0.0.1:" + std::to_string(server_.Port()) + "/secret.txt";
    TLocalDownloadInfo* record =
        System().AddDownload(std::make_unique<TLocalDownloadInfo>(std::make_unique<TUrl>(url), ""));

    ASSERT_TRUE(WaitForStatus(record, StatusDone));
    EXPECT_EQ("secret", test::ReadFileOrEmpty(record->LocalFileName));
}

}  // namespace

// --- The snapshot front ends read -----------------------------------------------------------------

namespace {

// The states a record's snapshot showed, each change once.
class StateTrail {
public:
    // Only changes are kept: the states A, A, B are noted as A, B.
    void Note(TDownloadState state)
    {
        if (states_.empty() || states_.back() != state)
            states_.push_back(state);
    }
    const std::vector<TDownloadState>& States() const { return states_; }

private:
    std::vector<TDownloadState> states_;
};

}  // namespace

TEST_F(DownloadSystemTest, SnapshotFollowsADownloadFromQueueToDone)
{
    // With one slot, the second download stays queued until the first is done, so its snapshot can
    // be seen queued.
    WriteInteger(section::Options, key::MaxSimultaneousDownloads, 1);
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    // After the gate opens, 200000 bytes arrive in ten 20000-byte fragments 20 ms apart, about 0.2
    // s. That is long enough for row updates to see the downloading state.
    server_.Handle("/first.bin", [opened](const HttpRequestRecord&) {
        opened.wait();
        HttpReply reply = HttpReply::Pattern(200000, false);
        reply.fragmentSize = 20000;
        reply.fragmentDelayMs = 20;
        return reply;
    });
    server_.Handle("/second.bin", HttpReply::Pattern(5000, false));
    TLocalDownloadInfo* first = Add("/first.bin");
    TLocalDownloadInfo* second = Add("/second.bin");
    StateTrail firstTrail, secondTrail;
    // Each row update notes the snapshot state of the record it was called for.
    onRow_ = [&](TLocalDownloadInfo* ldi) {
        (ldi == first ? firstTrail : secondTrail).Note(System().Snapshot(*ldi).State);
    };

    // Before the gate opens, the first download already has a job, so its snapshot reads
    // connecting.
    EXPECT_EQ(TDownloadState::Connecting, System().Snapshot(*first).State);
    const TDownloadSnapshot queued = System().Snapshot(*second);
    EXPECT_EQ(TDownloadState::Queued, queued.State);
    // A queued download is inactive and has no connections in its snapshot.
    EXPECT_FALSE(queued.Active());
    EXPECT_TRUE(queued.Connections.empty());

    gate.set_value();
    ASSERT_TRUE(WaitFor([&] { return System().Snapshot(*first).State == TDownloadState::Downloading; }));
    const TDownloadSnapshot running = System().Snapshot(*first);
    EXPECT_EQ(200000, running.Size);
    ASSERT_FALSE(running.Connections.empty());
    // The first connection starts at byte 0 on the server's address.
    EXPECT_EQ(0, running.Connections[0].StartByte);
    EXPECT_EQ("127.0.0.1", running.Connections[0].Host);
    EXPECT_EQ(1, running.ConnectionsInUse());
    // The snapshot carries the same status text as the record.
    EXPECT_EQ(running.StatusText, first->Status());

    ASSERT_TRUE(WaitForStatus(second, StatusDone));
    // The first download's trail moves through joining before done, with no other state in
    // between.
    EXPECT_EQ((std::vector{TDownloadState::Connecting, TDownloadState::Downloading, TDownloadState::Joining,
                           TDownloadState::Done}),
              firstTrail.States());
    EXPECT_EQ(TDownloadState::Done, secondTrail.States().back());
    const TDownloadSnapshot done = System().Snapshot(*first);
    EXPECT_EQ(TDownloadState::Done, done.State);
    EXPECT_EQ(200000, done.BytesDone);
    // A finished download keeps its byte count but has no connections left.
    EXPECT_TRUE(done.Connections.empty());
}

TEST_F(DownloadSystemTest, SnapshotOfPausedScheduledAndFailedDownloads)
{
    HandleTrickle("/slow.bin");
    HandleTrickle("/later.bin");
    server_.Handle("/missing.bin", HttpReply::Status(503));
    WriteInteger(section::Options, key::RetryTimes, 1);
    // A thirty-second delay keeps the failed download waiting to retry for the whole test.
    WriteInteger(section::Options, key::RetryDelay, 30);
    TLocalDownloadInfo* paused = Add("/slow.bin");
    TLocalDownloadInfo* scheduled = Add("/later.bin");
    TLocalDownloadInfo* failing = Add("/missing.bin");
    ASSERT_TRUE(WaitFor([&] {
        return System().Snapshot(*paused).State == TDownloadState::Downloading &&
               System().Snapshot(*scheduled).State == TDownloadState::Downloading;
    }));

    // The first pause succeeds. The second returns false because no job runs the record any more.
    EXPECT_TRUE(System().PauseDownload(paused));
    EXPECT_FALSE(System().PauseDownload(paused)) << "nothing runs it any more";
    const TDownloadSnapshot atRest = System().Snapshot(*paused);
    EXPECT_EQ(TDownloadState::Paused, atRest.State);
    // A paused snapshot counts the bytes in the parts on disk.
    EXPECT_EQ(System().BytesDownloaded(paused->TempFileName), atRest.BytesDone);
    EXPECT_GT(atRest.BytesDone, 0);

    ASSERT_TRUE(WaitFor([&] { return System().Snapshot(*failing).RetryPending; }));
    const TDownloadSnapshot failed = System().Snapshot(*failing);
    // While a retry is pending, the snapshot shows failed with the server's text and the full
    // countdown.
    EXPECT_EQ(TDownloadState::Failed, failed.State);
    EXPECT_EQ("Service Unavailable", failed.StatusText);
    EXPECT_EQ(30, failed.RetryCountdown);

    // The scheduler's end time also turns the failed download scheduled and clears its pending
    // retry.
    System().DoOnSchedulerTimeOut();
    EXPECT_EQ(TDownloadState::Scheduled, System().Snapshot(*scheduled).State);
    EXPECT_EQ(TDownloadState::Scheduled, System().Snapshot(*failing).State);
    EXPECT_FALSE(System().Snapshot(*failing).RetryPending);
}

TEST_F(DownloadSystemTest, HeldQueueStartsNothingUntilReleased)
{
    WriteInteger(section::Options, key::MaxSimultaneousDownloads, 1);
    HandleTrickle("/slow.bin");
    server_.Handle("/next.bin", HttpReply::Ok("next"));
    TLocalDownloadInfo* running = Add("/slow.bin");
    TLocalDownloadInfo* next = Add("/next.bin");
    ASSERT_TRUE(WaitFor([&] { return System().Snapshot(*running).State == TDownloadState::Downloading; }));

    // The queue is held before the pause, so the slot that the pause frees is not used.
    System().HoldQueue(true);
    System().PauseDownload(running);
    test::RunEventsFor(std::chrono::milliseconds(200));
    EXPECT_EQ(TDownloadState::Queued, System().Snapshot(*next).State);
    EXPECT_EQ(0u, RequestsFor("/next.bin"));
    // Holding the queue leaves the stored limit as it was.
    EXPECT_EQ(ReadInteger(section::Options, key::MaxSimultaneousDownloads, 0), 1) << "no setting is touched";

    System().HoldQueue(false);
    // After the hold is released, the test starts the next queued download itself.
    System().DownloadNextInQueue();
    EXPECT_TRUE(WaitForStatus(next, StatusDone));
}

TEST_F(DownloadSystemTest, KeptFinishedRecordStaysListedWhateverTheSetting)
{
    WriteBool(section::Options, key::RemoveSuccessfulDownloadFromList, true);
    server_.Handle("/f.bin", HttpReply::Ok("content"));
    // Keeping finished records overrides the remove-on-success setting written just before.
    System().KeepFinishedRecords(true);

    TLocalDownloadInfo* record = Add("/f.bin");

    ASSERT_TRUE(WaitForStatus(record, StatusDone));
    // Events are run a little longer, so a late removal would be seen by the checks that follow.
    test::RunEventsFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(Listed(record));
    // The record stays listed and keeps its stored file on disk.
    EXPECT_TRUE(std::filesystem::exists(record->DatFileName()));
}
