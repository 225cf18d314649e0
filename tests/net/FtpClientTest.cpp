// TFtpClient against the scriptable FTP server: the conversation, the reply
// rules, the transfer into the local file, and hostile or broken servers.
#include "FtpDriver.h"

#include "core/AtomicFile.h"
#include "support/FtpTestServer.h"
#include "support/TestEnvironment.h"

#include <algorithm>

using namespace kalvo;
using test::FtpDriver;
using test::FtpTestServer;

namespace {

// Bytes that differ at every offset, so a shifted or repeated range shows.
std::string Pattern(size_t size)
{
    // Each byte is the low 8 bits of successive xorshift32 steps (shifts 13, 17, 5) from a fixed
    // seed. The output is the same on every call, and a shorter Pattern is a prefix of a longer
    // one.
    std::string s(size, '\0');
    uint32_t x = 2463534242u;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x & 0xff);
    }
    return s;
}

// Each test gets a fresh scripted server and a driver bound to its port. The constructor fills in
// the remote directory, the remote file and a part file inside the test's temporary directory.
class FtpClientTest : public test::TempDirTest {
protected:
    FtpClientTest()
    {
        ftp->HostDirName = "/pub";
        ftp->HostFileName = "file.bin";
        ftp->LocalFileName = PathOf("local.part");
        // With ftpNoAutoResumeAt set, REST uses the ResumeAt value as given rather than the local
        // file's size; WithoutNoAutoResumeAtRestTakesTheLocalFileSize shows the other behaviour.
        ftp->Options |= ftpNoAutoResumeAt;
    }

    // Logs in, then TYPE; both must succeed.
    void Login()
    {
        // A failed ASSERT here returns only from Login, not from the calling test, so callers fail
        // on their own later checks.
        ASSERT_EQ(ftp.Connect(), 0) << ftp->LastResponse();
        ASSERT_EQ(ftp.Type(), 0) << ftp->LastResponse();
    }

