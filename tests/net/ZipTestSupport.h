// Helpers for the ZIP tests: archives made by Debian's zip, and small
// hand-built archives for the cases zip will not write (hostile names,
// broken directories).
#pragma once

#include "net/Crc32.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

namespace kalvo::test {

inline std::string TestDataPath(const std::string& name)
{
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/data/" + name;
}

inline void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    QFile f(QString::fromStdString(path));
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

// Runs Debian's zip in `folder` with `args`; with `pipe` the archive is
// written to standard output through a pipe (so zip writes data
// descriptors) and saved as `archive`. Returns zip's exit code.
inline int RunZip(const std::string& folder, const QStringList& args, bool pipe = false,
                  const std::string& archive = {}, const QByteArray& input = {})
{
    QProcess p;
    p.setWorkingDirectory(QString::fromStdString(folder));
    p.start("zip", args);
    if (!p.waitForStarted())
        return -1;
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000))
        return -1;
    if (pipe)
        WriteFileBytes(folder + "/" + archive, p.readAllStandardOutput().toStdString());
    return p.exitCode();
}

inline void PutU16(std::string& s, uint32_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
inline void PutU32(std::string& s, uint32_t v)
{
    PutU16(s, v & 0xFFFF);
    PutU16(s, v >> 16);
}

// A stored entry of a hand-built archive.
struct TRawEntry {
    std::string name;
    std::string data;
    uint16_t method = 0;
    uint16_t flags = 0;
};

// Builds a ZIP archive of stored entries (data is written as given, so a
// method other than 0 carries whatever bytes the test supplies).
inline std::string BuildZip(const std::vector<TRawEntry>& entries)
{
    std::string out, directory;
    for (const TRawEntry& e : entries) {
        uint32_t crc = Crc32Update(0, reinterpret_cast<const uint8_t*>(e.data.data()), e.data.size());
        uint32_t offset = static_cast<uint32_t>(out.size());
        out += "PK\x03\x04";
        PutU16(out, 20);
        PutU16(out, e.flags);
        PutU16(out, e.method);
        PutU16(out, 0);
        PutU16(out, 0x21);
        PutU32(out, crc);
        PutU32(out, static_cast<uint32_t>(e.data.size()));
        PutU32(out, static_cast<uint32_t>(e.data.size()));
        PutU16(out, static_cast<uint32_t>(e.name.size()));
        PutU16(out, 0);
        out += e.name;
        out += e.data;

        directory += "PK\x01\x02";
        PutU16(directory, 20);
        PutU16(directory, 20);
        PutU16(directory, e.flags);
        PutU16(directory, e.method);
        PutU16(directory, 0);
        PutU16(directory, 0x21);
        PutU32(directory, crc);
        PutU32(directory, static_cast<uint32_t>(e.data.size()));
        PutU32(directory, static_cast<uint32_t>(e.data.size()));
        PutU16(directory, static_cast<uint32_t>(e.name.size()));
        PutU16(directory, 0);
        PutU16(directory, 0);
        PutU16(directory, 0);
        PutU16(directory, 0);
        PutU32(directory, 0);
        PutU32(directory, offset);
        directory += e.name;
    }
    uint32_t directoryOffset = static_cast<uint32_t>(out.size());
    out += directory;
    out += "PK\x05\x06";
    PutU16(out, 0);
    PutU16(out, 0);
    PutU16(out, static_cast<uint32_t>(entries.size()));
    PutU16(out, static_cast<uint32_t>(entries.size()));
    PutU32(out, static_cast<uint32_t>(directory.size()));
    PutU32(out, directoryOffset);
    PutU16(out, 0);
    return out;
}

}  // namespace kalvo::test
