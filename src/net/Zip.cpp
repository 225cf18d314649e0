/*
 * Reads ZIP archives and extracts their entries. TZipDirectory walks the central directory through
 * a refillable window and backs the find-first/next iteration, which fills TZipEntryRecord from
 * each central header. Extracting an entry reads its local header and runs the stored, unshrink,
 * explode or inflate decoder into a temporary file beside the target. That file is renamed over
 * the target only after its CRC-32 matches. UnzipAll combines the iteration, name filtering, path
 * containment checks and per-entry extraction with report and question callbacks. One process-wide
 * extraction state allows one extraction at a time, records its last sign of life and holds the
 * cancel check polled during decoding.
 */
#include "net/Zip.h"

#include "core/ReportError.h"
#include "net/Crc32.h"
#include "net/Explode.h"
#include "net/Inflate.h"
#include "net/Unshrink.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <vector>

namespace kalvo {

namespace {

// Record signatures, compared with the little-endian 32-bit value U32 reads at the start of each
// record.
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;
// Fixed byte sizes of the end record, a central header and a local header, before their
// variable-length fields.
constexpr int64_t kEndRecordSize = 22;
constexpr int64_t kCentralHeaderSize = 46;
constexpr int64_t kLocalHeaderSize = 30;
// Bytes read at once when TZipDirectory refills its window.
constexpr int64_t kDirectoryWindow = 64000;
// The end record sits within its own size plus the longest comment of the end.
constexpr int64_t kEndSearchSpan = kEndRecordSize + 0xFFFF;

// Little-endian 16-bit read: bytes 0x34 0x12 give 0x1234.
uint16_t U16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// Each byte is widened to uint32_t before shifting, so p[3] = 0x80 yields 0x80000000 without a
// signed shift.
uint32_t U32(const uint8_t* p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Accepts both separators; an empty string is false.
bool EndsWithSeparator(const std::string& s)
{
    return !s.empty() && (s.back() == '/' || s.back() == '\\');
}

// Reads up to `size` bytes at `offset`; the count actually read.
int64_t ReadAt(QFile& file, int64_t offset, uint8_t* buffer, int64_t size)
{
    // A failed seek reports 0 bytes rather than an error, so callers comparing the count with the
    // size they asked for see a short read.
    if (!file.seek(offset))
        return 0;
    int64_t n = file.read(reinterpret_cast<char*>(buffer), size);
    return n < 0 ? 0 : n;
}

// Code page 437, in which ZIP archives store names unless flag bit 11 marks
// them as UTF-8: the characters of the bytes 0x80 to 0xFF.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// A stored name as UTF-8: kept when flagged as UTF-8 or valid UTF-8 anyway
// (many archivers write UTF-8 without the flag), else read as code page 437.
// Bytes that are no valid UTF-8 would make file names that cannot be named
// again through the rest of the program.
std::string NameAsUtf8(const char* bytes, size_t size, bool utf8Flag)
{
    QByteArray raw(bytes, static_cast<qsizetype>(size));
    // Decoding as UTF-8 and encoding again reproduces the bytes only when they were valid UTF-8,
    // because invalid sequences become replacement characters; pure ASCII always passes.
    if (utf8Flag || QString::fromUtf8(raw).toUtf8() == raw) {
        // With the flag the bytes pass through QString, so invalid sequences turn into replacement
        // characters; without it only bytes that passed the round trip reach the raw return.
        if (utf8Flag)
            return QString::fromUtf8(raw).toStdString();
        return raw.toStdString();
    }
    QString name;
    // Bytes below 0x80 map to themselves; others index the table by b - 0x80, so byte 0x81 uses
    // entry 1.
    for (char c : raw) {
        auto b = static_cast<unsigned char>(c);
        name += b < 0x80 ? QChar(b) : QChar(kCp437High[b - 0x80]);
    }
    return name.toStdString();
}

// The state of the one extraction the process runs at a time.
struct TExtractionState {
    // busy is set while UnzipEntry runs; lastSign is refreshed at the start and on every source
    // read, letting UnzipEntry treat a busy flag older than 30 s as stale.
    bool busy = false;
    std::chrono::steady_clock::time_point lastSign;
    std::function<bool()> cancelCheck;
};

// Function-local static: one instance for the process, built on first use.
TExtractionState& Extraction()
{
    static TExtractionState state;
    return state;
}

}  // namespace

// The central directory of an open archive, held as a window of at most
// kDirectoryWindow bytes (or one entry, when an entry is longer) that is
// refilled as the iterator moves on.
class TZipDirectory {
public:
    int Open(const std::string& zipName);
    int Next(TZipEntryRecord& record);

private:
    int FindEndRecord(int64_t fileSize, int64_t& endOffset);
    // Makes [cursor_, cursor_ + size) available in the window.
    bool Have(int64_t size);

