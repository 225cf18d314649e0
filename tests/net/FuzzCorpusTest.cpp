// Runs the fuzz targets over their seed corpus (and the inputs that once
// crashed them), so every build re-checks what fuzzing found.
#include "net/fuzz/HttpFuzzTargets.h"
#include "net/fuzz/ZipFuzzTargets.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace kalvo;

namespace {

std::string CorpusFolder(const std::string& target)
{
    std::string here = __FILE__;
    // The folder is derived from this source file's compile-time path, so the corpus is read from
    // the source tree next to it: <dir>/fuzz/corpus/<target>.
    return here.substr(0, here.rfind('/')) + "/fuzz/corpus/" + target;
}

// Each regular file in the folder is passed whole to the target, and the target must return 0 for
// every file.
void RunCorpus(const std::string& target, int (*fn)(const uint8_t*, size_t))
{
    QDir folder(QString::fromStdString(CorpusFolder(target)));
    const QStringList files = folder.entryList(QDir::Files);
    // An ASSERT here returns only from this helper, so the calling test goes on to the next
    // target.
    ASSERT_FALSE(files.isEmpty()) << "no seed corpus for " << target;
    for (const QString& name : files) {
        QFile f(folder.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        QByteArray bytes = f.readAll();
        EXPECT_EQ(fn(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())), 0)
            << name.toStdString();
    }
}

}  // namespace

TEST(ZipFuzzCorpusTest, DecodersAndReaderSurviveTheirCorpus)
{
    RunCorpus("inflate", fuzz::FuzzInflate);
    RunCorpus("unshrink", fuzz::FuzzUnshrink);
    RunCorpus("explode", fuzz::FuzzExplode);
    RunCorpus("zip", fuzz::FuzzZipArchive);
}

TEST(HttpFuzzCorpusTest, ParsersSurviveTheirCorpus)
{
    RunCorpus("chunks", fuzz::FuzzChunkDecoder);
    RunCorpus("headers", fuzz::FuzzHeaderValues);
}
