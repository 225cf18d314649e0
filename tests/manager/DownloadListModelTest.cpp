/*
 * Tests TDownloadListModel, the Qt item model behind the download list, against a fake download
 * source and a category list read from a small file. The node selected in the category tree
 * decides which records belong in the view. The Show calls fill the rows for a view, and UpdateRow
 * refreshes, moves, inserts or drops a single row as records change. Sorting must give the same
 * order whether rows come from populating, from inserting one at a time, or from sorting in place.
 * A QAbstractItemModelTester watches every change and fails at once on an inconsistent model.
 * Further tests cover the row texts, icon lookups, selection, header data, and signal pairing when
 * a comparison throws.
 */
#include "manager/DownloadListModel.h"
#include "core/Constants.h"
#include "core/IndependentGeneralFunctions.h"
#include "manager/Categories.h"
#include "support/TestEnvironment.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTimer>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace kalvo;

namespace {

// The download system as the list sees it: a table of records, jobs and
// part-file byte counts.
class TableSource : public TDownloadListSource {
public:
    // records is the full list that Records returns; downloading is what DownloadingRecords
    // reports, in job-list order, which can differ from records.
    TLDIList records;
    TLDIList downloading;
    // The map is keyed by record address, so a record has job figures only when a test sets them;
    // otherwise JobFigures gives nullopt.
    std::map<const TLocalDownloadInfo*, TJobFigures> jobs;
    // Part-file byte counts are keyed by temp file name, and a name that is missing counts as 0
    // bytes.
    std::map<std::string, int64_t> partBytes;
    bool partsUnreadable = false;  // reading part files fails

    const TLDIList& Records() const override { return records; }
    TLDIList DownloadingRecords() const override { return downloading; }
    std::optional<TJobFigures> JobFigures(const TLocalDownloadInfo& ldi) const override
    {
        const auto found = jobs.find(&ldi);
        return found == jobs.end() ? std::nullopt : std::optional(found->second);
    }
    // The list draws from the records and figures above, not from snapshots.
    TDownloadSnapshot Snapshot(const TLocalDownloadInfo&) const override { return {}; }
    int64_t BytesDownloaded(const std::string& TempFileName) const override
    {
        // Throwing here lets a test make any comparison that reads part-file bytes fail in the
        // middle of a sort.
        if (partsUnreadable)
            throw std::runtime_error("part files unreadable");
        const auto found = partBytes.find(TempFileName);
        return found == partBytes.end() ? 0 : found->second;
    }
};

// Music has Live (with Bootlegs below it) and Studio below it.
const std::string kCatFile = "Documents\tpdf\tNo\t/d/\tYes\r\n"
                             "Music\tmp3\tNo\t/m/\tYes\r\n"
                             "\tLive\tflac\tNo\t\tYes\r\n"
                             "\t\tBootlegs\togg\tNo\t\tYes\r\n"
                             "\tStudio\twav\tNo\t\tYes\r\n"
                             "Programs\texe\tNo\t/p/\tYes\r\n";

constexpr double Now = 46000.5;  // a fixed moment for the history views
// Times are counted in days, so one hour is 1/24; ViewTest places records 23 and 25 hours back, on
// either side of the 24-hour window.
constexpr double OneHour = 1.0 / 24;

class ListModelTest : public test::IsolatedTest {
protected:
    void SetUp() override
    {
        test::IsolatedTest::SetUp();
        // Uses the default translation so that status texts and node names match the English
        // constants the tests compare against.
        InitTranslatedConstants();
        WriteFile("cat.dat", kCatFile);
        categories = std::make_unique<TCategoryList>(PathOf("cat.dat"));
        model = std::make_unique<TDownloadListModel>(source, *categories);
        // A fixed clock makes the history views judge each record's LastActivity against the same
        // moment on every run.
        model->Now = [] { return Now; };
        // Fatal mode stops at the first inconsistency in rows or signals, so every test also
        // checks the model's integrity as Qt sees it.
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    // A record in the system's list, at /save/<name>.
    TLocalDownloadInfo* Add(const std::string& name, const std::string& status = StatusPaused,
                            int imageIndex = ImagePaused, const std::string& category = "")
    {
        // Each record gets its own stem path, numbered by how many records came before it, and
        // owned keeps every record alive for the whole test.
        owned.push_back(std::make_unique<TLocalDownloadInfo>(nullptr, PathOf("stem" + std::to_string(owned.size()))));
        TLocalDownloadInfo* ldi = owned.back().get();
        ldi->LocalFileName = "/save/" + name;
        ldi->SetStatus(status);
        ldi->ImageIndex = uint8_t(imageIndex);
        // An empty name means the record has no category (null); any other name is looked up in
        // the list read from cat.dat.
        ldi->Category = category.empty() ? nullptr : categories->GetByName(category);
        // Every record starts as active at Now, so it falls inside every history window unless a
        // test moves it back.
        ldi->LastActivity = Now;
        source.records.Add(ldi);
        return ldi;
    }

    // Walks the tree in display order and returns the first node with that text; if there is none,
    // it records a test failure and returns null.
    TTreeNode* NodeNamed(const std::string& text) const
    {
        TCategoryTree& tree = categories->Tree();
        for (int i = 0; i < tree.NodeCount(); ++i)
            if (tree.NodeAt(i)->Text == text)
                return tree.NodeAt(i);
        ADD_FAILURE() << "no node " << text;
        return nullptr;
    }

    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (int row = 0; row < model->rowCount(); ++row)
            names.push_back(model->data(model->index(row, ColFileName)).toString().toStdString());
        return names;
    }

