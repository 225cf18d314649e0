// Decoding speed of our inflate against `unzip -p` on the same archive, in
// the same run: a 64 MiB text file deflated by Debian's zip.
//
//   build/bench/zip/bench_zip
//
// Each benchmark also reports cpu_ms: processor time per iteration, of this
// process for ours and of the unzip child for unzip (the machine may be
// busy, so processor time compares better than wall time). The ratio to
// report is unzip's cpu_ms over ours.
#include "net/Crc32.h"
#include "net/Inflate.h"
#include "net/Zip.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace kalvo;

struct TBenchArchive {
    std::string folder, zip, entryName = "large.txt";
    int64_t headerOffset = 0;
    std::string compressed;  // the entry's raw deflate data

    TBenchArchive()
    {
        char tmpl[] = "/tmp/kalvo-zip-bench-XXXXXX";
        if (!mkdtemp(tmpl))
            throw std::runtime_error("mkdtemp");
        folder = tmpl;
        zip = folder + "/large.zip";
        std::ofstream text(folder + "/" + entryName, std::ios::binary);
        uint32_t seed = 7;
        static const char* words[] = {"download", "mirror", "segment", "server", "kalvo",  "archive",
                                      "inflate",  "window", "bytes",   "queue",  "resume", "speed"};
        std::string line;
        for (int64_t written = 0; written < (int64_t{64} << 20); written += static_cast<int64_t>(line.size())) {
            line.clear();
            for (int w = 0; w < 10; ++w) {
                seed = seed * 1103515245 + 12345;
                line += words[(seed >> 16) % 12];
                line += ' ';
                line += std::to_string((seed >> 8) % 100000);
                line += ' ';
            }
            line += '\n';
            text << line;
        }
        text.close();
        std::string command = "cd " + folder + " && zip -q -6 large.zip " + entryName;
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("zip failed");

        TZipEntryRecord record;
        if (ZipFindFirst(zip, record) != 0)
            throw std::runtime_error("no entry");
        headerOffset = record.HeaderOffset;
        ZipFindClose(record);
        std::ifstream in(zip, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        std::string bytes = all.str();
        auto u16 = [&](size_t at) {
            return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
        };
        size_t dataStart = static_cast<size_t>(headerOffset) + 30 + u16(static_cast<size_t>(headerOffset) + 26) +
                           u16(static_cast<size_t>(headerOffset) + 28);
        compressed = bytes.substr(dataStart, static_cast<size_t>(record.CompressedSize));
        std::remove((folder + "/" + entryName).c_str());
    }
    ~TBenchArchive()
    {
        std::string command = "rm -rf " + folder;
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", folder.c_str());
    }
};

TBenchArchive& Archive()
{
    static TBenchArchive archive;
    return archive;
}

// Processor time (user + system) of this process or of its waited-for children.
double CpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs the benchmark loop body and records cpu_ms per iteration.
template <class Body>
void MeasureCpu(benchmark::State& state, int who, Body body)
{
    double before = CpuSeconds(who);
    for (auto _ : state)
        body();
    state.counters["cpu_ms"] = (CpuSeconds(who) - before) * 1000.0 / static_cast<double>(state.iterations());
}

class TCrcSink : public TByteSink {
public:
    void Write(const uint8_t* data, size_t size) override
    {
        crc = Crc32Update(crc, data, size);
        total += static_cast<int64_t>(size);
    }
    uint32_t crc = 0;
    int64_t total = 0;
};

// The decoder alone (with the CRC-32), from memory to nowhere.
void BM_InflateFromMemory(benchmark::State& state)
{
    const std::string& data = Archive().compressed;
    int64_t bytes = 0;
    MeasureCpu(state, RUSAGE_SELF, [&] {
        TMemorySource source(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        TBitReader in(source);
        TCrcSink sink;
        TOutputWindow out(sink, 32768);
        Inflate(in, out);
        benchmark::DoNotOptimize(sink.crc);
        bytes += sink.total;
    });
    state.SetBytesProcessed(bytes);
}

// The whole extraction as the program runs it: archive file to output file.
void BM_UnzipEntryToFile(benchmark::State& state)
{
    TBenchArchive& a = Archive();
    std::string out = a.folder + "/out.txt";
    MeasureCpu(state, RUSAGE_SELF, [&] {
        if (UnzipEntry(a.zip, out, a.headerOffset) != 0)
            state.SkipWithError("extraction failed");
    });
    state.SetBytesProcessed(state.iterations() * (int64_t{64} << 20));
}

// Info-ZIP's unzip decoding the same entry to /dev/null (with its CRC check).
void BM_InfoZipUnzipToDevNull(benchmark::State& state)
{
    TBenchArchive& a = Archive();
    std::string command = "unzip -p " + a.zip + " > /dev/null";
    MeasureCpu(state, RUSAGE_CHILDREN, [&] {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("unzip failed");
    });
    state.SetBytesProcessed(state.iterations() * (int64_t{64} << 20));
}

}  // namespace

BENCHMARK(BM_InflateFromMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnzipEntryToFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InfoZipUnzipToDevNull)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
