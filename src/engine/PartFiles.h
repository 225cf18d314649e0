// The part files of a download: the part that begins at byte b of the remote
// file is stored as stem + "." + b in decimal (no leading zeros), the first one
// always as stem + ".0". A complete part holds exactly its range, so the part
// after a complete part of size s starting at b is named after b + s.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kalvo {

// stem + "." + startByte in decimal.
std::string PartFileName(const std::string& stem, int64_t startByte);

// Size of a regular file, -1 when there is none under that name.
int64_t RegularFileSize(const std::string& path);

// True when the first part of `stem` and `localFileName` are one file under
// two names: a single part joined by giving it the final name as a second
// name (a hard link), whose part name goes once the record says "Done".
bool FirstPartIsFinalFile(const std::string& stem, const std::string& localFileName);

// One part file found on disk.
struct TPartFileInfo {
    int64_t StartByte = 0;  // the number its extension reads as
    std::string FileName;   // full path
    int64_t Size = 0;       // bytes in the file
};

// Every file stem + "." + n where n is a decimal number written without sign
// or leading zeros (other files beside the stem, such as the record's ".dat",
// are skipped), sorted by n.
std::vector<TPartFileInfo> FindPartFiles(const std::string& stem);

// Walks the chain of part files from stem + "." + from (".0" by default):
// while stem + "." + total exists and is not empty, its size is added to total
// (which begins at `from`). Returns total.
int64_t PartChainLength(const std::string& stem, int64_t from = 0);

// Bytes of a download of `fileSize` bytes already joined into its final file
// `localFileName` by a combine that stopped part-way: stem + ".0" is gone, the
// final file holds F > 0 bytes and the chain of part files goes on at byte P.
// Without `joinBegun` only the clean stop counts: the first part file on disk
// is stem + "." + F, F < fileSize. With `joinBegun` (the record says the join had
// begun) a stop at any moment counts: P is the first part file on disk and
// 0 < P <= F (the bytes past P are a copy of part P, cut off when the join goes
// on), or no part file is left and F == fileSize (returned: all is joined).
// 0 in every other case.
int64_t CombinedLength(const std::string& stem, const std::string& localFileName, int64_t fileSize,
                       bool joinBegun = false);

// One byte range, both ends inclusive.
struct TByteRange {
    int64_t StartByte = 0;
    int64_t EndByte = 0;
    bool operator==(const TByteRange&) const = default;
};

// num / den rounded to the nearest integer, halves to even (den > 0, num >= 0).
int64_t DivRoundHalfEven(int64_t num, int64_t den);

// The ranges of a new split of a file of `fileSize` bytes into `parts` ranges
// when the first connection already holds `bytesDone` bytes from byte 0: the
// first range covers those bytes plus an equal share Q of the rest, the others
// get Q bytes each, the last one up to the end of the file. `parts` is cut
// down so that no range is empty. Empty when nothing is left to share.
std::vector<TByteRange> SplitRanges(int64_t fileSize, int64_t bytesDone, int32_t parts);

// How many ranges `bytes` still to fetch are split into when each range is to
// hold at least `minimumRange` bytes: `wanted`, cut down to bytes / minimumRange,
// at least 1 (so that bytes below two minimum ranges stay one range).
int32_t RangesForSize(int64_t bytes, int64_t minimumRange, int32_t wanted);

// One range of a download rebuilt from the part files on disk.
struct TRebuiltPart {
    TByteRange Range;  // EndByte is -1 when the file size is not known
    std::string FileName;
    int64_t BytesDone = 0;  // bytes in the part file (0 when it does not exist)
    bool Complete = false;  // the part file holds the whole range
    bool Overlong = false;  // the part file holds more than its range
};

// The ranges the part files of `stem` stand for, for a file of `fileSize`
// bytes: each part file begins a range that ends where the next one begins
// (the last ends with the file). The range from byte 0 is always there, even
// when stem + ".0" is missing. A part file longer than its range is complete
// when another range follows (its surplus belongs to that range), but not
// when it is the last: then the file holds more than the file size allows.
// Part files that begin at or past a known file size are left out.
// `firstByte` (CombinedLength) is where the ranges begin when the bytes before
// it are already in the final file: that range then stands for byte 0's, and
// part files before it are left out.
std::vector<TRebuiltPart> RebuildParts(const std::string& stem, int64_t fileSize, int64_t firstByte = 0);

}  // namespace kalvo
