// Kept connections: a reply read to its stated end over a connection the
// server keeps open serves the next request to that server; anything that
// makes the connection's state unsure closes it instead.
#include "HttpRecorder.h"
#include "net/ConnectionPool.h"
#include "net/HttpCli.h"
#include "support/HttpTestServer.h"
#include "support/NginxAccessLog.h"
#include "support/ServiceEnv.h"
#include "support/WaitFor.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

#include <set>

using namespace kalvo;
using test::HttpRecorder;
using test::HttpReply;
using test::HttpTestServer;

namespace {

HttpReply KeptOpen(HttpReply reply)
{
    reply.keepAlive = true;
    return reply;
}

class ConnectionReuseTest : public ::testing::Test {
protected:
    void SetUp() override { Pool().Clear(); }
    void TearDown() override { Pool().Clear(); }
    static TConnectionPool& Pool() { return *TConnectionPool::Instance(); }

    // GETs `url` with a new client; the body, or a note of the error.
    static std::string Fetch(const std::string& url, const std::function<void(THttpCli&)>& setUp = {})
    {
        HttpRecorder rec;
        if (setUp)
            setUp(*rec.client);
        if (!rec.Get(url))
            return "no answer";
        if (rec.error != 0)
            return "error " + std::to_string(rec.error);
        return rec.Body();
    }

    HttpTestServer server;
};

}  // namespace

TEST_F(ConnectionReuseTest, NextRequestsToTheServerGoOverTheKeptConnection)
{
    server.Handle("/a", KeptOpen(HttpReply::Ok("first")));
    server.Handle("/b", KeptOpen(HttpReply::Pattern(300000)));
    server.Handle("/c", KeptOpen(HttpReply::Status(204)));
    HttpReply chunked = KeptOpen(HttpReply::Ok("chunked body"));
    chunked.chunkSize = 5;
    server.Handle("/d", chunked);
    const int64_t reusedBefore = Pool().Reused();

    // One client after another, and one client asking twice.
    EXPECT_EQ(Fetch(server.Url("/a")), "first");
    EXPECT_EQ(Pool().IdleCount(), 1u);
    EXPECT_EQ(Fetch(server.Url("/b")), test::PatternBytes(0, 300000));
    EXPECT_EQ(Fetch(server.Url("/d")), "chunked body");
    HttpRecorder rec;
    ASSERT_TRUE(rec.Get(server.Url("/c")));
    EXPECT_EQ(rec.client->StatusCode, 204);
    rec.done = 0;
    ASSERT_TRUE(rec.Get(server.Url("/a")));
    EXPECT_EQ(rec.client->StatusCode, 200);

    EXPECT_EQ(server.ConnectionCount(), 1u);
    ASSERT_EQ(server.RequestCount(), 5u);
    for (const auto& request : server.Requests())
        EXPECT_FALSE(request.HasHeader("Connection")) << request.requestLine;
    EXPECT_EQ(Pool().Reused() - reusedBefore, 4);
}