    // Stays open for the directory's lifetime; the record's shared pointer owns the directory, so
    // resetting it closes the archive.
    QFile file_;
    std::vector<uint8_t> window_;
    int64_t windowOffset_ = 0;  // file offset of window_[0]
    int64_t cursor_ = 0;        // file offset of the next entry
    int64_t end_ = 0;           // file offset just after the end record's signature
};

int TZipDirectory::FindEndRecord(int64_t fileSize, int64_t& endOffset)
{
    // A file shorter than the span is read whole.
    int64_t span = std::min(fileSize, kEndSearchSpan);
    std::vector<uint8_t> tail(static_cast<size_t>(span));
    if (ReadAt(file_, fileSize - span, tail.data(), span) != span)
        return kZipCannotOpen;
    // Scans backward from the last position where a whole 22-byte record fits, so the signature
    // nearest the end wins. For a 1000-byte file the span is 1000 and the scan starts at i = 978.
    for (int64_t i = span - kEndRecordSize; i >= 0; --i)
        if (U32(&tail[i]) == kEndSignature) {
            endOffset = fileSize - span + i;
            // Leaves room for at least one central header before the end record; UnzipAll treats
            // kZipEndTooEarly as a serious error.
            if (endOffset < kCentralHeaderSize)
                return kZipEndTooEarly;
            // Offset 16 of the end record gives where the central directory starts; iteration
            // begins there.
            cursor_ = U32(&tail[i + 16]);
            return kZipOk;
        }
    return kZipCannotOpen;
}

int TZipDirectory::Open(const std::string& zipName)
{
    file_.setFileName(Q(zipName));
    if (!file_.open(QIODevice::ReadOnly))
        return kZipCannotOpen;
    int64_t size = file_.size();
    // An empty or unsized file cannot hold an end record.
    if (size <= 0)
        return kZipCannotOpen;
    int64_t endOffset = 0;
    int rc = FindEndRecord(size, endOffset);
    if (rc)
        return rc;
    // end_ includes the end record's signature, so Have(4) at the end record still succeeds and
    // Next stops on the mismatching signature instead of on a short read.
    end_ = endOffset + 4;
    // An empty window placed at the cursor forces the first Have to load.
    windowOffset_ = cursor_;
    window_.clear();
    return kZipOk;
}

bool TZipDirectory::Have(int64_t size)
{
    // Never reads past end_, so an entry that overruns the directory ends the iteration.
    if (cursor_ + size > end_)
        return false;
    // The window already covers the range, so no read is needed.
    if (cursor_ >= windowOffset_ && cursor_ + size <= windowOffset_ + static_cast<int64_t>(window_.size()))
        return true;
    // Refills from the cursor with at least kDirectoryWindow bytes, or the whole request when
    // longer, capped at end_. With cursor 1000 and end_ 5000 the length is min(4000, max(64000,
    // size)) = 4000.
    int64_t length = std::min(end_ - cursor_, std::max(kDirectoryWindow, size));
    window_.resize(static_cast<size_t>(length));
    int64_t n = ReadAt(file_, cursor_, window_.data(), length);
    // Shrinks to the bytes actually read; a short read makes Have false.
    window_.resize(static_cast<size_t>(n));
    windowOffset_ = cursor_;
    return n >= size;
}

int TZipDirectory::Next(TZipEntryRecord& record)
{
    if (!Have(4))
        return kZipNoMoreEntries;
    const uint8_t* p = &window_[static_cast<size_t>(cursor_ - windowOffset_)];
    // Each Have may refill and reallocate window_, so p is recomputed after every call; a pointer
    // from before the refill would be stale.
    if (U32(p) != kCentralSignature || !Have(kCentralHeaderSize))
        return kZipNoMoreEntries;
    p = &window_[static_cast<size_t>(cursor_ - windowOffset_)];
    int64_t nameLength = U16(p + 28);
    // Fixed header plus the name, extra field and comment lengths stored at offsets 28, 30 and 32.
    int64_t total = kCentralHeaderSize + nameLength + U16(p + 30) + U16(p + 32);
    if (!Have(total))
        return kZipNoMoreEntries;
    p = &window_[static_cast<size_t>(cursor_ - windowOffset_)];

    record.Method = U16(p + 10);
    record.DosTime = U16(p + 12);
    record.DosDate = U16(p + 14);
    record.Crc32 = U32(p + 16);
    record.CompressedSize = U32(p + 20);
    record.UncompressedSize = U32(p + 24);
    // p[5] is the host-system byte of the version-made-by field; only for 0 is the low byte of the
    // external attributes kept, otherwise attributes are 0.
    record.Attributes = p[5] == 0 ? static_cast<uint8_t>(U32(p + 38) & 0xFF) : 0;
    record.HeaderOffset = U32(p + 42);
    // Bit 11 of the general purpose flags marks the name as UTF-8.
    record.FileName = NameAsUtf8(reinterpret_cast<const char*>(p + kCentralHeaderSize), static_cast<size_t>(nameLength),
                                 U16(p + 8) & 0x800);
    // Stored backslashes become slashes, so all later name handling sees only '/'.
    std::replace(record.FileName.begin(), record.FileName.end(), '\\', '/');
    cursor_ += total;
    return kZipOk;
}

bool IsZipFile(const std::string& name)
{
    bool result = false;
    Contain("function IsZipFile(Name: string): Boolean", [&] {
        // Names without a dot or containing ".exe" are rejected without opening the file.
        if (name.find('.') == std::string::npos || name.find(".exe") != std::string::npos)
            return;
        std::string folder = name;
        // Trailing slashes are stripped, keeping at least one character, so "a.zip/" is tested as
        // the folder "a.zip".
        while (folder.size() > 1 && folder.back() == '/')
            folder.pop_back();
        if (QFileInfo(Q(folder)).isDir())
            return;
        QFile file(Q(name));
        if (!file.open(QIODevice::ReadOnly))
            return;
        uint8_t head[4];
        // Only the first four bytes are checked: the archive must start with a local header, so
        // archives with leading data are not recognised.
        result = file.read(reinterpret_cast<char*>(head), 4) == 4 && U32(head) == kLocalSignature;
    });
    return result;
}

int ZipFindFirst(const std::string& zipName, TZipEntryRecord& record)
{
    int result = kZipCannotOpen;
    Contain("function ZipFindFirst(ZipName: string; var Rec: TZipSearchRec): Integer", [&] {
        // Every call builds a fresh directory owned by the record.
        record.Directory = std::make_shared<TZipDirectory>();
        result = record.Directory->Open(zipName);
        if (result == kZipOk)
            result = record.Directory->Next(record);
    });
    // On any other result, including an archive without entries, the directory is dropped and the
    // archive closed; callers loop while the result is kZipOk.
    if (result != kZipOk)
        record.Directory.reset();
    return result;
}

int ZipFindNext(TZipEntryRecord& record)
{
    int result = kZipNoMoreEntries;
    Contain("function ZipFindNext(var Rec: TZipSearchRec): Integer", [&] {
        // A record without a directory reports no more entries.
        if (record.Directory)
            result = record.Directory->Next(record);
    });
    if (result != kZipOk)
        record.Directory.reset();
    return result;
}

void ZipFindClose(TZipEntryRecord& record)
{
    record.Directory.reset();
}

void SetUnzipCancelCheck(std::function<bool()> check)
{
    // TEntrySource calls the check on each change of the percentage read; true cancels the
    // extraction.
    Extraction().cancelCheck = std::move(check);
}

namespace {

// The compressed bytes of one entry, read in blocks up to a limit. Each
// change of the whole percentage consumed asks whether the user cancelled and
// lets pending events run.
class TEntrySource : public TByteSource {
public:
    TEntrySource(QFile& file, int64_t limit) : file_(file), limit_(limit) {}