    static std::vector<std::string> Names(const TLDIList& list)
    {
        std::vector<std::string> names;
        for (const TLocalDownloadInfo* ldi : list)
            names.push_back(ldi->LocalFileName.substr(6));
        return names;
    }

    // Members are destroyed in reverse order, so tester goes before model, and model goes before
    // categories and source.
    TableSource source;
    std::unique_ptr<TCategoryList> categories;
    std::unique_ptr<TDownloadListModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
    std::vector<std::unique_ptr<TLocalDownloadInfo>> owned;
};

// --- Views and membership ------------------------------------------------------

class ViewTest : public ListModelTest {
protected:
    // Eight records cover each status, nested categories, two records with no category, and two
    // finished records on either side of the 24-hour mark.
    void SetUp() override
    {
        ListModelTest::SetUp();
        Add("a.mp3", StatusDownloading, ImageDownloading, "Music");
        Add("b.flac", StatusPaused, ImagePaused, "Live");
        // c finished 23 hours ago, inside 24 Hours; d, 25 hours back, falls outside that window
        // but stays inside 7 Days.
        Add("c.ogg", StatusDone, ImageDone, "Bootlegs")->LastActivity = Now - 23 * OneHour;
        Add("d.pdf", StatusDone, ImageDone, "Documents")->LastActivity = Now - 25 * OneHour;
        Add("e.zip", StatusCouldntConnect, ImageError);
        Add("f.exe", StatusQueued, ImageQueued, "Programs");
        Add("g.bin", StatusScheduled, ImageScheduled);
        // h has a working status but the done image; the Status node judges by image index, so h
        // is left out there while ShowAllStatus still lists it.
        Add("h.wav", StatusCombiningFiles, ImageDone, "Studio");
        source.downloading.Add(source.records.Get(4));  // e, then a: job-list order
        source.downloading.Add(source.records.Get(0));
    }

