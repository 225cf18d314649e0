/*
 * Turns download snapshots into TProgressLine values and formats each as one text line, with a
 * progress bar when a width allows it. TProgressPrinter writes the lines in one of two ways. On a
 * terminal, it redraws a block of lines in place with ANSI escape sequences and tracks how many
 * lines are on screen. Otherwise, it prints plain lines no more often than its interval allows.
 */
#include "app/ProgressPrinter.h"

#include "core/IndependentGeneralFunctions.h"

#include <algorithm>

#include <sys/ioctl.h>
#include <unistd.h>

namespace kalvo {

namespace {

// What the job gives for a rate or time left that is not known yet.
constexpr char TextNotAvailable[] = "N/A";

// Bars shorter than this tell nothing; longer ones only take room.
constexpr int kMinBarCells = 10;
constexpr int kMaxBarCells = 50;

std::string Percent(int64_t done, int64_t total)
{
    // Capped at 100% and shown as 0% when the size is 0 (unknown) or -1 (none given); for example,
    // 512 of 2048 bytes gives 25%.
    return std::to_string(total > 0 ? std::min<int64_t>(100, done * 100 / total) : 0) + "%";
}

// The cell that holds byte `position` of a file of `total` bytes.
int CellOf(int64_t position, int64_t total, int cells)
{
    // total must be above 0, which FormatProgressBar ensures. A position equal to total gives
    // `cells`, one past the last cell, which serves as an end bound; for example, byte 1000 of
    // 4000 over 40 cells falls in cell 10.
    return int(std::clamp<int64_t>(position, 0, total) * cells / total);
}

std::string Figures(const TProgressLine& line)
{
    if (line.Total > 0)
        return Percent(line.Done, line.Total) + "  " + BytesToPresentableString(line.Done) + " of " +
               BytesToPresentableString(line.Total);
    return BytesToPresentableString(line.Done);
}

std::string Details(const TProgressLine& line)
{
    std::string text;
    // Rate, time left and connection count appear only while the job transfers, and each "N/A"
    // value is left out; the status always comes last.
    if (line.Running) {
        if (line.RateText != TextNotAvailable)
            text += "  " + line.RateText + " kB/s";
        if (line.TimeLeft != TextNotAvailable)
            text += "  " + line.TimeLeft + " left";
        text += "  " + std::to_string(line.Connections) + (line.Connections == 1 ? " connection" : " connections");
    }
    return text + "  " + line.Status;
}

}  // namespace

TProgressLine ProgressLineOf(const std::string& name, const TDownloadSnapshot& snapshot)
{
    TProgressLine line;
    line.Name = name;
    line.Status = snapshot.RetryPending
                      ? snapshot.StatusText + " (retry in " + std::to_string(snapshot.RetryCountdown) + " s)"
                      : snapshot.StatusText;
    line.Total = snapshot.Size;
    line.Done = snapshot.BytesDone;
    line.RateText = snapshot.RateText;
    line.TimeLeft = snapshot.TimeLeftText;
    line.Connections = snapshot.ConnectionsInUse();
    line.Running = snapshot.State == TDownloadState::Downloading;
    for (const TConnectionSnapshot& connection : snapshot.Connections)
        line.Spans.push_back({connection.StartByte, connection.BytesDone, connection.Connected});
    return line;
}

std::string FormatProgressBar(const TProgressLine& line, int cells)
{
    if (line.Total <= 0 || cells <= 0)
        return {};
    std::string bar(size_t(cells), ' ');
    // Without connection data, the bar shows the done bytes as one inactive span from byte 0.
    const std::vector<TProgressSpan> spans =
        line.Spans.empty() ? std::vector<TProgressSpan>{{0, line.Done, false}} : line.Spans;
    for (const TProgressSpan& span : spans) {
        const int first = CellOf(span.Start, line.Total, cells);
        const int end = CellOf(span.Start + span.Done, line.Total, cells);
        std::fill(bar.begin() + first, bar.begin() + end, '=');
    }
    // The markers are placed in a second pass so that a later span's '=' cannot cover an earlier
    // span's '>'. A span that reached the end of the file gives cell `cells`, so it is moved back
    // to the last cell.
    for (const TProgressSpan& span : spans)
        if (span.Active)
            bar[size_t(std::min(CellOf(span.Start + span.Done, line.Total, cells), cells - 1))] = '>';
    return bar;
}

std::string FormatProgressLine(const TProgressLine& line, int width)
{
    const std::string head = line.Name + "  " + Figures(line);
    const std::string tail = Details(line);
    std::string text = head + tail;
    if (width <= 0)
        return text;
    // "  [" and "]" around the bar.
    const int cells = std::min(kMaxBarCells, width - int(text.size()) - 4);
    if (line.Total > 0 && cells >= kMinBarCells)
        text = head + "  [" + FormatProgressBar(line, cells) + "]" + tail;
    if (text.size() > size_t(width))
        text.resize(size_t(width));
    return text;
}

TProgressPrinter::TProgressPrinter(std::FILE* out, bool terminal, int64_t plainInterval)
    : out_(out), terminal_(terminal), plainInterval_(plainInterval)
{}

void TProgressPrinter::Show(const std::vector<TProgressLine>& lines)
{
    // The first plain call always prints, because the timer is not yet valid.
    if (!terminal_ && sincePlain_.isValid() && sincePlain_.elapsed() < plainInterval_)
        return;
    ShowNow(lines);
}

void TProgressPrinter::ShowNow(const std::vector<TProgressLine>& lines)
{
    if (!terminal_) {
        sincePlain_.start();
        for (const auto& line : lines)
            std::fprintf(out_, "%s\n", FormatProgressLine(line, 0).c_str());
        std::fflush(out_);
        return;
    }
    // Back to the first line of the block, then each line cleared and rewritten;
    // lines of a longer previous block are cleared.
    std::string text;
    // "ESC[nF" moves the cursor to the start of the line n lines up, and "ESC[2K" clears a whole
    // line.
    if (drawn_ > 0)
        text += "\x1b[" + std::to_string(drawn_) + "F";
    // One column is kept free so that no line fills the terminal's full width.
    const int width = Width() - 1;
    for (const auto& line : lines)
        text += "\x1b[2K" + FormatProgressLine(line, width) + "\n";
    for (size_t i = lines.size(); i < drawn_; ++i)
        text += "\x1b[2K\n";
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
    // drawn_ keeps the larger count, so the blank lines cleared for a shorter block are still gone
    // back over on the next redraw.
    drawn_ = std::max(drawn_, lines.size());
}

int TProgressPrinter::Width() const
{
    winsize size{};
    // Falls back to 80 columns when the stream is not a terminal or reports a width of 0.
    if (::ioctl(::fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

bool IsTerminal(std::FILE* stream)
{
    return ::isatty(::fileno(stream)) != 0;
}

}  // namespace kalvo