    size_t Read(uint8_t* buffer, size_t size) override
    {
        // Past the limit the decoder sees end of input.
        if (consumed_ >= limit_)
            return 0;
        ShowSignOfLife();
        int64_t n = file_.read(reinterpret_cast<char*>(buffer),
                               std::min<int64_t>(static_cast<int64_t>(size), limit_ - consumed_));
        // Caught in ExtractEntry, which returns the code and discards the partial output.
        if (n < 0)
            throw TZipDataError(kZipReadError);
        consumed_ += n;
        return static_cast<size_t>(n);
    }

private:
    void ShowSignOfLife()
    {
        TExtractionState& state = Extraction();
        state.lastSign = std::chrono::steady_clock::now();
        // Uses the bytes consumed before this read: limit 200 with 150 consumed gives 75; a zero
        // limit stays 0.
        int percent = limit_ > 0 ? static_cast<int>(consumed_ * 100 / limit_) : 0;
        if (percent == percent_)
            return;
        percent_ = percent;
        // Cancellation surfaces as kZipCancelled, which UnzipAll handles as a serious error.
        if (state.cancelCheck && state.cancelCheck())
            throw TZipDataError(kZipCancelled);
        // Runs pending events inside the extraction; a nested UnzipEntry within 30 s then returns
        // kZipBusy because busy is still set.
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
    }