    bool TraceHas(const std::string& text) const
    {
        for (const std::string& line : ftp.Reported().trace)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Declared before ftp, because members are built in declaration order and ftp's initializer
    // needs server.Port().
    FtpTestServer server;
    FtpDriver ftp{"127.0.0.1", std::to_string(server.Port())};
};

// ---------------------------------------------------------------- conversation

TEST_F(FtpClientTest, FreshConnectionResumesPartAtOffsetInPassiveMode)
{
    const std::string remote = Pattern(100000);
    server.SetFile("file.bin", remote);
    const int64_t start = 30000, existing = 5000;
    const std::string prefix = Pattern(existing);  // what the part file already holds
    WriteFile("local.part", prefix);
    ftp->Passive = true;
    // The remote offset is 30000 + 5000 = 35000, while the local file keeps its first 5000 bytes,
    // so the received bytes are appended after them.
    ftp->ResumeAt = start + existing;
    ftp->LocalResumeAt = existing;

    ASSERT_EQ(ftp.Connect(), 0);
    EXPECT_EQ(ftp->StatusCode(), 230);
    EXPECT_EQ(ftp->State(), ftpReady);
    EXPECT_EQ(ftp.Reported().sessionConnected, 1);
    ASSERT_EQ(ftp.Type(), 0);
    ASSERT_EQ(ftp.Cwd(), 0);
    EXPECT_EQ(ftp->StatusCode(), 250);
    ASSERT_EQ(ftp.Size(), 0);
    EXPECT_EQ(ftp->SizeResult(), 100000);
    ASSERT_EQ(ftp.Rest(), 0);
    EXPECT_EQ(ftp->StatusCode(), 350);
    ASSERT_EQ(ftp.Get(), 0) << ftp->LastResponse();
    EXPECT_EQ(ftp->StatusCode(), 226);
    // A completed Get sets ResumeAt back to 0, so the next transfer does not resume by accident.
    EXPECT_EQ(ftp->ResumeAt, 0);
    EXPECT_EQ(ftp->State(), ftpReady);
    EXPECT_TRUE(ftp->Connected());

    const std::vector<std::string> expected = {"USER anonymous", "PASS kalvo@example.com", "TYPE I",
                                               "CWD /pub",       "SIZE file.bin",          "REST 35000",
                                               "PASV",           "RETR file.bin"};
    EXPECT_EQ(server.Commands(), expected);
    EXPECT_EQ(ReadWholeFile(PathOf("local.part")), prefix + remote.substr(35000));
    // 100000 − 35000 = 65000 bytes come over the data connection.
    EXPECT_TRUE(TraceHas("! 65000 bytes received/sent in"));
}

TEST_F(FtpClientTest, ActiveModeSendsPortWithLoopbackAddressAndReceivesWholeFile)
{
    const std::string remote = Pattern(300000);
    server.SetFile("file.bin", remote);
    WriteFile("local.part", "stale content that must go");
    Login();
    ASSERT_EQ(ftp.Get(), 0) << ftp->LastResponse();

    const std::vector<std::string> verbs = server.Verbs();
    ASSERT_EQ(verbs, (std::vector<std::string>{"USER", "PASS", "TYPE", "PORT", "RETR"}));
    // rfind with position 0 acts as a starts-with test. The PORT argument must begin with the
    // loopback address written as four comma-separated bytes.
    EXPECT_EQ(server.Commands()[3].rfind("PORT 127,0,0,1,", 0), 0u) << server.Commands()[3];
    EXPECT_EQ(server.DataConnections(), 1);
    // The part file ends up exactly equal to the remote file, so none of the stale bytes written
    // before Get remain.
    EXPECT_EQ(ReadWholeFile(PathOf("local.part")), remote);
}

// Some servers connect the data channel as soon as they have the PORT, before
// RETR: that connection is the transfer's, with nothing lost, also when REST
// comes between.
TEST_F(FtpClientTest, ActiveDataConnectionOpenedBeforeRetrIsTakenUp)
{
    const std::string remote = Pattern(300000);
    server.SetFile("file.bin", remote);
    FtpTestServer::Retr retr;
    // The server opens the active data connection as soon as PORT arrives, before RETR is
    // received.
    retr.connectOnPort = true;
    server.SetRetr(retr);
    Login();
    ASSERT_EQ(ftp.Get(), 0) << ftp->LastResponse();
    EXPECT_EQ(ReadWholeFile(PathOf("local.part")), remote);

    ftp->LocalFileName = PathOf("second.part");
    ftp->ResumeAt = 100000;
    ftp->LocalResumeAt = 0;
    ASSERT_EQ(ftp.RestGet(), 0) << ftp->LastResponse();
    EXPECT_EQ(ReadWholeFile(PathOf("second.part")), remote.substr(100000));
    // One data connection for each of the two transfers, so the early connection is used rather
    // than waited past.
    EXPECT_EQ(server.DataConnections(), 2);
}

TEST_F(FtpClientTest, ReadyConnectionTransfersAgainWithRestGetAlone)
{
    const std::string remote = Pattern(20000);
    server.SetFile("file.bin", remote);
    ftp->Passive = true;
    Login();
    ASSERT_EQ(ftp.Get(), 0);

    // A second range on the same connection: the part file is new.
    ftp->LocalFileName = PathOf("second.part");
    ftp->ResumeAt = 12000;
    ftp->LocalResumeAt = 0;
    ASSERT_EQ(ftp.RestGet(), 0) << ftp->LastResponse();
    EXPECT_EQ(ReadWholeFile(PathOf("second.part")), remote.substr(12000));
    const std::vector<std::string> commands = server.Commands();
    ASSERT_GE(commands.size(), 3u);
    // Unlike the step-by-step sequence in the first test, RestGet sends PASV before REST.
    EXPECT_EQ(std::vector<std::string>(commands.end() - 3, commands.end()),
              (std::vector<std::string>{"PASV", "REST 12000", "RETR file.bin"}));
    // Both transfers share one control session; no reconnect happens between them.
    EXPECT_EQ(server.Sessions(), 1);
}

TEST_F(FtpClientTest, StatesFollowTheConversation)
{
    server.SetFile("file.bin", Pattern(1000));
    std::vector<TFtpState> states;
    // Records every state the client passes through, in order, so the test can compare whole
    // sequences.
    ftp->OnStateChange = [&](TFtpClient* c) { states.push_back(c->State()); };
    ftp->Passive = true;

    ASSERT_EQ(ftp.Connect(), 0);
    EXPECT_EQ(states, (std::vector<TFtpState>{ftpDnsLookup, ftpWaitingBanner, ftpConnected, ftpInternalReady,
                                              ftpWaitingResponse, ftpInternalReady, ftpWaitingResponse, ftpReady}));
    states.clear();
    ASSERT_EQ(ftp.Type(), 0);
    EXPECT_EQ(states, (std::vector<TFtpState>{ftpWaitingResponse, ftpReady}));
    states.clear();
    ASSERT_EQ(ftp.Get(), 0);
    // In passive mode Get waits for the PASV reply (ftpPasvReady) before sending RETR and waiting
    // again.
    EXPECT_EQ(states, (std::vector<TFtpState>{ftpWaitingResponse, ftpPasvReady, ftpWaitingResponse, ftpReady}));
}

TEST_F(FtpClientTest, MultiLineRepliesSplitAcrossReadsCompleteOnceOnTheirLastLine)
{
    // The indented "   250 inside text" line does not start with the code, so it must not end the
    // CWD reply. Only the line "250 done" does.
    server.SetGreeting(FtpTestServer::Lines({"220-Welcome", "220-second line", "220 ready"}));
    server.SetReply("CWD", FtpTestServer::Lines({"250-Directory changed", "   250 inside text", "250 done"}));
    // The server writes three bytes at a time, so reply lines arrive split across many reads.
    server.SetPieceSize(3);
    // Assigning 0 clears every other option bit; the resume flag is then set again so that only
    // the line-ending behaviour changes.
    ftp->Options = 0;  // lines end at CR LF only
    ftp->Options |= ftpNoAutoResumeAt;

    ASSERT_EQ(ftp.Connect(), 0);
    EXPECT_EQ(ftp.Reported().sessionConnected, 1);
    ASSERT_EQ(ftp.Cwd(), 0);
    // LastResponse holds only the final line of a multi-line reply; earlier lines reach the trace.
    EXPECT_EQ(ftp->LastResponse(), "250 done");
    EXPECT_EQ(server.Verbs(), (std::vector<std::string>{"USER", "PASS", "CWD"}));
    EXPECT_TRUE(TraceHas("< 220-second line"));
}

TEST_F(FtpClientTest, UserAnswered230SkipsPass)
{
    // The server logs the user in on USER alone, and Connect must then not send PASS.
    server.SetReply("USER", "230 Anonymous access granted");
    ASSERT_EQ(ftp.Connect(), 0);
    EXPECT_EQ(ftp->StatusCode(), 230);
    EXPECT_EQ(server.Verbs(), std::vector<std::string>{"USER"});
}

// ---------------------------------------------------------------- reply rules

TEST(FtpClientReplies, EachOperationAcceptsItsOwnCodes)
{
    struct Case {
        const char* verb;
        const char* reply;
        int expectedError;
    };
    // Each row scripts one verb's reply and gives the error code the step must return, where 0
    // means success.
    const Case cases[] = {
        {"USER", "530 Login incorrect.", 530},
        {"PASS", "530 Login incorrect.", 530},
        {"TYPE", "200 Type set to I", 0},
        {"TYPE", "504 Type not supported", 504},
        {"CWD", "200 CWD ok", 0},
        {"CWD", "250 Changed", 0},
        {"CWD", "257 \"/pub\" is current", 0},
        {"CWD", "550 No such directory", 550},
        {"SIZE", "213 42", 0},
        {"SIZE", "550 Could not get file size.", 550},
        {"REST", "350 Restarting", 0},
        {"REST", "421 Service closing", 0},
        {"REST", "502 REST not implemented", 502},
        // A refusal is never reported as success, whatever number the server sends.
        {"CWD", "000 nonsense", 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.verb) + " answered " + c.reply);
        // A fresh server and driver for each row keep a scripted reply from leaking into the next
        // case.
        FtpTestServer server;
        server.SetReply(c.verb, c.reply);
        FtpDriver ftp("127.0.0.1", std::to_string(server.Port()));
        ftp->HostDirName = "/pub";
        ftp->HostFileName = "file.bin";
        ftp->Options |= ftpNoAutoResumeAt;
        // A nonzero ResumeAt gives REST an offset to send.
        ftp->ResumeAt = 100;
        const std::string verb = c.verb;
        int error;
        if (verb == "USER" || verb == "PASS") {
            error = ftp.Connect();
            // Checks that a refused USER ends Connect before PASS is sent.
            EXPECT_FALSE(verb == "USER" && server.Verbs().size() > 1) << "PASS sent after a refused USER";
        } else {
            ASSERT_EQ(ftp.Connect(), 0);
            // Picks the step that sends the verb under test; any verb not listed falls through to
            // Rest.
            error = verb == "TYPE" ? ftp.Type() : verb == "CWD" ? ftp.Cwd() : verb == "SIZE" ? ftp.Size() : ftp.Rest();
        }
        EXPECT_EQ(error, c.expectedError);
        EXPECT_EQ(ftp->LastResponse(), c.reply);
        if (c.expectedError != 0) {
            EXPECT_EQ(ftp->ErrorMessage(), c.reply);
            // StatusCode is the number the server sent, so the "000" reply gives 0 even though the
            // step returns 500.
            EXPECT_EQ(ftp->StatusCode(), c.expectedError == 500 ? 0 : c.expectedError);
        }
        EXPECT_EQ(ftp->State(), ftpReady);
    }
}

