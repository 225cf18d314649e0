// Joining part files into the final file: TCombineParts against
// `cat parts > file` on the same parts, in the same run.
//
//   build/bench/combine/bench_combine [--benchmark_filter=...]
//
// 320 MiB in 8 parts of 40 MiB, written once into a folder under
// $KALVO_BENCH_DIR (default /tmp); before every iteration the parts are
// copied afresh (not timed), so each contender starts with the same files in
// the page cache. Times are wall times: the combine runs on its own thread.
//
// Contenders:
//   Combine        ours: first part moved into place, the rest appended with
//                  copy_file_range, each part made durable and deleted
//   Cat            cat parts > file
//   CatRm          cat parts > file && rm parts (the same observable result)
//   CatRmSync      the same, with the final file flushed to disk at the end
#include "core/Constants.h"
#include "engine/CombineParts.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace kalvo;
namespace fs = std::filesystem;

constexpr int kParts = 8;
constexpr int64_t kPartSize = int64_t(40) << 20;

class TBenchParts {
public:
    TBenchParts()
    {
        const char* base = std::getenv("KALVO_BENCH_DIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/kalvo-combine-bench-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp");
        folder = pattern;
        fs::create_directories(folder + "/master");
        std::mt19937_64 generator(42);
        std::vector<uint64_t> block(kPartSize / 8);
        for (int i = 0; i < kParts; ++i) {
            for (uint64_t& word : block)
                word = generator();
            std::ofstream(MasterPart(i), std::ios::binary)
                .write(reinterpret_cast<const char*>(block.data()), std::streamsize(kPartSize));
        }
    }
    ~TBenchParts() { fs::remove_all(folder); }

    std::string MasterPart(int i) const { return folder + "/master/" + std::to_string(i); }
    std::string Part(int i) const { return Stem() + "." + std::to_string(i * kPartSize); }
    std::string Stem() const { return folder + "/AbCdEfGh"; }
    std::string Final() const { return folder + "/final.bin"; }

    // Fresh part files and no final file.
    void Prepare() const
    {
        fs::remove(Final());
        for (int i = 0; i < kParts; ++i)
            fs::copy_file(MasterPart(i), Part(i), fs::copy_options::overwrite_existing);
    }

    void Check() const
    {
        if (int64_t(fs::file_size(Final())) != kParts * kPartSize)
            throw std::runtime_error("the final file has the wrong size");
    }

    std::string PartList() const
    {
        std::string list;
        for (int i = 0; i < kParts; ++i)
            list += " '" + Part(i) + "'";
        return list;
    }

    std::string folder;
};

TBenchParts& Parts()
{
    static TBenchParts parts;
    return parts;
}

template <class Body>
void Timed(benchmark::State& state, Body&& body)
{
    for (auto _ : state) {
        state.PauseTiming();
        Parts().Prepare();
        state.ResumeTiming();
        body();
        state.PauseTiming();
        Parts().Check();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kParts * kPartSize);
}

void RunShell(const std::string& command)
{
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

void BM_Combine(benchmark::State& state)
{
    Timed(state, [] {
        TDownloadRecord record;
        record.LocalFileName = Parts().Final();
        record.TempFileName = Parts().Stem();
        record.FileSize = kParts * kPartSize;
        QEventLoop loop;
        bool ok = false;
        new TCombineParts(&record, [&](bool success) {
            ok = success;
            loop.quit();
        });
        loop.exec();
        if (!ok)
            throw std::runtime_error("combine failed: " + record.Status());
    });
}

void BM_Cat(benchmark::State& state)
{
    Timed(state, [] { RunShell("cat" + Parts().PartList() + " > '" + Parts().Final() + "'"); });
}

void BM_CatRm(benchmark::State& state)
{
    Timed(state,
          [] { RunShell("cat" + Parts().PartList() + " > '" + Parts().Final() + "' && rm" + Parts().PartList()); });
}

void BM_CatRmSync(benchmark::State& state)
{
    Timed(state, [] {
        RunShell("cat" + Parts().PartList() + " > '" + Parts().Final() + "' && rm" + Parts().PartList() +
                 " && sync -d '" + Parts().Final() + "'");
    });
}

BENCHMARK(BM_Combine)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cat)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatRm)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatRmSync)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    kalvo::InitTranslatedConstants();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
