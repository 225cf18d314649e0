/*
 * Test helpers: file reads that return empty instead of throwing, repeatable pseudo-random bytes,
 * and a fixture built around a temporary folder. The fixture records each environment variable
 * before its first change and restores all of them in TearDown. IsolatedTest's SetUp creates
 * config, home and runtime folders inside that folder and points three environment variables at
 * them. Its TearDown clears settings overrides first and then lets the base TearDown restore the
 * environment.
 */
#include "support/TestEnvironment.h"

#include <random>

#include "core/AtomicFile.h"
#include "platform/Registry.h"

#include <QDir>

#include <cstring>
#include <filesystem>

namespace kalvo::test {

std::string ReadFileOrEmpty(const std::string& path)
{
    // Any std::exception from the read becomes an empty string, so a caller cannot tell an
    // unreadable file from an empty one.
    try {
        return ReadWholeFile(path);
    } catch (const std::exception&) {
        return {};
    }
}

std::string RandomBytes(size_t size, unsigned seed)
{
    // A fixed seed gives the same sequence on every run. Each byte keeps only the low 8 bits of
    // one 32-bit draw.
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
    // The file's parent folders are created first, so a name such as "home/cat.dat" works in a
    // fresh folder.
    QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
    WriteFileAtomic(path, content);
    return path;
}

void TempDirTest::Remember(const char* name)
{
    // Only the first change to a name is recorded, so TearDown brings back the value from before
    // the test, not an in-between one. Only the pointer is kept, so the name must stay valid until
    // TearDown.
    for (const SavedVariable& saved : savedEnvironment_)
        if (std::strcmp(saved.name, name) == 0)
            return;
    savedEnvironment_.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
}

void TempDirTest::SetEnv(const char* name, const std::string& value)
{
    Remember(name);
    qputenv(name, QByteArray::fromStdString(value));
}

void TempDirTest::UnsetEnv(const char* name)
{
    Remember(name);
    qunsetenv(name);
}

void TempDirTest::TearDown()
{
    for (const SavedVariable& saved : savedEnvironment_) {
        if (saved.wasSet)
            qputenv(saved.name, saved.value);
        else
            qunsetenv(saved.name);
    }
    savedEnvironment_.clear();
}

void IsolatedTest::SetUp()
{
    TempDirTest::SetUp();
    QDir().mkpath(QString::fromStdString(ConfigDir()));
    QDir().mkpath(QString::fromStdString(HomeDir()));
    std::filesystem::create_directory(RuntimeDir());
    // The replace option leaves owner read, write and execute as the only permissions, which keeps
    // the runtime folder private to the owner.
    std::filesystem::permissions(RuntimeDir(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    SetEnv("KALVO_CONFIG_DIR", ConfigDir());
    SetEnv("KALVO_HOME", HomeDir());
    SetEnv("XDG_RUNTIME_DIR", RuntimeDir());
}

void IsolatedTest::TearDown()
{
    ClearSettingsOverrides();
    TempDirTest::TearDown();
}

}  // namespace kalvo::test