TEST(FtpClientReplies, SizeReadsSixtyFourBitSizesAndStartsFromZero)
{
    struct Case {
        const char* reply;
        int64_t size;
    };
    // The sizes exceed 32 bits, up to one below the largest int64_t. An unparsable or overflowing
    // number gives 0.
    const Case cases[] = {
        {"213 3221225472", 3221225472LL},
        {"213 2147483648", 2147483648LL},
        {"213 9223372036854775806", 9223372036854775806LL},
        {"213 99999999999999999999999", 0},  // does not fit: no size rather than a wrong one
        {"213 unknown", 0},
        {"213", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        FtpTestServer server;
        server.SetFile("file.bin", "12345");
        FtpDriver ftp("127.0.0.1", std::to_string(server.Port()));
        ftp->HostFileName = "file.bin";
        ASSERT_EQ(ftp.Connect(), 0);
        ASSERT_EQ(ftp.Size(), 0);
        // The first SIZE reports the real 5-byte file, so a later 0 shows the result was reset
        // rather than left over.
        ASSERT_EQ(ftp->SizeResult(), 5);
        server.SetReply("SIZE", c.reply);
        ASSERT_EQ(ftp.Size(), 0);
        EXPECT_EQ(ftp->SizeResult(), c.size);
    }
}

TEST_F(FtpClientTest, GreetingOtherThan220EndsConnectWithItsCode)
{
    server.SetGreeting("421 Too many users");
    EXPECT_EQ(ftp.Connect(), 421);
    EXPECT_EQ(ftp->StatusCode(), 421);
    EXPECT_EQ(ftp->LastResponse(), "421 Too many users");
    EXPECT_FALSE(ftp->Connected());
    // The connected notice is not raised when the greeting is refused.
    EXPECT_EQ(ftp.Reported().sessionConnected, 0);
    EXPECT_TRUE(server.Commands().empty());
}

TEST_F(FtpClientTest, WithoutNoAutoResumeAtRestTakesTheLocalFileSize)
{
    // With the flag cleared, REST takes the local file's size (123), ignores ResumeAt 999, and
    // sets LocalResumeAt to the same value.
    ftp->Options &= ~unsigned(ftpNoAutoResumeAt);
    ftp->ResumeAt = 999;
    ASSERT_EQ(ftp.Connect(), 0);

    WriteFile("local.part", std::string(123, 'a'));
    ASSERT_EQ(ftp.Rest(), 0);
    EXPECT_EQ(server.Commands().back(), "REST 123");
    EXPECT_EQ(ftp->LocalResumeAt, 123);

    // No local file: nothing is sent and the step succeeds.
    ftp->LocalFileName = PathOf("absent.part");
    const size_t sent = server.Commands().size();
    ASSERT_EQ(ftp.Rest(), 0);
    EXPECT_EQ(server.Commands().size(), sent);
    // With no local file, both offsets become −1 and no REST is sent.
    EXPECT_EQ(ftp->ResumeAt, -1);
    EXPECT_EQ(ftp->LocalResumeAt, -1);
}

// ---------------------------------------------------------------- local file

TEST_F(FtpClientTest, LocalResumeAtDecidesWhereReceivedDataGoes)
{
    const std::string remote = Pattern(50000);
    server.SetFile("file.bin", remote);
    ftp->Passive = true;
    Login();

    // 0: an existing file is emptied first.
    WriteFile("local.part", std::string(80000, 'x'));
    // LocalResumeAt 0 truncates the 80000-byte file, which ends with only the 10000 bytes received
    // from offset 40000.
    ftp->LocalResumeAt = 0;
    ftp->ResumeAt = 40000;
    ASSERT_EQ(ftp.RestGet(), 0);
    EXPECT_EQ(ReadWholeFile(PathOf("local.part")), remote.substr(40000));

    // k > 0: written from byte k on, whatever ResumeAt says.
    WriteFile("local.part", "0123456789");
    // Writing starts at byte 4: "0123" is kept, "456789" is overwritten, and the last 10 remote
    // bytes follow, for 14 bytes in all.
    ftp->LocalResumeAt = 4;
    ftp->ResumeAt = 49990;
    ASSERT_EQ(ftp.RestGet(), 0);
    EXPECT_EQ(ReadWholeFile(PathOf("local.part")), "0123" + remote.substr(49990));
}

TEST_F(FtpClientTest, LocalFileThatCannotBeOpenedEndsGetWith550BeforeRetr)
{
    struct Case {
        const char* what;
        std::string path;
        int64_t localResumeAt;
    };
    const Case cases[] = {
        {"folder missing", PathOf("missing/local.part"), 0},
        {"resume into a missing file", PathOf("absent.part"), 10},
        // A position past the end would leave a hole counted as received data.
        {"resume past the end", WriteFile("short.part", "abc"), 4},
    };
    server.SetFile("file.bin", Pattern(1000));
    Login();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ftp->LocalFileName = c.path;
        ftp->LocalResumeAt = c.localResumeAt;
        // Each failure to open the local file returns 550 before RETR, with a message naming the
        // path but carrying no code.
        EXPECT_EQ(ftp.Get(), 550);
        EXPECT_EQ(ftp->StatusCode(), 550);
        EXPECT_EQ(ftp->LastResponse(), "Unable to open local file " + c.path);
    }
    // The failed resume past the end leaves the 3-byte file untouched.
    EXPECT_EQ(ReadWholeFile(PathOf("short.part")), "abc");
    for (const std::string& verb : server.Verbs())
        EXPECT_NE(verb, "RETR");
}

