// Runs kalvo-dl as a whole process in a test's own folders, and reads what it
// leaves behind (final files, part files, the test nginx's access log).
#pragma once

#include "core/AtomicFile.h"
#include "core/IniFile.h"
#include "support/NginxAccessLog.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <string>
#include <vector>

namespace kalvo::test {

struct RunResult {
    int exitCode = -1;
    std::string out, err;
};

inline std::string Sha256(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return "unreadable: " + path;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex().toStdString();
}

inline std::string Trimmed(std::string text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

// The start byte of a "bytes=N-[M]" header, or -1.
inline int64_t RangeStart(const std::string& range)
{
    if (range.rfind("bytes=", 0) != 0)
        return -1;
    return std::stoll(range.substr(6));
}

class KalvoDlTest : public IsolatedTest {
protected:
    void SetUp() override
    {
        IsolatedTest::SetUp();
        QDir().mkpath(QString::fromStdString(PartialDir()));
        QDir().mkpath(QString::fromStdString(OutDir()));
    }

    std::string PartialDir() const { return PathOf("partial"); }
    std::string OutDir() const { return PathOf("out"); }

    void Launch(QProcess& process, QStringList args)
    {
        process.setProgram(KALVO_DL_PATH);
        process.setArguments(args);
        process.start();
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    RunResult Finish(QProcess& process)
    {
        RunResult result;
        EXPECT_TRUE(WaitFor([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(120)))
            << "kalvo-dl did not end";
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = process.readAllStandardOutput().toStdString();
        result.err = process.readAllStandardError().toStdString();
        return result;
    }

    RunResult Run(QStringList args)
    {
        QProcess process;
        Launch(process, args);
        return Finish(process);
    }

    // Run options that keep everything inside the test's folder.
    QStringList Isolated(QStringList args) const
    {
        return QStringList{"--partial-dir", QString::fromStdString(PartialDir()), "--no-mirrors"} + args;
    }

    // The part files in the partial folder: start byte -> size.
    std::map<int64_t, int64_t> PartFiles() const
    {
        std::map<int64_t, int64_t> parts;
        for (const QFileInfo& info : QDir(QString::fromStdString(PartialDir())).entryInfoList(QDir::Files)) {
            bool numeric = false;
            const int64_t start = info.suffix().toLongLong(&numeric);
            if (numeric)
                parts[start] = info.size();
        }
        return parts;
    }

    // Interrupts a running kalvo-dl as Ctrl+C does and waits for its end,
    // which must be the interrupted one; returns the part files it kept.
    std::map<int64_t, int64_t> Interrupt(QProcess& process)
    {
        ::kill(pid_t(process.processId()), SIGINT);
        const RunResult interrupted = Finish(process);
        EXPECT_EQ(interrupted.exitCode, 130) << interrupted.err;
        return PartFiles();
    }

    static int64_t Kept(const std::map<int64_t, int64_t>& parts)
    {
        int64_t total = 0;
        for (const auto& [start, size] : parts)
            total += size;
        return total;
    }

    // Each request is of a range, and none starts inside bytes kept on disk.
    static void ExpectNothingFetchedTwice(const std::vector<LoggedRequest>& requests,
                                          const std::map<int64_t, int64_t>& kept)
    {
        for (const LoggedRequest& r : requests) {
            const int64_t start = RangeStart(r.range);
            ASSERT_GE(start, 0) << "a request of the whole file: " << r.range;
            for (const auto& [partStart, length] : kept)
                EXPECT_FALSE(start >= partStart && start < partStart + length)
                    << "refetched from " << start << ", kept " << partStart << "+" << length;
        }
    }

    int64_t BytesInPartFiles() const { return Kept(PartFiles()); }
};

}  // namespace kalvo::test