TEST_F(ConnectionReuseTest, RangeStoppedAtTheBodysEndKeepsTheConnection)
{
    // The part downloaders stop a request once their range is on disk,
    // which for the last range is right at the body's end.
    server.Handle("/file", KeptOpen(HttpReply::Pattern(100000)));
    HttpRecorder rec;
    rec.client->OnDocData = [&](THttpCli* c, const char*, int) {
        if (c->RcvdCount >= 100000)
            c->Abort();
    };
    rec.client->ContentRangeBegin = "0";
    ASSERT_TRUE(rec.Get(server.Url("/file")));
    EXPECT_EQ(rec.error, httperrAborted);
    EXPECT_EQ(rec.Body(), test::PatternBytes(0, 100000));
    EXPECT_EQ(Fetch(server.Url("/file")), test::PatternBytes(0, 100000));
    EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST_F(ConnectionReuseTest, ConnectionWhoseStateIsUnsureIsNotKept)
{
    struct Case {
        const char* name;
        HttpReply reply;
        std::string body;  // what the client must deliver
        std::function<void(THttpCli&)> setUp;
    };
    HttpReply saysClose = KeptOpen(HttpReply::Ok("bye"));
    saysClose.headers = {{"Connection", "close"}};
    const std::vector<Case> cases = {
        {"the reply says Connection: close", saysClose, "bye", {}},
        {"bytes follow the stated end",
         KeptOpen(HttpReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\n")),
         "ok",
         {}},
        {"bytes follow the chunked body's end",
         KeptOpen(HttpReply::Raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\nXY")),
         "ok",
         {}},
        {"stopped before the body's end", KeptOpen(HttpReply::Pattern(1 << 20)), "",
         [](THttpCli& c) {
             c.RcvdStream = nullptr;
             c.OnDocData = [](THttpCli* client, const char*, int) { client->Abort(); };
         }},
        // An error page is not read beyond what came with its header (a
        // short one read whole may be kept).
        {"an error page left unread", KeptOpen(HttpReply::Status(404, std::string(1 << 20, 'x'))), "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer fresh;
        fresh.Handle("/x", c.reply);
        fresh.Handle("/next", KeptOpen(HttpReply::Ok("next")));
        HttpRecorder rec;
        if (c.setUp)
            c.setUp(*rec.client);
        ASSERT_TRUE(rec.Get(fresh.Url("/x")));
        if (!c.body.empty()) {
            EXPECT_EQ(rec.Body(), c.body);
        }
        EXPECT_EQ(Pool().IdleCount(), 0u);
        EXPECT_EQ(Fetch(fresh.Url("/next")), "next");
        EXPECT_EQ(fresh.ConnectionCount(), 2u);
        Pool().Clear();
    }
}

TEST_F(ConnectionReuseTest, KeptConnectionClosedAsTheRequestArrivesIsRetriedOnANewOne)
{
    // The server gives the kept connection up just as the next request comes
    // (its idle time ran out): nothing of a reply came, so the client asks
    // again over a new connection. A new connection closed the same way is an
    // error: there is nothing to retry on.
    std::atomic<int> asked{0};
    server.Handle("/a", KeptOpen(HttpReply::Ok("first")));
    server.Handle("/b", [&](const test::HttpRequestRecord&) {
        HttpReply reply = KeptOpen(HttpReply::Ok("second"));
        reply.closeUnanswered = ++asked == 1;
        return reply;
    });
    server.Handle("/never", [](const test::HttpRequestRecord&) {
        HttpReply reply;
        reply.closeUnanswered = true;
        return reply;
    });
    EXPECT_EQ(Fetch(server.Url("/a")), "first");
    EXPECT_EQ(Fetch(server.Url("/b")), "second");
    EXPECT_EQ(asked.load(), 2);
    EXPECT_EQ(server.ConnectionCount(), 2u);

    Pool().Clear();
    const size_t before = server.RequestCount();
    HttpRecorder rec;
    ASSERT_TRUE(rec.Get(server.Url("/never")));
    EXPECT_EQ(rec.client->StatusCode, 0);
    EXPECT_EQ(rec.Body(), "");
    EXPECT_EQ(server.RequestCount() - before, 1u);
}

TEST_F(ConnectionReuseTest, ConnectionsAreKeptPerServerAndSettings)
{
    HttpTestServer other;
    for (HttpTestServer* s : {&server, &other})
        s->Handle("/x", KeptOpen(HttpReply::Ok("x")));
    EXPECT_EQ(Fetch(server.Url("/x")), "x");
    EXPECT_EQ(Fetch(other.Url("/x")), "x");
    // Another local address is another connection.
    EXPECT_EQ(Fetch(server.Url("/x"), [](THttpCli& c) { c.LocalAddr = "127.0.0.1"; }), "x");
    EXPECT_EQ(Fetch(server.Url("/x")), "x");
    EXPECT_EQ(server.ConnectionCount(), 2u);
    EXPECT_EQ(other.ConnectionCount(), 1u);
}

TEST_F(ConnectionReuseTest, NginxServesFilesOverOneKeptConnectionOverHttpAndHttps)
{
    KALVO_REQUIRE_SERVICE(http, "KALVO_TEST_NGINX_URL");
    KALVO_REQUIRE_SERVICE(https, "KALVO_TEST_NGINX_HTTPS_URL");
    KALVO_REQUIRE_SERVICE(ca, "KALVO_TEST_TLS_CA_FILE");
    KALVO_REQUIRE_SERVICE(root, "KALVO_TEST_NGINX_ROOT");
    KALVO_REQUIRE_SERVICE(log, "KALVO_TEST_NGINX_ACCESS_LOG");
    const std::string expected = test::ReadFileOrEmpty(root + "/random-10m.bin");
    ASSERT_EQ(expected.size(), 10u << 20);
    for (const std::string& base : {http, https}) {
        SCOPED_TRACE(base);
        const size_t before = test::ReadAccessLog(log).size();
        for (const char* offset : {"0", "5000000", "10485000"}) {
            HttpRecorder rec;
            rec.client->TlsCaFile = ca;
            rec.client->ContentRangeBegin = offset;
            ASSERT_TRUE(rec.Get(base + "/random-10m.bin", std::chrono::seconds(60)));
            ASSERT_EQ(rec.error, 0);
            EXPECT_TRUE(rec.Body() == expected.substr(std::stoul(offset))) << "body differs at offset " << offset;
        }
        // nginx logs a request once it has sent the reply, which may be after the client has it.
        test::WaitFor([&] { return test::ReadAccessLog(log).size() - before >= 3; }, std::chrono::seconds(5));
        const auto requests = test::ReadAccessLog(log);
        ASSERT_EQ(requests.size() - before, 3u);
        std::set<int64_t> connections;
        for (size_t i = before; i < requests.size(); ++i)
            connections.insert(requests[i].connection);
        EXPECT_EQ(connections.size(), 1u);
    }
}