// ---------------------------------------------------------------- transfer endings

TEST_F(FtpClientTest, AbortFromProgressClosesDataAndEndsWithTheServersFinalReply)
{
    struct Case {
        const char* finalReply;
        int expectedError;
    };
    const Case cases[] = {{"226 Transfer complete", 0}, {"426 Connection closed; transfer aborted", 426}};
    // 8 MiB is far more than the limit, so the abort fires long before the file ends.
    const std::string remote = Pattern(8 << 20);
    server.SetFile("file.bin", remote);
    ftp->Passive = true;
    Login();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.finalReply);
        FtpTestServer::Retr retr;
        retr.finalReply = c.finalReply;
        server.SetRetr(retr);
        const int64_t limit = 10000;
        int64_t lastCount = -1;
        int callsAfterAbort = 0;
        bool aborted = false;
        // Counts must never decrease. Abort is requested once more than 10000 bytes have arrived,
        // and any later call is counted as a failure.
        ftp->OnProgress = [&](TFtpClient*, int64_t count, bool& abort) {
            EXPECT_GE(count, lastCount);
            lastCount = count;
            if (aborted)
                ++callsAfterAbort;
            if (count > limit)
                abort = aborted = true;
        };
        // After the abort, Get returns the server's final reply: 226 gives success and 426 gives
        // 426.
        EXPECT_EQ(ftp.Get(), c.expectedError);
        EXPECT_TRUE(aborted);
        EXPECT_EQ(callsAfterAbort, 0);
        // Every read is written whole: at most one read beyond the limit.
        const int64_t size = int64_t(ReadWholeFile(PathOf("local.part")).size());
        EXPECT_EQ(size, lastCount);
        // The 4096-byte margin allows exactly one read past the limit before the abort takes
        // effect.
        EXPECT_LE(size, limit + 4096);
        EXPECT_EQ(ReadWholeFile(PathOf("local.part")), remote.substr(0, size_t(size)));
        EXPECT_TRUE(TraceHas("! Abort requested"));
    }
}

