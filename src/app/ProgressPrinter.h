// Progress output of kalvo-dl. On a terminal one line per download is redrawn
// in place; otherwise (a pipe, a log file) the lines are printed as plain text
// every few seconds, so that logs stay readable.
#pragma once

#include "manager/DownloadSnapshot.h"

#include <QElapsedTimer>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kalvo {

// Where one connection is in the file, for the progress bar.
struct TProgressSpan {
    int64_t Start = 0;    // first byte of its range
    int64_t Done = 0;     // bytes of the range on disk
    bool Active = false;  // transferring now: its position is marked
};

// What one line shows of one download.
struct TProgressLine {
    std::string Name;                  // the final file's name
    std::string Status;                // the record's status text
    int64_t Done = 0;                  // bytes on disk
    int64_t Total = 0;                 // 0: not known yet; -1: the server gives no size
    std::string RateText;              // kB per second, or "N/A"
    std::string TimeLeft;              // "HH:MM:SS" or "N/A"
    int Connections = 0;               // connections transferring now
    bool Running = false;              // the job is transferring (rate and time left apply)
    std::vector<TProgressSpan> Spans;  // one per connection; none: the bytes from the start
};

// The line of a download named `name` as its snapshot shows it.
TProgressLine ProgressLineOf(const std::string& name, const TDownloadSnapshot& snapshot);

// A bar of `cells` characters: "=" for the bytes on disk, ">" where an active
// connection writes; blanks elsewhere. Empty when the size is not known.
std::string FormatProgressBar(const TProgressLine& line, int cells);

// One line of text, cut to `width` characters when width > 0. With a width
// (a terminal) the line holds a progress bar when one of useful length fits.
std::string FormatProgressLine(const TProgressLine& line, int width);

class TProgressPrinter {
public:
    // `terminal`: redraw in place; otherwise plain lines every `plainInterval` ms.
    TProgressPrinter(std::FILE* out, bool terminal, int64_t plainInterval = 5000);

    // Shows the lines now (terminal) or when the interval has passed (plain).
    void Show(const std::vector<TProgressLine>& lines);
    // Shows the lines whatever the interval (the last state before exit).
    void ShowNow(const std::vector<TProgressLine>& lines);
    // Something else is about to be written: the lines drawn so far stay
    // where they are and the next Show draws below them.
    void Detach() { drawn_ = 0; }

private:
    int Width() const;

    std::FILE* out_;
    bool terminal_;
    int64_t plainInterval_;
    QElapsedTimer sincePlain_;
    size_t drawn_ = 0;  // lines of the block on the terminal
};

// True when `stream` is a terminal.
bool IsTerminal(std::FILE* stream);

}  // namespace kalvo