    QFile& file_;
    int64_t limit_;
    int64_t consumed_ = 0;
    // -1 never equals a computed percentage, so the first read always polls.
    int percent_ = -1;
};

// An output file written under a temporary name beside it and renamed over
// the final name only when complete, so a failed extraction never destroys
// an existing file. Removed again unless committed.
class TReplacingFile {
public:
    explicit TReplacingFile(const std::string& name) : name_(name) {}
    ~TReplacingFile()
    {
        // After Commit the file is closed and committed, so nothing is removed.
        if (!committed_ && file_.isOpen()) {
            file_.close();
            file_.remove();
        }
    }
    bool Open()
    {
        // Up to 10 random names; NewOnly fails when the name exists, so no existing file is
        // opened.
        for (int attempt = 0; attempt < 10; ++attempt) {
            file_.setFileName(QFileInfo(Q(name_)).dir().filePath(
                QString(".kalvo-unzip-%1").arg(QRandomGenerator::global()->generate(), 8, 16, QChar('0'))));
            if (file_.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                return true;
            // A missing target folder makes every attempt fail, so retrying stops early.
            if (!QFileInfo(Q(name_)).dir().exists())
                return false;
        }
        return false;
    }
    QFile& File() { return file_; }
    bool Commit()
    {
        // Closing first flushes buffered data, so late write errors show up in error().
        file_.close();
        if (file_.error() != QFileDevice::NoError)
            return false;
        // A folder at the final name is refused. The temporary file lives in the target's folder,
        // so rename replaces the target within one file system.
        if (QFileInfo(Q(name_)).isDir() ||
            ::rename(QFile::encodeName(file_.fileName()).constData(), QFile::encodeName(Q(name_)).constData()) != 0) {
            // The temporary file is removed on failure; committed_ stays false.
            file_.remove();
            return false;
        }
        committed_ = true;
        return true;
    }

private:
    std::string name_;
    QFile file_;
    bool committed_ = false;
};

// Decoded bytes into the output file, with their CRC-32.
class TFileSink : public TByteSink {
public:
    explicit TFileSink(QFile& file) : file_(file) {}
    void Write(const uint8_t* data, size_t size) override
    {
        // A short write throws kZipWriteError; the CRC then covers only bytes that were written.
        if (file_.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) != static_cast<qint64>(size))
            throw TZipDataError(kZipWriteError);
        crc_ = Crc32Update(crc_, data, size);
    }
    uint32_t Crc() const { return crc_; }

private:
    QFile& file_;
    uint32_t crc_ = 0;
};

struct TLocalHeader {
    uint16_t flags = 0, method = 0, dosTime = 0, dosDate = 0;
    uint32_t crc = 0;
    int64_t compressedSize = 0, uncompressedSize = 0;
    // File offset where the entry's compressed data begin.
    int64_t dataOffset = 0;
};

int ReadLocalHeader(QFile& archive, int64_t offset, TLocalHeader& h)
{
    uint8_t p[kLocalHeaderSize];
    // A negative offset, a short read or a wrong signature all give kZipBadData.
    if (offset < 0 || ReadAt(archive, offset, p, kLocalHeaderSize) != kLocalHeaderSize || U32(p) != kLocalSignature)
        return kZipBadData;
    h.flags = U16(p + 6);
    h.method = U16(p + 8);
    h.dosTime = U16(p + 10);
    h.dosDate = U16(p + 12);
    h.crc = U32(p + 14);
    h.compressedSize = U32(p + 18);
    h.uncompressedSize = U32(p + 22);
    // Data follow the 30-byte header plus the local name length (offset 26) and extra length
    // (offset 28): offset 100 with an 8-byte name and no extra gives 138.
    h.dataOffset = offset + kLocalHeaderSize + U16(p + 26) + U16(p + 28);
    // Only the methods Decode handles are accepted: stored, shrunk, imploded and deflated.
    if (h.method != 0 && h.method != 1 && h.method != 6 && h.method != 8)
        return kZipUnsupportedMethod;
    // Flag bit 0 marks an encrypted entry.
    if (h.flags & 1)
        return kZipEncrypted;
    return kZipOk;
}

// With a data descriptor the local header may hold no sizes. A deflate
// stream tells its own end; for the other methods the central directory
// supplies the sizes.
int TakeSizesFromDirectory(const std::string& zipName, int64_t headerOffset, TLocalHeader& h)
{
    // Scans the whole directory from the start for the entry whose local header sits at
    // headerOffset.
    TZipEntryRecord record;
    for (int rc = ZipFindFirst(zipName, record); rc == kZipOk; rc = ZipFindNext(record))
        if (record.HeaderOffset == headerOffset) {
            h.compressedSize = record.CompressedSize;
            h.uncompressedSize = record.UncompressedSize;
            ZipFindClose(record);
            return kZipOk;
        }
    // No entry matched; the loop already dropped the directory.
    return kZipUnsupportedMethod;
}

// Runs the entry's decoder; returns the CRC-32 the data must have.
uint32_t Decode(QFile& archive, const TLocalHeader& h, TFileSink& sink)
{
    const bool descriptor = h.flags & 8;
    if (!archive.seek(h.dataOffset))
        throw TZipDataError(kZipReadError);
    // With a data descriptor the compressed size may be unknown, so reading may go on to the end
    // of the archive and the decoder's own end stops it.
    int64_t limit = descriptor ? archive.size() - h.dataOffset : h.compressedSize;
    TEntrySource source(archive, limit);
    TBitReader in(source);
    switch (h.method) {
    case 0: {
        std::vector<uint8_t> block(32768);
        // Stored data are copied in 32 KiB blocks of the compressed size, which ExtractEntry takes
        // from the directory when the local header holds none.
        for (int64_t left = h.compressedSize; left > 0;) {
            size_t k = static_cast<size_t>(std::min<int64_t>(left, 32768));
            in.ReadBytes(block.data(), k);
            sink.Write(block.data(), k);
            left -= static_cast<int64_t>(k);
        }
        break;
    }
    case 1: {
        TOutputWindow out(sink, 32768);
        Unshrink(in, out, h.uncompressedSize);
        break;
    }
    case 6: {
        TOutputWindow out(sink, 8192, 8192);
        Explode(in, out, h.flags, h.uncompressedSize);
        break;
    }
    // Only deflate reaches here, because ReadLocalHeader rejects the other methods.
    default: {
        TOutputWindow out(sink, 32768);
        Inflate(in, out);
    }
    }
    if (!descriptor)
        return h.crc;
    // The descriptor starts on the byte after the compressed data. Its signature is optional: when
    // the first word equals it, the CRC is the next word; otherwise the first word is the CRC.
    in.AlignToByte();
    uint32_t crc = in.Get(32);
    return crc == kDescriptorSignature ? in.Get(32) : crc;
}

void SetDosFileTime(const std::string& path, uint16_t dosDate, uint16_t dosTime)
{
    // DOS date: years since 1980 in bits 9-15, month in 5-8, day in 0-4; time: hours in 11-15,
    // minutes in 5-10, seconds / 2 in 0-4.
    QDateTime when(QDate(1980 + (dosDate >> 9), (dosDate >> 5) & 15, dosDate & 31),
                   QTime(dosTime >> 11, (dosTime >> 5) & 63, (dosTime & 31) * 2));
    // Impossible fields such as month 0 leave the file times untouched.
    if (!when.isValid())
        return;
    timespec times[2];
    // Access and modification times both take the converted local time.
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when.toSecsSinceEpoch());
    times[0].tv_nsec = times[1].tv_nsec = 0;
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

int ExtractEntry(const std::string& zipName, const std::string& outName, int64_t headerOffset)
{
    QFile archive(Q(zipName));
    if (!archive.open(QIODevice::ReadOnly))
        return kZipReadError;
    TLocalHeader h;
    if (int rc = ReadLocalHeader(archive, headerOffset, h))
        return rc;
    // Stored, shrunk and imploded data cannot find their own end, so with a descriptor and no size
    // in the local header the central directory supplies the sizes.
    if ((h.flags & 8) && h.method != 8 && h.compressedSize == 0)
        if (int rc = TakeSizesFromDirectory(zipName, headerOffset, h))
            return rc;

    // A name ending in a separator is a folder entry: it is only created.
    if (EndsWithSeparator(outName))
        return QDir().mkpath(Q(outName)) ? kZipOk : kZipWriteError;
    QFileInfo info(Q(outName));
    // Missing parent folders are created first.
    if (!info.dir().exists() && !QDir().mkpath(info.dir().path()))
        return kZipWriteError;
    if (info.isDir())
        return kZipWriteError;
    TReplacingFile out(outName);
    if (!out.Open())
        return kZipWriteError;

    TFileSink sink(out.File());
    uint32_t expected;
    try {
        expected = Decode(archive, h, sink);
    } catch (const TZipDataError& e) {
        return e.Code;  // the unfinished output is discarded with `out`
    }
    // The CRC is compared before Commit, so mismatching data never replace the target.
    if (sink.Crc() != expected)
        return kZipCrcMismatch;
    if (!out.Commit())
        return kZipWriteError;
    // Timestamps are set after the rename, on the final name.
    SetDosFileTime(outName, h.dosDate, h.dosTime);
    return kZipOk;
}

}  // namespace

int UnzipEntry(const std::string& zipName, const std::string& outName, int64_t headerOffset)
{
    TExtractionState& state = Extraction();
    // A busy flag with a sign of life within 30 s means an extraction is running; an older one is
    // treated as left over and cleared.
    if (state.busy) {
        if (std::chrono::steady_clock::now() - state.lastSign <= std::chrono::seconds(30))
            return kZipBusy;
        state.busy = false;
    }
    state.busy = true;
    state.lastSign = std::chrono::steady_clock::now();
    // Stays kZipBadData unless the lambda assigns a result.
    int result = kZipBadData;
    Contain("function UnzipEntry(ZipName, OutName: string; HeaderOffset: Integer): Integer",
            [&] { result = ExtractEntry(zipName, outName, headerOffset); });
    // Cleared on every path after Contain returns, so the next call is not refused.
    state.busy = false;
    return result;
}

bool IsSafeEntryName(const std::string& name)
{
    // Rejects empty names, embedded NULs, backslashes, absolute paths and drive-letter prefixes
    // such as "C:".
    if (name.empty() || name.find('\0') != std::string::npos || name.find('\\') != std::string::npos)
        return false;
    if (name.front() == '/')
        return false;
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
        return false;
    size_t start = 0;
    // Runs while start <= size, so the last component is checked too. "a/../b" splits into a, ..,
    // b and is rejected; "a..b" is accepted.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

namespace {

bool MatchesSpec(const std::string& spec, const std::string& name)
{
    // Empty and "*.*" match everything, because fnmatch would require a dot for "*.*". Matching
    // ignores case and, without FNM_PATHNAME, '*' also matches '/'.
    return spec.empty() || spec == "*.*" || fnmatch(spec.c_str(), name.c_str(), FNM_CASEFOLD) == 0;
}

// True when the deepest existing folder on the way to `path` lies, with
// symbolic links resolved, inside `root`.
bool StaysInside(const QString& root, const std::string& path)
{
    QFileInfo folder(QFileInfo(Q(path)).path());
    // Climbs from the output's parent to the first existing ancestor, stopping at the file system
    // root.
    while (!folder.exists() && folder.filePath() != folder.path())
        folder = QFileInfo(folder.path());
    QString real = folder.canonicalFilePath();
    // The appended '/' keeps "/x/rootother" from passing as inside "/x/root".
    return real == root || real.startsWith(root + '/');
}

// Codes that stop UnzipAll at this entry but still return the count so far; all other failures end
// it as a serious error.
bool IsEntryFailure(int code)
{
    return code == kZipCrcMismatch || code == kZipWriteError || code == kZipUnsupportedMethod ||
           code == kZipEncrypted || code == kZipUnsafeName;
}

void ArchiveTotals(const std::string& zipName, int64_t& compressed, int64_t& uncompressed)
{
    // Sums the sizes for the Start and End reports.
    compressed = uncompressed = 0;
    TZipEntryRecord record;
    for (int rc = ZipFindFirst(zipName, record); rc == kZipOk; rc = ZipFindNext(record)) {
        compressed += record.CompressedSize;
        uncompressed += record.UncompressedSize;
    }
}

}  // namespace

int UnzipAll(const std::string& zipName, const std::string& targetDir, const std::string& fileSpec,
             const TUnzipReportProc& reportProc, const TUnzipQuestionProc& questionProc)
{
    int result = kUnzipSeriousError;
    Contain("function UnzipAll(ZipName, TargetDir, FileSpec: string; ReportProc, QuestionProc): Integer", [&] {
        if (zipName.empty() || targetDir.empty()) {
            result = kUnzipBadArguments;
            return;
        }
        if (!IsZipFile(zipName)) {
            result = kZipNotAZipFile;
            return;
        }
        // A trailing '/' lets target + name form the output path.
        std::string target = EndsWithSeparator(targetDir) ? targetDir : targetDir + "/";
        auto report = [&](TUnzipReport what, const std::string& name, int code, int64_t c, int64_t u) {
            if (reportProc)
                reportProc(what, name, code, c, u);
        };
        int64_t compressed = 0, uncompressed = 0;
        if (reportProc)
            ArchiveTotals(zipName, compressed, uncompressed);
        report(TUnzipReport::Start, "", 0, compressed, uncompressed);

        // The target must exist before canonicalising, because canonicalFilePath of a missing path
        // is empty; an empty root marks every entry as unsafe.
        QDir().mkpath(Q(target));
        const QString root = QFileInfo(Q(target)).canonicalFilePath();
        int count = 0;
        TZipEntryRecord record;
        int rc = ZipFindFirst(zipName, record);
        // An unreadable directory is serious; an archive without entries falls through and ends
        // with count 0.
        if (rc == kZipEndTooEarly || rc == kZipCannotOpen) {
            report(TUnzipReport::SeriousError, "", kUnzipSeriousError, 0, 0);
            return;  // result stays kUnzipSeriousError
        }
        for (; rc == kZipOk; rc = ZipFindNext(record)) {
            const std::string& name = record.FileName;
            if (!MatchesSpec(fileSpec, name))
                continue;
            std::string outName = target + name;
            int code;
            if (!IsSafeEntryName(name) || root.isEmpty() || !StaysInside(root, outName))
                code = kZipUnsafeName;
            else if (questionProc && !EndsWithSeparator(name) && QFileInfo::exists(Q(outName)) &&
                     !questionProc(outName))
                code = kZipOk;  // the user keeps the existing file; the entry still counts
            else
                code = UnzipEntry(zipName, outName, record.HeaderOffset);
            if (code == kZipOk) {
                ++count;
                continue;
            }
            // Stops at the failing entry and reports the count extracted so far.
            if (IsEntryFailure(code)) {
                report(TUnzipReport::EntryFailed, name, code, 0, 0);
                break;
            }
            // Other codes, such as kZipBusy, kZipBadData or kZipCancelled, end the run as a
            // serious error.
            report(TUnzipReport::SeriousError, name, kUnzipSeriousError, 0, 0);
            ZipFindClose(record);
            return;  // result stays kUnzipSeriousError
        }
        ZipFindClose(record);
        report(TUnzipReport::End, "", count, compressed, uncompressed);
        // The number of entries extracted or kept.
        result = count;
    });
    return result;
}

std::string FindInstallerInZip(const std::string& zipName)
{
    // Default names searched for.
    return FindInstallerInZip(zipName, {"setup.exe", "install.exe"});
}

std::string FindInstallerInZip(const std::string& zipName, const std::vector<std::string>& names)
{
    std::string result;
    Contain("function FindInstallerInZip(ZipName: string): string", [&] {
        if (zipName.empty())
            return;
        if (!IsZipFile(zipName)) {
            // A marker string instead of a path.
            result = "NOTAZIPFILE";
            return;
        }
        TZipEntryRecord record;
        // Stops at the first match; the whole stored path is compared ignoring case, so an entry
        // inside a subfolder never matches.
        for (int rc = ZipFindFirst(zipName, record); rc == kZipOk && result.empty(); rc = ZipFindNext(record)) {
            const QString name = Q(record.FileName);
            for (const std::string& wanted : names)
                if (name.compare(Q(wanted), Qt::CaseInsensitive) == 0)
                    result = record.FileName;
        }
        ZipFindClose(record);
    });
    return result;
}

}  // namespace kalvo
