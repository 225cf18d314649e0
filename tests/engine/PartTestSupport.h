// Shared helpers of the part downloader and slot tests.
#pragma once

#include "core/Constants.h"
#include "engine/PartDownloader.h"
#include "support/HttpTestServer.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

#include <QDir>
#include <QFile>

#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kalvo::test {

// Every report of a part downloader, with the fields it carried.
struct PartReport {
    TPartDownloaderState state;
    TFileMirrorError errorKind;
    std::string errorText;
    int64_t bytesDone;
};

class PartRecorder {
public:
    void Attach(TPartDownloader& part)
    {
        part.OnChange = [this](TPartDownloader* p, TPartDownloaderState s) {
            reports.push_back({s, p->ErrorKind, p->ErrorText, p->BytesDone});
        };
    }
    // Waits for a report of an end state (done, error, auth, aborted, paused).
    bool WaitForEnd(size_t from = 0)
    {
        return WaitFor([&] { return EndIndex(from) >= 0; }, std::chrono::seconds(20));
    }
    int EndIndex(size_t from = 0) const
    {
        for (size_t i = from; i < reports.size(); ++i)
            if (IsEnd(reports[i].state))
                return int(i);
        return -1;
    }
    const PartReport& Last() const { return reports.back(); }
    std::vector<TPartDownloaderState> States() const
    {
        std::vector<TPartDownloaderState> s;
        for (const auto& r : reports)
            s.push_back(r.state);
        return s;
    }
    bool Saw(TPartDownloaderState state) const
    {
        for (const auto& r : reports)
            if (r.state == state)
                return true;
        return false;
    }
    static bool IsEnd(TPartDownloaderState s)
    {
        return s == pdsDone || s == pdsError || s == pdsAuthRequired || s == pdsAborted || s == pdsPaused;
    }

    std::vector<PartReport> reports;
};

inline bool Exists(const std::string& path)
{
    return QFile::exists(QString::fromStdString(path));
}

// Checks that a part downloader ended in a lost connection and kept what it
// had received: at most `sent` bytes, the start of the pattern the server sent.
inline void ExpectLostConnectionKeptStart(const TPartDownloader& part, int64_t sent)
{
    EXPECT_EQ(part.ErrorKind, TFileMirrorError::fmeConnectionLost);
    EXPECT_EQ(part.ErrorText, "Lost connection to server");
    const std::string kept = test::ReadFileOrEmpty(part.FileName);
    EXPECT_LE(int64_t(kept.size()), sent);
    EXPECT_EQ(kept, PatternBytes(0, int64_t(kept.size())));
}

// Isolated settings and the English status texts.
class PartTest : public IsolatedTest {
protected:
    void SetUp() override
    {
        IsolatedTest::SetUp();
        InitTranslatedConstants();
    }
};

// A tiny tmpfs mounted for one test, to meet a full disk. Needs root; Ready()
// is false elsewhere and the test skips.
class SmallDisk {
public:
    SmallDisk(const std::string& path, const char* size) : path_(path)
    {
        QDir().mkpath(QString::fromStdString(path));
        const std::string options = std::string("size=") + size;
        mounted_ = ::geteuid() == 0 && ::mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool Ready() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

}  // namespace kalvo::test
