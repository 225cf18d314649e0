// The FTP client's text handling: control lines, 227 replies, PORT arguments.
#include "net/FtpCli.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

using namespace kalvo;

namespace {

// The whole string is appended in one call, then every complete line is taken out; text after the
// last line end stays buffered for the next call.
std::vector<std::string> Lines(TFtpLineBuffer& buffer, const std::string& received)
{
    buffer.Append(received.data(), int(received.size()));
    std::vector<std::string> lines;
    std::string line;
    while (buffer.TakeLine(line))
        lines.push_back(line);
    return lines;
}

TEST(FtpLineBuffer, SplitsLinesByTheConfiguredEnding)
{
    struct Case {
        bool acceptLF;
        std::string received;
        std::vector<std::string> lines;
    };
    // With acceptLF true, a bare LF ends a line and "\r\r\n" still gives one line "220 a". With
    // false, only CRLF ends a line, so an LF stays inside the line text and "220 a\n" alone yields
    // nothing yet.
    const Case cases[] = {
        {true, "220 a\r\n230 b\n", {"220 a", "230 b"}},
        {true, "220 a\r\r\n", {"220 a"}},
        {true, "220 incomplete", {}},
        {true, "\n\r\n", {"", ""}},
        {false, "220 a\n230 b\r\n", {"220 a\n230 b"}},
        {false, "220 a\r\n", {"220 a"}},
        {false, "220 a\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.received);
        TFtpLineBuffer buffer(c.acceptLF);
        EXPECT_EQ(Lines(buffer, c.received), c.lines);
    }
}

TEST(FtpLineBuffer, KeepsAPartialLineForTheNextReadAndReportsItsRoom)
{
    TFtpLineBuffer buffer;
    // A fresh default buffer has 4095 bytes of room.
    EXPECT_EQ(buffer.Room(), 4095);
    EXPECT_EQ(Lines(buffer, "220-first\r\n220 sec"), std::vector<std::string>{"220-first"});
    // The unfinished "220 sec" (7 bytes) stays buffered and uses room: 4095 - 7 = 4088.
    EXPECT_EQ(buffer.Room(), 4095 - 7);
    EXPECT_EQ(Lines(buffer, "ond\r\n"), std::vector<std::string>{"220 second"});
    EXPECT_EQ(buffer.Room(), 4095);
    // 4095 bytes with no line end fill the buffer exactly, leaving no room.
    Lines(buffer, std::string(4095, 'x'));
    EXPECT_EQ(buffer.Room(), 0);
}

TEST(FtpPasvReply, ReadsAddressAndPortOrRefuses)
{
    struct Case {
        const char* line;
        bool ok;
        const char* address;
        uint16_t port;
    };
    // The port is high * 256 + low: 195 * 256 + 80 = 50000 and 255 * 256 + 255 = 65535. Refused
    // cases are a missing or unclosed parenthesis, a value above 255, fewer or more than six
    // numbers, port 0, a trailing non-digit, an empty field, and an empty line.
    const Case cases[] = {
        {"227 Entering Passive Mode (192,168,1,20,195,80).", true, "192.168.1.20", 50000},
        {"227 Entering Passive Mode ( 10, 0, 0, 1, 0, 21 )", true, "10.0.0.1", 21},
        {"227 =(127,0,0,1,255,255)", true, "127.0.0.1", 65535},
        {"227 Entering Passive Mode 127,0,0,1,4,1", false, "", 0},
        {"227 Entering Passive Mode (127,0,0,1,4,1", false, "", 0},
        {"227 (127,0,0,1,256,1)", false, "", 0},
        {"227 (300,0,0,1,4,1)", false, "", 0},
        {"227 (127,0,0,1,4)", false, "", 0},
        {"227 (127,0,0,1,4,1,1)", false, "", 0},
        {"227 (127,0,0,1,0,0)", false, "", 0},
        {"227 (127,0,0,1,4,1x)", false, "", 0},
        {"227 (127,,0,1,4,1)", false, "", 0},
        {"227 ()", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Outputs start at non-empty values, but they are compared only when parsing succeeds.
        std::string address = "unchanged";
        uint16_t port = 7;
        EXPECT_EQ(ParsePasvReply(c.line, address, port), c.ok);
        if (c.ok) {
            EXPECT_EQ(address, c.address);
            EXPECT_EQ(port, c.port);
        }
    }
}

TEST(FtpPortArgument, WritesAddressBytesThenPortHighAndLow)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, "192.168.10.254", &a.sin_addr);
    a.sin_port = htons(50001);
    // 50001 = 195 * 256 + 81, so the port goes out as its high byte and then its low byte.
    EXPECT_EQ(PortArgument(a), "192,168,10,254,195,81");
    ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    a.sin_port = htons(21);
    EXPECT_EQ(PortArgument(a), "127,0,0,1,0,21");
}

}  // namespace
