/*
 * Gives the text of a row's columns and orders two rows on a column for sorting. Name, status,
 * path and description compare as text through CompareText. The byte columns compare figures taken
 * from the row's record. Time left, rate and time added are parsed back from the shown text.
 */
#include "manager/ListNode.h"

#include "core/Constants.h"
#include "core/IndependentGeneralFunctions.h"
#include "manager/DateTimeText.h"
#include "manager/TextCase.h"

#include <charconv>

namespace kalvo {

namespace {

// Three-way comparison that needs only operator<, giving -1, 0 or 1.
template <class T>
int Sign(T a, T b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

double TimeAddedValue(const std::string& text)
{
    double days = 0;
    // An unreadable date counts as 0, so such rows sort before every dated row in ascending order.
    return RegionalTextToDateTime(text, days) ? days : 0;
}

}  // namespace

const std::string& rNode::Text(int column) const
{
    // A static empty string, so the returned reference stays valid for an unknown column.
    static const std::string none;
    switch (column) {
    case ColFileName: return FileName;
    case ColStatus: return Status;
    case ColCompleted: return Completed;
    case ColTotal: return Total;
    case ColTimeLeft: return TimeLeft;
    case ColKbps: return kbps;
    case ColTimeAdded: return TimeAdded;
    case ColSavePath: return SavePath;
    case ColDescription: return Description;
    default: return none;
    }
}

int64_t CompletedBytes(const TDownloadListSource& source, const TLocalDownloadInfo& ldi)
{
    // A finished download counts its full size even when no part files remain.
    if (ldi.Status() == StatusDone)
        return ldi.FileSize;
    if (const auto job = source.JobFigures(ldi))
        return job->TransferCount;
    return source.BytesDownloaded(ldi.TempFileName);
}

double RateTextValue(const std::string& text)
{
    // The text is copied so the comma can become a point without touching the row; "12,5" reads as
    // 12.5.
    std::string number = text;
    for (char& c : number)
        if (c == ',')
            c = '.';
    double value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    // Only the error code is checked, not `end`, so "12 kB" still gives 12; "N/A" fails to parse
    // and gives 0.
    return error == std::errc() ? value : 0;
}

int CompareRows(const TDownloadListSource& source, const rNode& a, const rNode& b, int column)
{
    switch (column) {
    case ColFileName:
    case ColStatus:
    case ColSavePath:
    case ColDescription: return CompareText(a.Text(column), b.Text(column));
    // Rows without a record have no byte figures and compare equal to any row.
    case ColCompleted: return a.LDI && b.LDI ? Sign(CompletedBytes(source, *a.LDI), CompletedBytes(source, *b.LDI)) : 0;
    case ColTotal: return a.LDI && b.LDI ? Sign(a.LDI->FileSize, b.LDI->FileSize) : 0;
    case ColTimeLeft: return Sign(TimeStringToSeconds(a.TimeLeft), TimeStringToSeconds(b.TimeLeft));
    case ColKbps: return Sign(RateTextValue(a.kbps), RateTextValue(b.kbps));
    case ColTimeAdded: return Sign(TimeAddedValue(a.TimeAdded), TimeAddedValue(b.TimeAdded));
    default: return 0;
    }
}

}  // namespace kalvo