TEST_F(FtpClientTest, TransferEndingsFollowTheFinalReplyAndTheDataConnection)
{
    struct Case {
        const char* what;
        FtpTestServer::Retr retr;
        int expectedError;
        size_t expectedBytes;
    };
    const size_t total = 200000;
    // Builds a Retr script from the defaults and applies one case's changes to it.
    auto retr = [](auto change) {
        FtpTestServer::Retr r;
        change(r);
        return r;
    };
    const Case cases[] = {
        {"whole file", retr([](auto&) {}), 0, total},
        {"final reply before the data ends", retr([](auto& r) { r.finalBeforeDataClose = true; }), 0, total},
        {"125 then 250", retr([](auto& r) {
             r.startReply = "125 Data connection already open";
             r.finalReply = "250 Done";
         }),
         0, total},
        {"data closed early, 426", retr([](auto& r) {
             r.closeDataAfter = 1000;
             r.finalReply = "426 Failure writing network stream.";
         }),
         426, std::string::npos},
        // A refused ending may overtake the data: any prefix of the file is right.
        {"transfer ends with 451", retr([](auto& r) { r.finalReply = "451 Local error"; }), 451, std::string::npos},
        {"RETR refused", retr([](auto& r) { r.startReply = "550 Permission denied"; }), 550, 0},
    };
    const std::string remote = Pattern(total);
    server.SetFile("file.bin", remote);
    // Every case runs in both modes on one client; Login runs again only when an earlier case left
    // the control connection closed.
    for (bool passive : {true, false}) {
        ftp->Passive = passive;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (passive ? " (passive)" : " (active)"));
            server.SetRetr(c.retr);
            if (!ftp->Connected())
                Login();
            EXPECT_EQ(ftp.Get(), c.expectedError) << ftp->LastResponse();
            EXPECT_EQ(ftp->State(), ftpReady);
            const std::string got = ReadWholeFile(PathOf("local.part"));
            if (c.expectedBytes != std::string::npos) {
                EXPECT_EQ(got.size(), c.expectedBytes);
            }
            EXPECT_EQ(got, remote.substr(0, got.size()));
            if (c.expectedError != 0) {
                EXPECT_EQ(ftp->StatusCode(), c.expectedError);
            }
        }
    }
}

TEST_F(FtpClientTest, LocalWriteFailureIsAFailedTransferWhateverTheServerSays)
{
    server.SetFile("file.bin", Pattern(300000));
    ftp->Passive = true;
    // Writes to /dev/full fail with "no space left", so every write of received data fails.
    ftp->LocalFileName = "/dev/full";  // every write fails: a full disk
    Login();
    EXPECT_EQ(ftp.Get(), 550);
    EXPECT_EQ(ftp->StatusCode(), 550);
    // rfind with position 0 checks only the start of the message, which is followed by further
    // text.
    EXPECT_EQ(ftp->LastResponse().rfind("550 Error writing local file /dev/full", 0), 0u) << ftp->LastResponse();
    EXPECT_TRUE(TraceHas("! Error writing local file"));
    EXPECT_EQ(ftp->State(), ftpReady);
}