    // Asks BelongsInView about each record in source order; no rows are involved, so this tests
    // only the membership rule.
    std::vector<std::string> Belonging() const
    {
        std::vector<std::string> names;
        for (const TLocalDownloadInfo* ldi : source.records)
            if (model->BelongsInView(ldi))
                names.push_back(ldi->LocalFileName.substr(6));
        return names;
    }
};

using Names_ = std::vector<std::string>;

TEST_F(ViewTest, BelongsInViewFollowsTheSelectedNode)
{
    // Categories takes every record that has a category, and a category node also takes its
    // descendants: Music holds Live, Bootlegs and Studio.
    const std::vector<std::pair<std::string, Names_>> cases = {
        {"All", {"a.mp3", "b.flac", "c.ogg", "d.pdf", "e.zip", "f.exe", "g.bin", "h.wav"}},
        {"Categories", {"a.mp3", "b.flac", "c.ogg", "d.pdf", "f.exe", "h.wav"}},
        {"Music", {"a.mp3", "b.flac", "c.ogg", "h.wav"}},
        {"Live", {"b.flac", "c.ogg"}},
        {"Bootlegs", {"c.ogg"}},
        {"Documents", {"d.pdf"}},
        {"Status", {"a.mp3", "b.flac", "e.zip", "f.exe", "g.bin"}},  // image index not 8
        {"Downloading", {"a.mp3", "e.zip"}},                         // failed jobs stay
        {"Paused", {"b.flac"}},
        {"Scheduled", {"g.bin"}},
        {"Queued", {"f.exe"}},
        {"History", {"c.ogg", "d.pdf"}},
        {"24 Hours", {"c.ogg", "d.pdf"}},  // any finished record, until rebuilt
    };
    for (const auto& [node, expected] : cases) {
        model->SetSelectedNode(NodeNamed(node));
        EXPECT_EQ(Belonging(), expected) << node;
    }
    // With no node selected, all eight records belong.
    model->SetSelectedNode(nullptr);
    EXPECT_EQ(Belonging().size(), 8u);
}

TEST_F(ViewTest, ARecordOutsideTheSystemNeverBelongs)
{
    // This record is not in source.records, so it belongs in no view, even All.
    TLocalDownloadInfo stranger(nullptr, PathOf("stranger"));
    stranger.SetStatus(StatusDone);
    for (const char* node : {"All", "History", "Status"}) {
        model->SetSelectedNode(NodeNamed(node));
        EXPECT_FALSE(model->BelongsInView(&stranger)) << node;
    }
    // UpdateRow returns false when the record had no row, and it adds none for a record that does
    // not belong.
    EXPECT_FALSE(model->UpdateRow(&stranger));
    EXPECT_EQ(model->rowCount(), 0);
}

TEST_F(ViewTest, FullViewsListTheirRecords)
{
    model->sort(-1);  // keep the order in which the view lists them
    // Full views follow their own rules. ShowCategory matches names without regard to case,
    // ShowStatus(Downloading) uses DownloadingRecords' order (e, then a), 24 Hours checks age and
    // so drops d, and an unknown name gives no rows.
    const std::vector<std::pair<std::function<void()>, Names_>> cases = {
        {[&] { model->ShowAll(); }, {"a.mp3", "b.flac", "c.ogg", "d.pdf", "e.zip", "f.exe", "g.bin", "h.wav"}},
        {[&] { model->ShowAllCategory(); }, {"a.mp3", "b.flac", "c.ogg", "d.pdf", "f.exe", "h.wav"}},
        {[&] { model->ShowCategory("mUSIC"); }, {"a.mp3", "b.flac", "c.ogg", "h.wav"}},
        {[&] { model->ShowCategory("Live"); }, {"b.flac", "c.ogg"}},
        {[&] { model->ShowCategory("No such category"); }, {}},
        {[&] { model->ShowAllStatus(); }, {"a.mp3", "b.flac", "e.zip", "f.exe", "g.bin", "h.wav"}},
        {[&] { model->ShowStatus(StatusDownloading); }, {"e.zip", "a.mp3"}},
        {[&] { model->ShowStatus(StatusPaused); }, {"b.flac"}},
        {[&] { model->ShowStatus(StatusDone); }, {"c.ogg", "d.pdf"}},
        {[&] { model->ShowHistory(Text24Hours); }, {"c.ogg"}},
        {[&] { model->ShowHistory(Text7Days); }, {"c.ogg", "d.pdf"}},
        {[&] { model->ShowHistory(Text30Days); }, {"c.ogg", "d.pdf"}},
        {[&] { model->ShowHistory("something else"); }, {}},
    };
    int i = 0;
    for (const auto& [show, expected] : cases) {
        show();
        EXPECT_EQ(Names(), expected) << "case " << i++;
        // A Show call leaves no rows pending.
        EXPECT_EQ(model->PendingRows.Count(), 0);
    }
}

TEST_F(ViewTest, DownloadingViewDropsAPausedRecordAndKeepsAFailedOne)
{
    // Both the node and the view are set, because UpdateRow judges membership by the selected
    // node.
    model->SetSelectedNode(NodeNamed("Downloading"));
    model->ShowStatus(StatusDownloading);
    ASSERT_EQ(Names(), (Names_{"a.mp3", "e.zip"}));
    QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);

    TLocalDownloadInfo* failed = source.records.Get(4);
    // A timeout still belongs under Downloading, so the row is updated in place: one dataChanged
    // and no removal.
    failed->SetStatus(StatusTimeout);
    EXPECT_TRUE(model->UpdateRow(failed));
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(changed.count(), 1);

    TLocalDownloadInfo* paused = source.records.Get(0);
    paused->SetStatus(StatusPaused);
    // With status and image both set to paused, the record leaves the view; UpdateRow still
    // returns true because it had a row, and that row is removed.
    paused->ImageIndex = ImagePaused;
    EXPECT_TRUE(model->UpdateRow(paused));
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(Names(), (Names_{"e.zip"}));
    EXPECT_EQ(model->AssociatedRow(paused), -1);
}

TEST_F(ViewTest, StatusViewLosesACombiningRecordAtItsNextUpdate)
{
    model->SetSelectedNode(NodeNamed("Status"));
    model->ShowAllStatus();
    TLocalDownloadInfo* combining = source.records.Get(7);
    ASSERT_GE(model->AssociatedRow(combining), 0);  // the full view lists it
    // The full view listed it, but UpdateRow checks membership again against the Status node,
    // which excludes the done image, so the row goes.
    EXPECT_TRUE(model->UpdateRow(combining));
    EXPECT_EQ(model->AssociatedRow(combining), -1);
}

