/*
 * Checks FormatProgressLine field by field and TProgressPrinter, which writes a block of lines to
 * a FILE*. Capture gives the printer a temporary file and reads back all it wrote. In terminal
 * mode, a second Show moves the cursor up over the previous block and clears each line before
 * rewriting it. In plain mode, Show is held back by a time interval, ShowNow always writes, and no
 * escape or carriage-return bytes are written.
 */
#include "app/ProgressPrinter.h"
#include "core/Constants.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace kalvo;

namespace {

// Fills every optional field, so the full line with rate, time left and connection count appears.
TProgressLine Running(std::string name, int64_t done, int64_t total)
{
    TProgressLine line;
    line.Name = std::move(name);
    line.Status = "Downloading";
    line.Done = done;
    line.Total = total;
    line.RateText = "2048.0";
    line.TimeLeft = "00:01:05";
    line.Connections = 4;
    line.Running = true;
    return line;
}

// Collects what a printer writes.
class Capture {
public:
    // The temporary file is removed by the system when it is closed in the destructor.
    Capture() : file_(std::tmpfile()) {}
    ~Capture() { std::fclose(file_); }
    std::FILE* File() { return file_; }
    // The size to read comes from the write position after the flush. After rewinding, the string
    // is resized to the bytes actually read.
    std::string Text()
    {
        std::fflush(file_);
        std::string text(size_t(std::ftell(file_)), '\0');
        std::rewind(file_);
        text.resize(std::fread(text.data(), 1, text.size(), file_));
        return text;
    }

private:
    std::FILE* file_;
};

}  // namespace

// Here 512 of 2048 gives 25%, and 2048 bytes reads as "2 kB". An unknown total (-1) drops the
// percentage and the "of" part. A single connection takes the singular word. "N/A" rate and time,
// like an empty default, are left out. Width 7 cuts the line to its first seven characters.
TEST(ProgressLineTest, ShowsPercentageBytesRateTimeLeftAndConnections)
{
    InitTranslatedConstants();
    EXPECT_EQ(FormatProgressLine(Running("a.iso", 512, 2048), 0),
              "a.iso  25%  512 B of 2 kB  2048.0 kB/s  00:01:05 left  4 connections  Downloading");
    TProgressLine one = Running("b.bin", 100, -1);
    one.Connections = 1;
    EXPECT_EQ(FormatProgressLine(one, 0), "b.bin  100 B  2048.0 kB/s  00:01:05 left  1 connection  Downloading");
    TProgressLine starting = Running("d.bin", 0, 0);
    starting.RateText = starting.TimeLeft = "N/A";
    EXPECT_EQ(FormatProgressLine(starting, 0), "d.bin  0 B  4 connections  Downloading");
    TProgressLine queued;
    queued.Name = "c.bin";
    queued.Status = "Queued";
    EXPECT_EQ(FormatProgressLine(queued, 0), "c.bin  0 B  Queued");
    EXPECT_EQ(FormatProgressLine(queued, 7), "c.bin  ");
}

// The second argument selects terminal output, which redraws in place.
TEST(ProgressPrinterTest, TerminalRedrawsTheBlockInPlace)
{
    Capture out;
    TProgressPrinter printer(out.File(), true);
    printer.Show({Running("a", 1, 4), Running("b", 1, 4)});
    printer.Show({Running("a", 2, 4), Running("b", 3, 4)});
    const std::string text = out.Text();
    // The second drawing goes back two lines and clears each line it rewrites.
    const size_t back = text.find("\x1b[2F");
    ASSERT_NE(back, std::string::npos) << text;
    // There is exactly one move-up: the first drawing has nothing above it to rewrite.
    EXPECT_EQ(text.find("\x1b[2F", back + 1), std::string::npos);
    EXPECT_NE(text.find("\x1b[2Ka  50%", back), std::string::npos) << text;
    EXPECT_NE(text.find("\x1b[2Kb  75%", back), std::string::npos) << text;
}

TEST(ProgressPrinterTest, PlainOutputIsThrottledAndHasNoControlCharacters)
{
    Capture out;
    // The interval is far longer than the test runs, so after the first write, only ShowNow gets
    // through.
    TProgressPrinter printer(out.File(), false, 60000);
    printer.Show({Running("a", 1, 4)});
    printer.Show({Running("a", 2, 4)});
    printer.ShowNow({Running("a", 4, 4)});
    const std::string text = out.Text();
    EXPECT_NE(text.find("a  25%"), std::string::npos) << text;
    EXPECT_EQ(text.find("a  50%"), std::string::npos) << text;
    EXPECT_NE(text.find("a  100%"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}