TEST_F(FtpClientTest, ServerHangingUpAfterTheFinalReplyStillDeliversTheWholeFile)
{
    const std::string remote = Pattern(3 << 20);
    server.SetFile("file.bin", remote);
    FtpTestServer::Retr retr;
    retr.finalBeforeDataClose = true;
    server.SetRetr(retr);
    // With the final reply sent before the data closes and the control connection dropped after
    // RETR, the client must keep reading data after the final reply.
    server.CloseAfter("RETR");
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        ftp->Passive = passive;
        Login();
        EXPECT_EQ(ftp.Get(), 0) << ftp->LastResponse();
        EXPECT_TRUE(ReadWholeFile(PathOf("local.part")) == remote);
        // The disconnect is noticed after Get has returned, hence the wait.
        EXPECT_TRUE(test::WaitFor([&] { return !ftp->Connected(); }));
    }
}

// ---------------------------------------------------------------- hostile and broken servers

TEST_F(FtpClientTest, PasvAddressOfAThirdMachineIsReplacedByTheServersAddress)
{
    const std::string remote = Pattern(5000);
    server.SetFile("file.bin", remote);
    // The PASV reply names another machine. DataConnections 1 shows the client connected to the
    // server's own address instead, and the trace names the replaced address.
    server.SetPasvAddress("192,0,2,1");
    ftp->Passive = true;
    Login();
    ASSERT_EQ(ftp.Get(), 0) << ftp->LastResponse();
    EXPECT_EQ(server.DataConnections(), 1);
    EXPECT_EQ(ReadWholeFile(PathOf("local.part")), remote);
    EXPECT_TRUE(TraceHas("192.0.2.1"));
}

TEST_F(FtpClientTest, UnreadablePasvRepliesEndGetWith550WithoutRetr)
{
    // Each reply is malformed in one way, and the last one is a success code that names no
    // address.
    const char* replies[] = {
        "227 Entering Passive Mode 127,0,0,1,4,1",      // no parentheses
        "227 Entering Passive Mode (127,0,0,1,256,1)",  // port byte out of range
        "227 Entering Passive Mode (127,0,0,999,4,1)",  // address byte out of range
        "227 Entering Passive Mode (127,0,0,1,4)",      // five numbers
        "227 Entering Passive Mode (127,0,0,1,4,1,7)",  // seven numbers
        "227 Entering Passive Mode (127,0,0,1,0,0)",    // port 0
        "227 Entering Passive Mode (127,0,0,1,-4,1)",
        "227 Entering Passive Mode (127,0,0,1,4,99999999999999999999)",
        "200 PASV ok",  // accepted, but names no address
    };
    server.SetFile("file.bin", Pattern(100));
    ftp->Passive = true;
    Login();
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        server.SetReply("PASV", reply);
        EXPECT_EQ(ftp.Get(), 550);
        EXPECT_EQ(ftp->StatusCode(), 550);
        EXPECT_EQ(ftp->State(), ftpReady);
        // A rejected PASV reply ends Get with 550 but keeps the control connection and the Ready
        // state for the next attempt.
        EXPECT_TRUE(ftp->Connected());
    }
    for (const std::string& verb : server.Verbs())
        EXPECT_NE(verb, "RETR");
}

TEST_F(FtpClientTest, RefusedDataConnectionEndsGetWith550)
{
    // Port 1 on loopback: nothing listens there.
    server.SetReply("PASV", "227 Entering Passive Mode (127,0,0,1,0,1)");
    server.SetFile("file.bin", Pattern(100));
    ftp->Passive = true;
    Login();
    EXPECT_EQ(ftp.Get(), 550);
    EXPECT_EQ(ftp->StatusCode(), 550);
    EXPECT_EQ(ftp->LastResponse(), "Unable to establish data connection, error #10061");
}

