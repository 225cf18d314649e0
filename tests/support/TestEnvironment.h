// Fixtures that give each test a fresh temporary folder and its own settings
// store and program folder, so tests never see the user's files or each other's.
#pragma once

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>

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

private:
    QTemporaryDir dir_;
};

// TempDirTest plus KALVO_CONFIG_DIR and KALVO_HOME pointing into the folder
// for the duration of the test (the previous values are restored afterwards);
// settings overrides made by the test end with it.
class IsolatedTest : public TempDirTest {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string ConfigDir() const { return PathOf("config"); }
    std::string HomeDir() const { return PathOf("home"); }

private:
    QByteArray savedConfig_, savedHome_;
    bool hadConfig_ = false, hadHome_ = false;
};

}  // namespace kalvo::test