TEST_F(ViewTest, UpdateRowAddsARecordThatNowBelongs)
{
    model->SetSelectedNode(NodeNamed("Paused"));
    model->ShowStatus(StatusPaused);
    TLocalDownloadInfo* queued = source.records.Get(5);
    queued->SetStatus(StatusPaused);
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    // Returns false because the record had no row, yet inserts it since it now belongs; the second
    // call finds the row, returns true and adds nothing.
    EXPECT_FALSE(model->UpdateRow(queued));
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(Names(), (Names_{"b.flac", "f.exe"}));
    EXPECT_TRUE(model->UpdateRow(queued));
    EXPECT_EQ(model->rowCount(), 2);
}

// --- Sort order ----------------------------------------------------------------

struct SortCase {
    // Used as the test name and in failure output.
    const char* name;
    int column;
    int count;
    // Sets up the record of the i-th value.
    std::function<void(TableSource&, TLocalDownloadInfo&, int)> setUp;
    // Listing the value indexes in expected order lets each case show an order that differs from
    // creation order.
    std::vector<int> ascending;  // the values' indexes in ascending order
};

// Google Test calls this to print the parameter, so failures name the column case.
void PrintTo(const SortCase& c, std::ostream* os)
{
    *os << c.name;
}

// Returns the i-th value of a braced list; taking the vector by value lets callers pass the list
// directly.
template <class T>
T Pick(std::vector<T> values, int i)
{
    return values[size_t(i)];
}

class SortOrderTest : public ListModelTest, public ::testing::WithParamInterface<SortCase> {
protected:
    // Records r0 ... set up by the case; their names sort in creation order,
    // which differs from the order under test.
    std::vector<TLocalDownloadInfo*> MakeRecords()
    {
        std::vector<TLocalDownloadInfo*> records;
        for (int i = 0; i < GetParam().count; ++i) {
            TLocalDownloadInfo* ldi = Add("r" + std::to_string(i) + ".bin");
            // The case also gets the source, so it can set job figures or part-file bytes for the
            // record.
            GetParam().setUp(source, *ldi, i);
            records.push_back(ldi);
        }
        return records;
    }

    // Reads the record behind each row in row order, which checks the rows themselves and not just
    // their texts.
    std::vector<TLocalDownloadInfo*> Rows() const
    {
        std::vector<TLocalDownloadInfo*> rows;
        for (int row = 0; row < model->rowCount(); ++row)
            rows.push_back(model->Node(row)->LDI);
        return rows;
    }

    // Descending is taken as the exact reverse of ascending, so the cases avoid ties.
    static std::vector<TLocalDownloadInfo*> Expected(const std::vector<TLocalDownloadInfo*>& records,
                                                     Qt::SortOrder order)
    {
        std::vector<TLocalDownloadInfo*> expected;
        for (int i : GetParam().ascending)
            expected.push_back(records[size_t(i)]);
        if (order == Qt::DescendingOrder)
            std::reverse(expected.begin(), expected.end());
        return expected;
    }
};

TEST_P(SortOrderTest, PopulateInsertAndSortAgreeWithTheColumnsComparison)
{
    const std::vector<TLocalDownloadInfo*> records = MakeRecords();
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
        // Setting the sort first means ShowAll must fill the rows already in order.
        model->sort(GetParam().column, order);
        model->ShowAll();
        EXPECT_EQ(Rows(), Expected(records, order)) << "populate, order " << order;

        // Built one row at a time, starting from an empty list.
        model->PopulateGrid({});
        // Inserting into a list that starts empty checks InsertSorted's search for each row's
        // place on its own.
        for (TLocalDownloadInfo* ldi : records)
            model->InsertSorted(ldi);
        EXPECT_EQ(Rows(), Expected(records, order)) << "insert, order " << order;

        // The unsorted rows sorted in place.
        model->sort(-1);
        // With no sort column, ShowAll lists rows in creation order; checking this makes sure the
        // next sort has work to do.
        model->ShowAll();
        EXPECT_EQ(Rows(), records);
        // Sorts the filled rows in place, the third path that must agree with the other two.
        model->sort(GetParam().column, order);
        EXPECT_EQ(Rows(), Expected(records, order)) << "sort, order " << order;
    }
}

// Sets the full path, from which both the FileName and SavePath columns are taken.
void Path(TLocalDownloadInfo& l, const std::string& path)
{
    l.LocalFileName = path;
}