TEST_F(FtpClientTest, OverLongReplyLineEndsTheRequestWith500)
{
    struct Case {
        const char* what;
        bool inGreeting;
        std::string reply;
    };
    // The SIZE reply is 4 + 4092 = 4096 characters, so a line of that length already exceeds the
    // limit. The last case sends 9000 dashes with no line ending at all.
    const Case cases[] = {
        {"greeting", true, "220 " + std::string(5000, 'x')},
        {"reply to SIZE", false, "213 " + std::string(4092, '9')},
        {"endless continuation", false, std::string(9000, '-')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FtpTestServer server;
        FtpDriver ftp("127.0.0.1", std::to_string(server.Port()));
        ftp->HostFileName = "file.bin";
        if (c.inGreeting) {
            server.SetGreeting(c.reply);
            EXPECT_EQ(ftp.Connect(), 500);
        } else {
            server.SetReply("SIZE", c.reply);
            ASSERT_EQ(ftp.Connect(), 0);
            EXPECT_EQ(ftp.Size(), 500);
            // A failed SIZE leaves SizeResult at 0.
            EXPECT_EQ(ftp->SizeResult(), 0);
        }
        EXPECT_EQ(ftp->StatusCode(), 500);
        EXPECT_FALSE(ftp->Connected());
        EXPECT_EQ(ftp->State(), ftpReady);
    }
}

TEST_F(FtpClientTest, ServerClosingTheControlConnectionWithoutReplyIsAFailure)
{
    // An empty reply and a closed connection after CWD mean the client gets no answer at all.
    server.SetReply("CWD", "");
    server.CloseAfter("CWD");
    ASSERT_EQ(ftp.Connect(), 0);
    EXPECT_EQ(ftp.Cwd(), 500);
    EXPECT_EQ(ftp->StatusCode(), 500);
    EXPECT_FALSE(ftp->Connected());
    EXPECT_EQ(ftp.Reported().sessionClosed, 1);
    // The caller can start over on the same client.
    EXPECT_EQ(ftp.Connect(), 0);
    EXPECT_EQ(server.Sessions(), 2);
}

TEST_F(FtpClientTest, SilentServerKeepsTheRequestOpenUntilTheCallerEndsIt)
{
    struct Case {
        const char* what;
        bool destroy;  // otherwise Abort
        std::function<void(FtpTestServer&)> script;
        std::function<void(TFtpClient&)> start;
    };
    const Case cases[] = {
        {"no greeting, destroyed", true, [](FtpTestServer& s) { s.SetGreeting(""); },
         [](TFtpClient& c) { c.ConnectAsync(); }},
        {"no greeting, aborted", false, [](FtpTestServer& s) { s.SetGreeting(""); },
         [](TFtpClient& c) { c.ConnectAsync(); }},
        {"no data connection, passive, destroyed", true, [](FtpTestServer& s) { s.SetRetr({.connectData = false}); },
         [](TFtpClient& c) {
             c.Passive = true;
             c.GetAsync();
         }},
        {"no data connection, active, destroyed", true, [](FtpTestServer& s) { s.SetRetr({.connectData = false}); },
         [](TFtpClient& c) { c.GetAsync(); }},
        {"no data connection, active, aborted", false, [](FtpTestServer& s) { s.SetRetr({.connectData = false}); },
         [](TFtpClient& c) { c.GetAsync(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FtpTestServer server;
        server.SetFile("file.bin", Pattern(1000));
        c.script(server);
        FtpDriver ftp("127.0.0.1", std::to_string(server.Port()));
        ftp->HostFileName = "file.bin";
        ftp->LocalFileName = PathOf("silent.part");
        // The greeting cases start with ConnectAsync themselves; the others log in first and then
        // begin GetAsync.
        const bool needsLogin = std::string(c.what).find("greeting") == std::string::npos;
        if (needsLogin) {
            ASSERT_EQ(ftp.Connect(), 0);
        }
        const size_t before = ftp.Reported().completions.size();
        c.start(ftp.Client());
        // While the silent server holds the request open for 300 ms of event processing, no
        // completion may arrive.
        test::RunEventsFor(std::chrono::milliseconds(300));
        EXPECT_EQ(ftp.Reported().completions.size(), before) << "a silent server ended the request";
        if (c.destroy) {
            // Destroying the client mid-request must prevent any later completion callback.
            ftp.Destroy();
            test::RunEventsFor(std::chrono::milliseconds(100));
            EXPECT_EQ(ftp.Reported().completions.size(), before) << "callback after destruction";
        } else {
            // Abort takes effect at once: the client is Ready and disconnected straight away, and
            // the completion with a nonzero error arrives later through the event loop.
            ftp->Abort();
            EXPECT_EQ(ftp->State(), ftpReady);
            EXPECT_FALSE(ftp->Connected());
            ASSERT_TRUE(test::WaitFor([&] { return ftp.Reported().completions.size() == before + 1; }));
            EXPECT_NE(ftp.Reported().completions.back().error, 0);
        }
    }
}

TEST_F(FtpClientTest, DestroyingDuringATransferFiresNothing)
{
    server.SetFile("file.bin", Pattern(4 << 20));
    ftp->Passive = true;
    Login();
    int progress = 0;
    ftp->OnProgress = [&](TFtpClient*, int64_t, bool&) { ++progress; };
    const size_t before = ftp.Reported().completions.size();
    ftp->GetAsync();
    // The destroy comes while data is still flowing, after more than three progress callbacks.
    ASSERT_TRUE(test::WaitFor([&] { return progress > 3; }));
    const int closed = ftp.Reported().sessionClosed;
    ftp.Destroy();
    test::RunEventsFor(std::chrono::milliseconds(200));
    EXPECT_EQ(ftp.Reported().completions.size(), before);
    // Neither completion nor session-closed notices fire after Destroy.
    EXPECT_EQ(ftp.Reported().sessionClosed, closed);
}

TEST_F(FtpClientTest, ClientCanBeDestroyedInsideItsRequestDone)
{
    // The part downloader discards a client from its completion handler.
    server.SetReply("PASS", "530 Login incorrect.");
    // Built directly rather than through FtpDriver, so the handler can destroy the client by
    // resetting the pointer it owns.
    auto client = std::make_unique<TFtpClient>();
    client->HostName = "127.0.0.1";
    client->Port = std::to_string(server.Port());
    client->UserName = "user";
    client->PassWord = "wrong";
    int calls = 0;
    client->OnRequestDone = [&](TFtpClient* sender, TFtpRequest, int error) {
        ++calls;
        EXPECT_EQ(error, 530);
        // At callback time the refused PASS has not yet closed the connection.
        EXPECT_TRUE(sender->Connected());
        client.reset();
    };
    client->ConnectAsync();
    ASSERT_TRUE(test::WaitFor([&] { return calls > 0; }));
    // Running more events after the reset checks that nothing touches or calls back through the
    // destroyed client.
    test::RunEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(client, nullptr);
}

// ---------------------------------------------------------------- failures before any reply

TEST(FtpClientConnect, UnreachableServerReportsTheSocketError)
{
    struct Case {
        const char* host;
        const char* port;
        // The failing host may give any of several error numbers depending on the resolver, so
        // each row lists every accepted value.
        std::vector<int> errors;  // a resolver without network says "try again"
    };
    const Case cases[] = {
        {"127.0.0.1", "1", {10061}},
        {"host.invalid", "21", {11001, 11002, 11004}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        FtpDriver ftp(c.host, c.port);
        const int error = ftp.Connect();
        EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), error), c.errors.end()) << error;
        EXPECT_EQ(ftp->StatusCode(), 500);
        // The text carries the same number that Connect returned.
        EXPECT_NE(ftp->LastResponse().find("(Winsock error #" + std::to_string(error) + ")"), std::string::npos)
            << ftp->LastResponse();
        EXPECT_EQ(ftp->State(), ftpReady);
        EXPECT_FALSE(ftp->Connected());
    }
}

// ---------------------------------------------------------------- misuse

TEST_F(FtpClientTest, MisuseRaisesFtpExceptionWithItsText)
{
    // Passes only on an FtpException whose text matches exactly; any other exception type passes
    // through uncaught.
    auto raises = [](const std::function<void()>& call, const std::string& text) {
        try {
            call();
        } catch (const FtpException& e) {
            EXPECT_EQ(std::string(e.what()), text);
            return;
        }
        ADD_FAILURE() << "no FtpException \"" << text << "\"";
    };
    raises([&] { ftp->TypeBinaryAsync(); }, "FTP component not connected");
    raises([&] { ftp->GetAsync(); }, "FTP component not connected");

    ASSERT_EQ(ftp.Connect(), 0);
    raises([&] { ftp->ConnectAsync(); }, "FTP component already connected");
    ftp->HostDirName.clear();
    // The expected text must match the code's text exactly, spelling included.
    raises([&] { ftp->CwdAsync(); }, "HostDirName emtpy");
    EXPECT_EQ(ftp->State(), ftpReady);

    // A TYPE request in flight leaves the client not ready, so SizeAsync is refused and no SIZE
    // reaches the server.
    ftp->TypeBinaryAsync();
    raises([&] { ftp->SizeAsync(); }, "FTP component not ready");
    // Two completions are expected: Connect's and the TYPE's.
    ASSERT_TRUE(test::WaitFor([&] { return ftp.Reported().completions.size() == 2; }));
    EXPECT_EQ(ftp.Reported().completions.back().error, 0);
    EXPECT_EQ(server.Verbs(), (std::vector<std::string>{"USER", "PASS", "TYPE"}));
}

TEST(FtpClientMisuse, EmptyLoginOrLocalFileEndsTheRequestWithoutSendingIt)
{
    struct Case {
        const char* what;
        std::function<void(TFtpClient&)> setup;
        bool login;
        std::string message;
    };
    const Case cases[] = {
        {"user name", [](TFtpClient& c) { c.UserName.clear(); }, false, "UserName emtpy"},
        {"password", [](TFtpClient& c) { c.PassWord.clear(); }, false, "Password emtpy"},
        {"local file", [](TFtpClient& c) { c.LocalFileName.clear(); }, true, "LocalFileName empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FtpTestServer server;
        server.SetFile("file.bin", "data");
        FtpDriver ftp("127.0.0.1", std::to_string(server.Port()));
        ftp->HostFileName = "file.bin";
        // A path in a directory that does not exist, so no case can leave a file on disk.
        ftp->LocalFileName = "/nonexistent-dir/never-written";
        ftp->Passive = true;
        c.setup(ftp.Client());
        // The comma operator discards Connect's result and keeps Get's for the local-file case.
        const int error = c.login ? (ftp.Connect(), ftp.Get()) : ftp.Connect();
        EXPECT_EQ(error, 500);
        EXPECT_NE(ftp->LastResponse().find(c.message), std::string::npos) << ftp->LastResponse();
        for (const std::string& verb : server.Verbs())
            EXPECT_TRUE(verb != "RETR" && (c.login || verb != "PASS")) << verb;
    }
}

}  // namespace
