// The data of one row of the download list, and how two rows compare on a
// column when the list is sorted.
#pragma once

#include "manager/DownloadListSource.h"

#include <array>
#include <cstdint>
#include <string>

namespace kalvo {

// The nine columns, in the order of their settings keys.
enum TListColumn : int {
    ColFileName,
    ColStatus,
    ColCompleted,
    ColTotal,
    ColTimeLeft,
    ColKbps,
    ColTimeAdded,
    ColSavePath,
    ColDescription,
    ListColumnCount
};

// The column titles in English, in column order.
inline const std::array<std::string, ListColumnCount> ListColumnTitles = {
    "File Name", "Status", "Completed", "Total", "Time Left", "kB/s", "Time Added", "Save Path", "Description"};

struct rNode {
    TLocalDownloadInfo* LDI = nullptr;  // not owned
    std::string FileName;
    std::string Status;
    std::string Completed;
    std::string Total;
    std::string TimeLeft;
    std::string kbps;
    std::string TimeAdded;
    std::string SavePath;
    std::string Description;
    int32_t SystemIconIndex = 0;  // 0 or less: not looked up yet
    int32_t ExeIconIndex = -1;    // index in the list's own icons; -1: none

    // The text shown in a column (empty for a column out of range).
    const std::string& Text(int column) const;
};
using PrNode = rNode*;

// The bytes a row counts as received: the file size when done, else the
// running job's count, else what the record's part files hold.
int64_t CompletedBytes(const TDownloadListSource& source, const TLocalDownloadInfo& ldi);

// A rate text as a number; "N/A", empty and unreadable texts give 0, and a ","
// counts as the decimal separator.
double RateTextValue(const std::string& text);

// Negative, 0 or positive as row `a` sorts before, with or after row `b` on
// `column` in ascending order. A column out of range compares every row equal.
int CompareRows(const TDownloadListSource& source, const rNode& a, const rNode& b, int column);

}  // namespace kalvo