// One instance per column, each named by its case's name.
INSTANTIATE_TEST_SUITE_P(
    Columns, SortOrderTest,
    ::testing::Values(SortCase{"FileName",
                               ColFileName,
                               3,
                               [](TableSource&, TLocalDownloadInfo& l, int i) {
                                   // File names compare without regard to case, giving a, b, C.
                                   Path(l, Pick<std::string>({"/s/b", "/s/C", "/s/a"}, i));
                               },
                               {2, 0, 1}},
                      SortCase{"SavePath",
                               ColSavePath,
                               3,
                               [](TableSource&, TLocalDownloadInfo& l, int i) {
                                   // Save paths also ignore case: alpha, Beta, Zeta.
                                   Path(l, Pick<std::string>({"/Zeta/x", "/alpha/x", "/Beta/x"}, i));
                               },
                               {1, 2, 0}},
                      SortCase{"Description",
                               ColDescription,
                               3,
                               [](TableSource&, TLocalDownloadInfo& l, int i) {
                                   // Descriptions ignore case too: first, Last, mid.
                                   l.Description = Pick<std::string>({"mid", "Last", "first"}, i);
                               },
                               {2, 1, 0}},
                      SortCase{"Status",
                               ColStatus,
                               3,
                               [](TableSource&, TLocalDownloadInfo& l, int i) {
                                   // The expected order is Done, Paused, Queued.
                                   l.SetStatus(Pick<std::string>({StatusQueued, StatusDone, StatusPaused}, i));
                               },
                               {1, 2, 0}},
                      SortCase{"Completed",
                               ColCompleted,
                               3,
                               [](TableSource& s, TLocalDownloadInfo& l, int i) {
                                   // Completed bytes come from three places: the file size once
                                   // done, the job's count while running, otherwise the part
                                   // files. So 3000 < 4000 < 5000.
                                   if (i == 0) {  // done: the file size
                                       l.SetStatus(StatusDone);
                                       l.FileSize = 5000;
                                   } else if (i == 1) {  // a running job: its count
                                       s.jobs[&l] = {3000, "", ""};
                                   } else {  // the part files
                                       s.partBytes[l.TempFileName] = 4000;
                                   }
                               },
                               {1, 2, 0}},
                      SortCase{"Total",
                               ColTotal,
                               3,
                               [](TableSource&, TLocalDownloadInfo& l, int i) {
                                   // A size of -1 (unknown) sorts before any known size.
                                   l.FileSize = Pick<int64_t>({10, -1, 5}, i);
                               },
                               {1, 2, 0}},
                      SortCase{
                          "TimeLeft",
                          ColTimeLeft,
                          4,
                          [](TableSource& s, TLocalDownloadInfo& l, int i) {
                              // N/A sorts before any time, and times compare by length: 30 s, 1 h,
                              // 100 h. In text order, "100:00:00" would come before "N/A".
                              s.jobs[&l] = {0, Pick<std::string>({"01:00:00", "N/A", "00:00:30", "100:00:00"}, i), ""};
                          },
                          {1, 2, 0, 3}},
                      SortCase{"kbps",
                               ColKbps,
                               4,
                               [](TableSource& s, TLocalDownloadInfo& l, int i) {
                                   // N/A sorts lowest and rates compare as numbers, so 100.0
                                   // follows 12.5 rather than coming first as it would in text;
                                   // the comma form 3,5 still ranks below 12.5.
                                   s.jobs[&l] = {0, "", Pick<std::string>({"12.5", "N/A", "3,5", "100.0"}, i)};
                               },
                               {1, 2, 0, 3}},
                      SortCase{"TimeAdded",
                               ColTimeAdded,
                               3,
                               [](TableSource&, TLocalDownloadInfo& l, int i) {
                                   // Created is a day number: 45000.75 is the earliest, and
                                   // 46010.5 is a quarter day after 46010.25.
                                   l.Created = Pick<double>({46010.25, 45000.75, 46010.5}, i);
                               },
                               {1, 0, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Row data ------------------------------------------------------------------

TEST_F(ListModelTest, SetNodeDataFillsTheTextsForEachState)
{
    // Any timer set as RetryTimer makes the status text show the countdown.
    QTimer retry;
    // The name has a folder in it, so the file name column shows done.zip and the save path
    // becomes /save/dir/.
    TLocalDownloadInfo* done = Add("dir/done.zip", StatusDone, ImageDone);
    done->FileSize = 2048;
    done->Description = "an archive";
    TLocalDownloadInfo* running = Add("run.iso", StatusDownloading, ImageDownloading);
    running->FileSize = 3 * 1024 * 1024;
    // A running job supplies the completed bytes, time left and kbps shown in its row.
    source.jobs[running] = {1024 * 1024, "00:00:10", "12.5"};
    TLocalDownloadInfo* retrying = Add("retry.iso", StatusTimeout, ImageError);
    // The retry countdown is added in parentheses, so the status reads as the timeout text
    // followed by " (7)".
    retrying->RetryTimer = &retry;
    retrying->RetryCountdown = 7;
    source.jobs[retrying] = {500, "00:00:10", "1.0"};
    TLocalDownloadInfo* paused = Add("paused.bin", StatusPaused, ImagePaused);
    // A size of -1 shows TextUnknown, and the completed value comes from the 100 bytes in the part
    // files.
    paused->FileSize = -1;
    source.partBytes[paused->TempFileName] = 100;
    // Nothing is set for this record, so completed reads 0 B because no part-file count exists.
    TLocalDownloadInfo* unknown = Add("unknown.bin", StatusPaused, ImagePaused);

    struct Row {
        TLocalDownloadInfo* ldi;
        std::vector<std::string> texts;  // the columns but Time Added
    };
    // The retrying record takes its completed bytes from the job but leaves time left and kbps
    // blank, as rows without a running job do.
    const std::vector<Row> rows = {
        {done, {"done.zip", StatusDone, "2 kB", "2 kB", "", "", "/save/dir/", "an archive"}},
        {running,
         {"run.iso", StatusDownloading, BytesToPresentableString(1024 * 1024),
          BytesToPresentableString(3 * 1024 * 1024), "00:00:10", "12.5", "/save/", ""}},
        {retrying, {"retry.iso", StatusTimeout + " (7)", "500 B", TextUnknown, "", "", "/save/", ""}},
        {paused, {"paused.bin", StatusPaused, "100 B", TextUnknown, "", "", "/save/", ""}},
        {unknown, {"unknown.bin", StatusPaused, "0 B", TextUnknown, "", "", "/save/", ""}},
    };
    for (const Row& row : rows) {
        rNode node;
        model->SetNodeData(node, row.ldi);
        EXPECT_EQ(node.LDI, row.ldi);
        const std::vector<std::string> texts = {node.FileName, node.Status, node.Completed, node.Total,
                                                node.TimeLeft, node.kbps,   node.SavePath,  node.Description};
        EXPECT_EQ(texts, row.texts) << row.ldi->LocalFileName;
        // Time Added is checked apart from the others because its text depends on regional
        // formatting of Created.
        EXPECT_EQ(node.TimeAdded, DateTimeToRegionalText(row.ldi->Created));
    }
}

TEST_F(ListModelTest, IconsAreLookedUpOnceAndProgramIconsFromTheRightFile)
{
    std::vector<std::string> systemLookups, exeLookups;
    int exeIconsFound = 0;
    // The stubs record each lookup; the system icon lookup returns 4 for any name.
    model->GetSystemIconIndex = [&](const std::string& name) {
        systemLookups.push_back(name);
        return 4;
    };
    model->AddExecutableIcon = [&](const std::string& path) {
        exeLookups.push_back(path);
        // Only names ending in ".0" give an icon, numbered 0, 1 and so on, so an unfinished
        // program finds its icon and a finished one does not.
        return path.ends_with(".0") ? exeIconsFound++ : -1;  // finished files have none here
    };
    TLocalDownloadInfo* setup = Add("Setup.EXE", StatusPaused, ImagePaused);
    TLocalDownloadInfo* text = Add("read.txt", StatusPaused, ImagePaused);

    rNode node;
    // For an unfinished .EXE, the program icon is looked up in its first part file, TempFileName
    // plus ".0".
    model->SetNodeData(node, setup);
    model->SetNodeData(node, setup);  // found: neither looked up again
    EXPECT_EQ(node.SystemIconIndex, 4);
    EXPECT_EQ(node.ExeIconIndex, 0);
    EXPECT_EQ(systemLookups, (std::vector<std::string>{"Setup.EXE"}));
    EXPECT_EQ(exeLookups, (std::vector<std::string>{setup->TempFileName + ".0"}));

    // A finished program without an icon: its own file only, every time.
    exeLookups.clear();
    // Once done, the icon is looked up in the saved file itself; the lookup gives -1, so it is
    // tried again on each call.
    setup->SetStatus(StatusDone);
    rNode finished;
    model->SetNodeData(finished, setup);
    model->SetNodeData(finished, setup);
    EXPECT_EQ(finished.ExeIconIndex, -1);
    EXPECT_EQ(exeLookups, (std::vector<std::string>{"/save/Setup.EXE", "/save/Setup.EXE"}));

    rNode plain;
    exeLookups.clear();
    // A file that is not a program gets no executable icon lookup at all.
    model->SetNodeData(plain, text);
    EXPECT_TRUE(exeLookups.empty());
    EXPECT_EQ(plain.ExeIconIndex, -1);
}

// --- Single-row changes ----------------------------------------------------------

TEST_F(ListModelTest, UpdateRowRefreshesOnlyItsRow)
{
    Add("a.bin");
    TLocalDownloadInfo* b = Add("b.bin");
    Add("c.bin");
    model->ShowAll();
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy layout(model.get(), &QAbstractItemModel::layoutChanged);

    b->Description = "new description";
    // A single dataChanged covers all columns of row 1, with no reset and no layout change.
    EXPECT_TRUE(model->UpdateRow(b));
    ASSERT_EQ(changed.count(), 1);
    const QModelIndex topLeft = changed[0][0].value<QModelIndex>();
    const QModelIndex bottomRight = changed[0][1].value<QModelIndex>();
    EXPECT_EQ(topLeft.row(), 1);
    EXPECT_EQ(bottomRight.row(), 1);
    EXPECT_EQ(topLeft.column(), 0);
    EXPECT_EQ(bottomRight.column(), ListColumnCount - 1);
    EXPECT_EQ(model->data(model->index(1, ColDescription)).toString(), "new description");
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(layout.count(), 0);
}

TEST_F(ListModelTest, AChangedRowMovesToItsSortedPlace)
{
    TLocalDownloadInfo* a = Add("a.bin");
    Add("b.bin");
    Add("c.bin");
    model->sort(ColFileName, Qt::AscendingOrder);
    model->ShowAll();
    QSignalSpy moved(model.get(), &QAbstractItemModel::rowsMoved);
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);

    // Renaming a to d.bin moves it from first to last with rowsMoved, not by removing and
    // inserting it.
    a->LocalFileName = "/save/d.bin";
    EXPECT_TRUE(model->UpdateRow(a));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ(Names(), (Names_{"b.bin", "c.bin", "d.bin"}));

    // bb.bin sorts between b.bin and c.bin, so the row moves into the middle.
    a->LocalFileName = "/save/bb.bin";
    EXPECT_TRUE(model->UpdateRow(a));
    EXPECT_EQ(Names(), (Names_{"b.bin", "bb.bin", "c.bin"}));

    a->LocalFileName = "/save/a.bin";
    EXPECT_TRUE(model->UpdateRow(a));
    EXPECT_EQ(Names(), (Names_{"a.bin", "b.bin", "c.bin"}));
    // Each of the three renames caused exactly one move.
    EXPECT_EQ(moved.count(), 3);
}

TEST_F(ListModelTest, ANewDownloadAppearsAtItsPlaceWithoutARebuild)
{
    Add("delta.bin");
    Add("alpha.bin");
    Add("Charlie.bin");
    // Descending order that ignores case gives delta, Charlie, alpha.
    model->sort(ColFileName, Qt::DescendingOrder);
    model->ShowAll();
    EXPECT_EQ(Names(), (Names_{"delta.bin", "Charlie.bin", "alpha.bin"}));
    QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);

    TLocalDownloadInfo* bravo = Add("Bravo.bin");
    // The new record has no row yet, so UpdateRow returns false and inserts it at its sorted place
    // without a reset.
    EXPECT_FALSE(model->UpdateRow(bravo));
    EXPECT_EQ(Names(), (Names_{"delta.bin", "Charlie.bin", "Bravo.bin", "alpha.bin"}));
    ASSERT_EQ(inserted.count(), 1);
    // The spy's arguments are parent, first and last, so argument 1 is the new row's position: 2,
    // between Charlie and alpha.
    EXPECT_EQ(inserted[0][1].toInt(), 2);
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(model->PendingRows.Count(), 0);
}

TEST_F(ListModelTest, InsertSortedIntoAnEmptyListMakesTheOnlyRow)
{
    TLocalDownloadInfo* only = Add("only.bin");
    QSignalSpy inserted(model.get(), &QAbstractItemModel::rowsInserted);
    // InsertSorted works without any Show call, and on an empty list it makes row 0.
    model->InsertSorted(only);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 0);
    EXPECT_EQ(model->AssociatedRow(only), 0);
    EXPECT_EQ(model->rowCount(), 1);
}

TEST_F(ListModelTest, WithoutASortColumnNewRowsGoLast)
{
    Add("b.bin");
    Add("c.bin");
    model->sort(-1);
    model->ShowAll();
    // sort(-1) leaves no sort column, so InsertSorted adds new rows at the end.
    EXPECT_EQ(model->SortColumn(), -1);
    model->InsertSorted(Add("a.bin"));
    EXPECT_EQ(Names(), (Names_{"b.bin", "c.bin", "a.bin"}));
}

// --- Selection -----------------------------------------------------------------

TEST_F(ListModelTest, SelectedRecordsComeInListOrderAndFollowSorting)
{
    TLocalDownloadInfo* a = Add("a.bin");
    Add("b.bin");
    TLocalDownloadInfo* c = Add("c.bin");
    model->ShowAll();
    EXPECT_EQ(model->GetSelectedFromList().Count(), 0);  // no view yet

    auto selection = std::make_unique<QItemSelectionModel>(model.get());
    // The model reads the selection through this selection model; rows 2 and 0 were selected in
    // that order, but the records come back in list order.
    model->SetSelectionModel(selection.get());
    const auto flags = QItemSelectionModel::Select | QItemSelectionModel::Rows;
    selection->select(model->index(2, 0), flags);
    selection->select(model->index(0, 0), flags);
    // Moves the current index without changing the selection; FocusedRecord follows the current
    // index.
    selection->setCurrentIndex(model->index(2, 0), QItemSelectionModel::NoUpdate);
    EXPECT_EQ(Names(model->GetSelectedFromList()), (Names_{"a.bin", "c.bin"}));
    EXPECT_EQ(model->FocusedRecord(), c);

    // After sorting, the selection still follows the same records: c comes first, a is now row 2,
    // and c stays focused.
    model->sort(ColFileName, Qt::DescendingOrder);
    EXPECT_EQ(Names(model->GetSelectedFromList()), (Names_{"c.bin", "a.bin"}));
    EXPECT_EQ(model->FocusedRecord(), c);
    EXPECT_EQ(model->AssociatedRow(a), 2);

    selection.reset();  // the view went away
    EXPECT_EQ(model->GetSelectedFromList().Count(), 0);
    EXPECT_EQ(model->FocusedRecord(), nullptr);
}

TEST_F(ListModelTest, TheModelShowsTextsAndTitles)
{
    TLocalDownloadInfo* a = Add("a.bin", StatusQueued, ImageQueued);
    model->ShowAll();
    EXPECT_EQ(model->columnCount(), ListColumnCount);
    EXPECT_EQ(model->headerData(ColTimeAdded, Qt::Horizontal).toString(), "Time Added");
    // ColumnTitles can be changed, and headerData reflects the change on its next call.
    model->ColumnTitles[ColTimeAdded] = "Ajouté";
    EXPECT_EQ(model->headerData(ColTimeAdded, Qt::Horizontal).toString(), QString("Ajouté"));
    EXPECT_EQ(model->data(model->index(0, ColStatus)).toString().toStdString(), StatusQueued);
    EXPECT_EQ(model->data(model->index(0, ColSavePath)).toString(), "/save/");
    // ImageIndexRole gives the record's image index instead of text.
    EXPECT_EQ(model->data(model->index(0, 0), TDownloadListModel::ImageIndexRole).toInt(), ImageQueued);
    EXPECT_EQ(model->Node(0)->LDI, a);
    // Asking for a row past the last one gives null.
    EXPECT_EQ(model->Node(1), nullptr);
}

TEST_F(ListModelTest, ANewSortColumnStartsAscending)
{
    // A header showing sort marks keeps the last direction for a newly
    // clicked column unless the model gives the column's first direction.
    for (int column = 0; column < ListColumnCount; ++column) {
        // Every column must give Qt::InitialSortOrderRole as ascending.
        const QVariant first = model->headerData(column, Qt::Horizontal, Qt::InitialSortOrderRole);
        ASSERT_TRUE(first.canConvert<int>()) << "column " << column;
        EXPECT_EQ(first.toInt(), int(Qt::AscendingOrder)) << "column " << column;
    }
}

TEST_F(ListModelTest, AFailingComparisonLeavesTheModelConsistent)
{
    Add("a.bin");
    Add("b.bin");
    model->ShowAll();
    source.partsUnreadable = true;  // sorting by Completed now fails
    QSignalSpy aboutToReset(model.get(), &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy aboutToLayout(model.get(), &QAbstractItemModel::layoutAboutToBeChanged);
    QSignalSpy layout(model.get(), &QAbstractItemModel::layoutChanged);

    // Even when the comparison throws, each layoutAboutToBeChanged is matched by a layoutChanged.
    model->sort(ColCompleted);
    EXPECT_EQ(aboutToLayout.count(), layout.count());
    // With the failing column still set, ShowAll completes in exactly one reset and lists both
    // rows.
    model->ShowAll();
    EXPECT_EQ(aboutToReset.count(), 1);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(model->rowCount(), 2);

    source.partsUnreadable = false;
    // Once part files read again, sorting by another column works normally.
    model->sort(ColFileName, Qt::DescendingOrder);
    EXPECT_EQ(aboutToLayout.count(), layout.count());
    EXPECT_EQ(Names(), (Names_{"b.bin", "a.bin"}));
}

}  // namespace
