#include "support/TestEnvironment.h"

#include <random>

#include "core/AtomicFile.h"
#include "platform/Registry.h"

#include <QDir>

namespace kalvo::test {

std::string ReadFileOrEmpty(const std::string& path)
{
    try {
        return ReadWholeFile(path);
    } catch (const std::exception&) {
        return {};
    }
}

std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = char(generator());
    return bytes;
}

TempDirTest::TempDirTest()
{
    if (!dir_.isValid())
        throw std::runtime_error("cannot create a temporary folder");
}

std::string TempDirTest::WriteFile(const std::string& name, const std::string& content) const
{
    const std::string path = PathOf(name);
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
    WriteFileAtomic(path, content);
    return path;
}

void IsolatedTest::SetUp()
{
    TempDirTest::SetUp();
    hadConfig_ = qEnvironmentVariableIsSet("KALVO_CONFIG_DIR");
    hadHome_ = qEnvironmentVariableIsSet("KALVO_HOME");
    savedConfig_ = qgetenv("KALVO_CONFIG_DIR");
    savedHome_ = qgetenv("KALVO_HOME");
    QDir().mkpath(QString::fromStdString(ConfigDir()));
    QDir().mkpath(QString::fromStdString(HomeDir()));
    qputenv("KALVO_CONFIG_DIR", QByteArray::fromStdString(ConfigDir()));
    qputenv("KALVO_HOME", QByteArray::fromStdString(HomeDir()));
}

void IsolatedTest::TearDown()
{
    if (hadConfig_)
        qputenv("KALVO_CONFIG_DIR", savedConfig_);
    else
        qunsetenv("KALVO_CONFIG_DIR");
    if (hadHome_)
        qputenv("KALVO_HOME", savedHome_);
    else
        qunsetenv("KALVO_HOME");
    ClearSettingsOverrides();
    TempDirTest::TearDown();
}

}  // namespace kalvo::test
