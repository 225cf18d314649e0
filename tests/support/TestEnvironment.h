// Fixtures that give each test a fresh temporary folder and its own settings
// store and program folder, so tests never see the user's files or each other's.
#pragma once

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kalvo::test {

// The bytes of a file; empty when it cannot be read (where core's
// ReadWholeFile would throw).
std::string ReadFileOrEmpty(const std::string& path);

// `size` pseudo-random bytes, the same for the same seed.
std::string RandomBytes(size_t size, unsigned seed);

// A temporary folder removed with everything in it when the test ends.
class TempDirTest : public ::testing::Test {
protected:
    TempDirTest();
    // Path of the folder, without a trailing "/".
    std::string Dir() const { return dir_.path().toStdString(); }
    // Path of a file inside the folder.
    std::string PathOf(const std::string& name) const { return Dir() + "/" + name; }
    // Writes a file inside the folder and returns its path.
    std::string WriteFile(const std::string& name, const std::string& content) const;
    // Sets or removes an environment variable for the rest of the test; its
    // value before the first change (or its absence) comes back at TearDown.
    void SetEnv(const char* name, const std::string& value);
    void UnsetEnv(const char* name);
    void TearDown() override;

private:
    void Remember(const char* name);

    struct SavedVariable {
        const char* name;
        bool wasSet;
        QByteArray value;
    };
    std::vector<SavedVariable> savedEnvironment_;
    QTemporaryDir dir_;
};

// TempDirTest plus KALVO_CONFIG_DIR, KALVO_HOME and XDG_RUNTIME_DIR (a
// private folder, where the single-instance socket lives) pointing into the
// folder for the duration of the test (the previous values, or their absence,
// are restored afterwards); settings overrides made by the test end with it.
class IsolatedTest : public TempDirTest {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string ConfigDir() const { return PathOf("config"); }
    std::string HomeDir() const { return PathOf("home"); }
    std::string RuntimeDir() const { return PathOf("runtime"); }
};

}  // namespace kalvo::test
