// The desktop program's list over a program folder of 10 000 records (half
// paused, half done with their files): the time from nothing to the main
// window shown with every row sorted, and the cost of refreshing one row (as
// a running download does several times a second) beside refilling the list.
//   bench_list [benchmark options]   (runs on the offscreen platform)
#include "manager/DownloadListModel.h"
#include "manager/DownloadSystem.h"
#include "ui/CategoriesPane.h"
#include "ui/MainWindow.h"
#include "ui/MessageBoxes.h"
#include "ui/ProgramServices.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace kalvo {
namespace {

constexpr int kRecords = 10000;

// Answers every question with No; the benchmark asks none.
class SilentBoxes : public TMessageBoxes {
public:
    bool AskYesNo(const QString&) override { return false; }
    void Warn(const QString&) override {}
    void Inform(const QString&) override {}
    QString ChooseFolder(const QString&, const QString&) override { return {}; }
    QString ChooseSaveFile(const QString&, const QString&, const QString&) override { return {}; }
};

// A program folder with kRecords record files, made once per run.
class ProgramFolder {
public:
    ProgramFolder()
    {
        const std::string home = dir_.path().toStdString() + "/home", files = dir_.path().toStdString() + "/files";
        std::filesystem::create_directories(home + "/Partial Downloads");
        std::filesystem::create_directories(files);
        for (int i = 0; i < kRecords; ++i) {
            const bool done = i % 2 == 1;
            const std::string name = "file-" + std::to_string((i * 7919) % kRecords) + (done ? ".zip" : ".iso");
            std::ofstream record(home + "/Partial Downloads/R" + std::to_string(100000 + i) + ".dat");
            record << "[Options]\nURL=http://example.org/" << name << "\nLocalFileName=" << files << "/" << name
                   << "\nStatus=" << (done ? "Done" : "Paused") << "\nFileSize=" << (1000 + i * 37) << "\n";
            if (done)
                std::ofstream(files + "/" + name) << "done";
        }
        qputenv("KALVO_HOME", QByteArray::fromStdString(home));
        qputenv("KALVO_CONFIG_DIR", QByteArray::fromStdString(dir_.path().toStdString() + "/config"));
    }

private:
    QTemporaryDir dir_;
};

ProgramFolder& Folder()
{
    static ProgramFolder folder;
    return folder;
}

struct TProgram {
    SilentBoxes boxes;
    std::unique_ptr<TProgramServices> services = std::make_unique<TProgramServices>(boxes);
    std::unique_ptr<TForm_Main> window = std::make_unique<TForm_Main>(*services, boxes);

    ~TProgram()
    {
        window->DoBeforeTerminate();
        window.reset();
        services.reset();
    }
};

void BM_StartUpToShownSortedList(benchmark::State& state)
{
    Folder();
    for (auto _ : state) {
        auto program = std::make_unique<TProgram>();
        program->window->ShowAtStart();
        QApplication::processEvents();
        if (program->window->ListModel().rowCount() != kRecords)
            state.SkipWithError("not every record is listed");
        state.PauseTiming();
        program.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartUpToShownSortedList)->Unit(benchmark::kMillisecond)->Iterations(3);

// One record changes (a running download's figures) and the window repaints.
void BM_OneRowRefresh(benchmark::State& state)
{
    Folder();
    TProgram program;
    program.window->ShowAtStart();
    QApplication::processEvents();
    TDownloadListModel& model = program.window->ListModel();
    int64_t rowsChanged = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& top, const QModelIndex& bottom) {
        rowsChanged += bottom.row() - top.row() + 1;
    });
    TLocalDownloadInfo* record = program.services->System().Records().Get(kRecords / 2);
    int64_t refreshes = 0;
    for (auto _ : state) {
        record->Description = std::to_string(refreshes++);
        program.services->System().UpdateRow(record);
        QApplication::processEvents();
    }
    state.counters["rows_per_refresh"] = double(rowsChanged) / double(std::max<int64_t>(1, refreshes));
}
BENCHMARK(BM_OneRowRefresh)->Unit(benchmark::kMicrosecond);

// The same change shown by refilling the whole list, for comparison.
void BM_WholeListRefill(benchmark::State& state)
{
    Folder();
    TProgram program;
    program.window->ShowAtStart();
    QApplication::processEvents();
    for (auto _ : state) {
        program.window->CategoriesPane().PopulateVDT(true);
        QApplication::processEvents();
    }
}
BENCHMARK(BM_WholeListRefill)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kalvo

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
