#include "app/ProgressPrinter.h"

#include "core/IndependentGeneralFunctions.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace kalvo {

namespace {

// What the job gives for a rate or time left that is not known yet.
constexpr char TextNotAvailable[] = "N/A";

std::string Percent(int64_t done, int64_t total)
{
    return std::to_string(total > 0 ? std::min<int64_t>(100, done * 100 / total) : 0) + "%";
}

}  // namespace

std::string FormatProgressLine(const TProgressLine& line, int width)
{
    std::string text = line.Name + "  ";
    if (line.Total > 0)
        text += Percent(line.Done, line.Total) + "  " + BytesToPresentableString(line.Done) + " of " +
                BytesToPresentableString(line.Total);
    else
        text += BytesToPresentableString(line.Done);
    if (line.Running) {
        if (line.RateText != TextNotAvailable)
            text += "  " + line.RateText + " kB/s";
        if (line.TimeLeft != TextNotAvailable)
            text += "  " + line.TimeLeft + " left";
        text += "  " + std::to_string(line.Connections) + (line.Connections == 1 ? " connection" : " connections");
    }
    text += "  " + line.Status;
    if (width > 0 && text.size() > size_t(width))
        text.resize(size_t(width));
    return text;
}

TProgressPrinter::TProgressPrinter(std::FILE* out, bool terminal, int64_t plainInterval)
    : out_(out), terminal_(terminal), plainInterval_(plainInterval)
{
}

void TProgressPrinter::Show(const std::vector<TProgressLine>& lines)
{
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
    if (drawn_ > 0)
        text += "\x1b[" + std::to_string(drawn_) + "F";
    const int width = Width() - 1;
    for (const auto& line : lines)
        text += "\x1b[2K" + FormatProgressLine(line, width) + "\n";
    for (size_t i = lines.size(); i < drawn_; ++i)
        text += "\x1b[2K\n";
    std::fputs(text.c_str(), out_);
    std::fflush(out_);
    drawn_ = std::max(drawn_, lines.size());
}

int TProgressPrinter::Width() const
{
    winsize size{};
    if (::ioctl(::fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

bool IsTerminal(std::FILE* stream)
{
    return ::isatty(::fileno(stream)) != 0;
}

}  // namespace kalvo
