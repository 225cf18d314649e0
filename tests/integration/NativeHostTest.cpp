// The native-messaging host as the browser runs it: framed messages through a
// pipe to the real kalvo-native-host, whose answers come back framed; this
// test plays the running program on the single-instance socket.
#include "integration/NativeMessaging.h"
#include "integration/SingleInstance.h"

#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

#include <QProcess>

#include <cstring>
#include <filesystem>

#include <gtest/gtest.h>

using namespace kalvo;
using namespace std::chrono_literals;

namespace {

// A length header announcing `length` bytes, with no bytes after it.
std::string LengthOnly(uint32_t length)
{
    std::string header(sizeof length, '\0');
    std::memcpy(header.data(), &length, sizeof length);
    return header;
}

// The answers of one run, unframed.
std::vector<std::string> Unframed(std::string bytes)
{
    std::vector<std::string> messages;
    TNativeFrameReader reader;
    reader.Add(bytes.data(), bytes.size());
    while (auto message = reader.Next())
        messages.push_back(*message);
    return messages;
}

struct HostCase {
    const char* name;
    std::string input;                    // what the browser writes, all at once
    std::vector<std::string> answers;     // what the host writes back
    std::vector<std::string> handedOver;  // what reaches the running program
    int exitCode;
};

const std::string kGood = R"({"url":"http://example.org/a.iso","referrer":"http://example.org/"})";
const std::string kSecond = R"({"url":"ftp://example.org/b.zip"})";
const std::string kOk = R"({"ok":true})";
// What kGood hands over: the address, a line feed, the page it was on.
const std::string kGoodText = "http://example.org/a.iso\nhttp://example.org/";

class NativeHostTest : public test::IsolatedTest, public ::testing::WithParamInterface<HostCase> {
protected:
    // Runs the host on `input` with the event loop running (the program's
    // answers come from it); returns its exit code and what it wrote.
    std::pair<int, std::string> RunHost(const std::string& input)
    {
        QProcess host;
        host.start(KALVO_NATIVE_HOST_PATH, QStringList());
        EXPECT_TRUE(host.waitForStarted(10000));
        host.write(QByteArray::fromStdString(input));
        host.closeWriteChannel();
        EXPECT_TRUE(test::WaitFor([&] { return host.state() == QProcess::NotRunning; }, 20s));
        return {host.exitCode(), host.readAllStandardOutput().toStdString()};
    }
};

TEST_P(NativeHostTest, AnswersEachFrameAndHandsItsAddressOver)
{
    const HostCase& c = GetParam();
    TInstanceManager program(InstanceSocketPath());
    ASSERT_EQ(TInstanceCheck::First, program.Check("").Result);
    std::vector<std::string> received;
    program.SetHandler([&](const std::string& text) {
        received.push_back(text);
        return true;
    });
    const auto [exitCode, output] = RunHost(c.input);
    EXPECT_EQ(c.exitCode, exitCode);
    EXPECT_EQ(c.answers, Unframed(output));
    EXPECT_EQ(c.handedOver, received);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, NativeHostTest,
    ::testing::Values(HostCase{"GoodAddress", NativeFrame(kGood), {kOk}, {kGoodText}, 0},
                      HostCase{"ReferrerWithALineBreakIsLeftOut",
                               NativeFrame(R"({"url":"http://example.org/a.iso","referrer":"http://e/\r\nX: y"})"),
                               {kOk},
                               {"http://example.org/a.iso"},
                               0},
                      HostCase{"TwoFramesInOneRead",
                               NativeFrame(kGood) + NativeFrame(kSecond),
                               {kOk, kOk},
                               {kGoodText, "ftp://example.org/b.zip"},
                               0},
                      HostCase{"MalformedJsonIsAnsweredAndTheNextFrameStillServed",
                               NativeFrame("{\"url\":") + NativeFrame(kSecond),
                               {R"({"error":"the message is no JSON object","ok":false})", kOk},
                               {"ftp://example.org/b.zip"},
                               0},
                      HostCase{"NoAddress",
                               NativeFrame(R"({"referrer":"http://example.org/"})"),
                               {R"j({"error":"the message has no address in \"url\"","ok":false})j"},
                               {},
                               0},
                      HostCase{"OversizedLengthEndsTheHost",
                               LengthOnly(kMaxNativeMessageBytes + 1) + std::string(100, 'x') + NativeFrame(kGood),
                               {R"({"error":"a message of 65537 bytes is above the limit of 65536","ok":false})"},
                               {},
                               1},
                      HostCase{"FrameCutShortByTheEndOfInput",
                               NativeFrame(kGood) + LengthOnly(100) + "{\"url\"",
                               {kOk, R"({"error":"the last message was cut short","ok":false})"},
                               {kGoodText},
                               1}),
    [](const auto& info) { return std::string(info.param.name); });

// With no program running the host starts one with the address and its page
// as one argument (a stand-in program here that notes its arguments) and says so.
TEST_F(NativeHostTest, StartsTheProgramWithTheAddressWhenNoneRuns)
{
    const std::string log = PathOf("started.txt");
    const std::string program = WriteFile("kalvo", "#!/bin/sh\nprintf '%s\\n' $# \"$@\" > " + log + "\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    SetEnv("KALVO_PROGRAM", program);
    const auto [exitCode, output] = RunHost(NativeFrame(kGood));
    EXPECT_EQ(0, exitCode);
    EXPECT_EQ(std::vector<std::string>{kOk}, Unframed(output));
    EXPECT_TRUE(test::WaitFor([&] { return test::ReadFileOrEmpty(log) == "1\n" + kGoodText + "\n"; }, 10s))
        << test::ReadFileOrEmpty(log);
}

}  // namespace
