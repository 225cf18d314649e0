// Fuzz targets of the ZIP reader and its decoders. Built for libFuzzer by
// scripts/fuzz.sh; the test suite runs them over their seed corpus
// (tests/net/fuzz/corpus/<target>/) in FuzzCorpusTest.
#pragma once

#include "net/Explode.h"
#include "net/Inflate.h"
#include "net/Unshrink.h"
#include "net/Zip.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

namespace kalvo::fuzz {

// Counts output and keeps nothing: decoding garbage must stay bounded.
class TCountingSink : public TByteSink {
public:
    void Write(const uint8_t*, size_t size) override { total += static_cast<int64_t>(size); }
    int64_t total = 0;
};

// Runs one decoder; 0 for every outcome (a result code is a good outcome).
template <class Decode>
int RunDecoder(const uint8_t* data, size_t size, size_t history, size_t preset, Decode decode)
{
    TMemorySource source(data, size);
    TBitReader in(source);
    TCountingSink sink;
    TOutputWindow out(sink, history, preset);
    try {
        decode(in, out);
    } catch (const TZipDataError&) {
    }
    return 0;
}

inline int FuzzInflate(const uint8_t* data, size_t size)
{
    return RunDecoder(data, size, 32768, 0, [](TBitReader& in, TOutputWindow& out) { Inflate(in, out); });
}

inline int FuzzUnshrink(const uint8_t* data, size_t size)
{
    return RunDecoder(data, size, 32768, 0, [](TBitReader& in, TOutputWindow& out) { Unshrink(in, out, 1 << 24); });
}

// The first byte selects the window size and the literal tree.
inline int FuzzExplode(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    unsigned flags = data[0] & 6;
    return RunDecoder(data + 1, size - 1, 8192, 8192,
                      [&](TBitReader& in, TOutputWindow& out) { Explode(in, out, flags, 1 << 24); });
}

// A whole archive: listed, searched for an installer and extracted.
inline int FuzzZipArchive(const uint8_t* data, size_t size)
{
    static QTemporaryDir folder;
    const std::string zip = folder.filePath("input.zip").toStdString();
    const QString target = folder.filePath("out");
    QFile file(QString::fromStdString(zip));
    if (!file.open(QIODevice::WriteOnly))
        return 0;
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    file.close();
    TZipEntryRecord record;
    for (int rc = ZipFindFirst(zip, record), n = 0; rc == kZipOk && n < 100000; rc = ZipFindNext(record), ++n) {
    }
    ZipFindClose(record);
    FindInstallerInZip(zip);
    UnzipAll(zip, target.toStdString(), "*.*");
    QDir(target).removeRecursively();
    return 0;
}

}  // namespace kalvo::fuzz
