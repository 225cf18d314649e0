/*
 * Runs THttpCli against an in-process HttpTestServer. Each test registers replies for paths, makes
 * a request through an HttpRecorder, and then checks what the server received and what the client
 * reported through its fields and callbacks. The recorder keeps the names of the callbacks in
 * order, the body and the completion count, and Client() reaches its client. The cases cover exact
 * request lines, hooks, redirects, authentication, proxies and tunnels, abort and destruction in
 * mid-request, connection failures, and malformed replies. Each malformed reply must end in one
 * OnRequestDone with the client back in httpReady.
 */
#include "net/HttpCli.h"
#include "HttpRecorder.h"
#include "support/HttpTestServer.h"
#include "support/WaitFor.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kalvo;
using test::HttpRecorder;
using test::HttpReply;
using test::HttpTestServer;

namespace {

// The callback names for one plain successful GET, to be compared after Folded.
const std::vector<std::string> kNormalOrder = {"SessionConnected", "HeaderBegin", "HeaderData", "HeaderEnd",
                                               "DocBegin",         "DocData",     "DocEnd",     "RequestDone"};

// The events with repeated HeaderData lines folded into one.
std::vector<std::string> Folded(const std::vector<std::string>& events)
{
    // Only runs of consecutive HeaderData collapse, because the number of header lines varies:
    // {HeaderData, HeaderData, HeaderEnd} becomes {HeaderData, HeaderEnd}. Other repeated names
    // are kept.
    std::vector<std::string> out;
    for (const std::string& e : events)
        if (out.empty() || out.back() != e || e != "HeaderData")
            out.push_back(e);
    return out;
}

}  // namespace

// A fresh server and recorder for each test; members are destroyed in reverse order, so the
// recorder and its client go before the server.
class HttpCliTest : public ::testing::Test {
protected:
    HttpTestServer server;
    HttpRecorder rec;
    THttpCli& Client() { return *rec.client; }
};

TEST_F(HttpCliTest, PartRequestHasExactlyTheListedLines)
{
    server.Handle("/dir/file.zip", HttpReply::Pattern(2 << 20));
    Client().Accept = "*/*";
    Client().Agent = "Kalvo Downloader";
    // Only a range start is set, so the request carries the open-ended "bytes=1048576-" and the 2
    // MiB resource answers with its second half.
    Client().ContentRangeBegin = "1048576";
    ASSERT_TRUE(rec.Get(server.Url("/dir/file.zip")));
    ASSERT_EQ(server.RequestCount(), 1u);
    const auto request = server.Requests()[0];
    EXPECT_EQ(request.requestLine, "GET /dir/file.zip HTTP/1.1");
    // Exactly these lines in this order: a missing, extra or reordered line fails the test.
    EXPECT_EQ(request.headerLines,
              (std::vector<std::string>{"Accept: */*", "User-Agent: Kalvo Downloader",
                                        "Host: 127.0.0.1:" + std::to_string(server.Port()), "Range: bytes=1048576-"}));
    EXPECT_EQ(rec.error, 0);
    EXPECT_EQ(Client().StatusCode, 206);
    EXPECT_EQ(Client().ContentRangeBegin, "1048576");
    EXPECT_EQ(Client().ContentRangeEnd, std::to_string((2 << 20) - 1));
    EXPECT_EQ(Client().ContentLength, 1048576);
    EXPECT_EQ(Client().AcceptRanges, "bytes");
    EXPECT_EQ(rec.Body(), test::PatternBytes(1048576, 1048576));
    EXPECT_EQ(Client().RcvdCount, 1048576);
}

TEST_F(HttpCliTest, OptionalLinesComeInTheirOrder)
{
    server.Handle("/x", HttpReply::Ok("x"));
    THttpCli& c = Client();
    c.Sender = "me@example.org";
    c.Reference = "http://ref/";
    c.AcceptLanguage = "de";
    c.NoCache = true;
    // The fraction .5 is half a day, which gives the 12:00:00 in the header.
    c.ModifiedSince = 45356.5;  // 2024-03-05 12:00:00, a Tuesday
    c.Username = "user";
    // An empty password still sends Authorization, built from "user:".
    c.Password = "";
    c.Cookie = "a=b";
    // An end without a start is sent as the suffix form "bytes=-99"; afterwards the field is found
    // empty.
    c.ContentRangeEnd = "99";
    ASSERT_TRUE(rec.Get(server.Url("/x?q=1")));
    const auto request = server.Requests()[0];
    EXPECT_EQ(request.requestLine, "GET /x?q=1 HTTP/1.1");
    // Accept and User-Agent carry their default values here because neither was set.
    EXPECT_EQ(request.headerLines,
              (std::vector<std::string>{
                  "From: me@example.org", "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*",
                  "Referer: http://ref/", "Accept-Language: de", "User-Agent: Mozilla/3.0 (compatible)",
                  "Host: 127.0.0.1:" + std::to_string(server.Port()), "Pragma: no-cache",
                  "If-Modified-Since: Tue, 05 Mar 2024 12:00:00 GMT", "Authorization: Basic " + test::Base64("user:"),
                  "Cookie: a=b", "Range: bytes=-99"}));
    EXPECT_TRUE(c.ContentRangeEnd.empty());
}

TEST_F(HttpCliTest, RequestHooksAndCookies)
{
    server.Handle("/c", HttpReply::Raw("HTTP/1.0 200 OK\r\nSet-Cookie: id=42; path=/\r\n"
                                       "Set-Cookie: b=2\r\nContent-Length: 2\r\n\r\nok"));
    std::vector<std::string> cookies, commands;
    // Lines appended by this hook are sent after all the built-in header lines.
    Client().OnBeforeHeaderSend = [](THttpCli*, const std::string& method, std::vector<std::string>& lines) {
        EXPECT_EQ(method, "GET");
        lines.push_back("X-Added: 1");
    };
    // Each line passes through here before sending and may be rewritten in place. The request line
    // passes too, which is why the count is one more than the header lines.
    Client().OnCommand = [&](THttpCli*, std::string& line) {
        commands.push_back(line);
        if (line.rfind("User-Agent:", 0) == 0)
            line = "User-Agent: changed";
    };
    // Each Set-Cookie value arrives separately, in order, with its attributes kept.
    Client().OnCookie = [&](THttpCli*, const std::string& data, bool&) { cookies.push_back(data); };
    ASSERT_TRUE(rec.Get(server.Url("/c")));
    const auto r = server.Requests().at(0);
    EXPECT_EQ(r.Header("User-Agent"), "changed");
    EXPECT_EQ(r.headerLines.back(), "X-Added: 1");
    EXPECT_EQ(commands.size(), r.headerLines.size() + 1);
    EXPECT_EQ(cookies, (std::vector<std::string>{"id=42; path=/", "b=2"}));
}

TEST_F(HttpCliTest, AbsoluteLocationCarriesCredentialsAndPort)
{
    HttpTestServer other;
    HttpReply secret = HttpReply::Ok("behind auth");
    secret.realm = "R";
    secret.user = "u";
    secret.password = "p";
    other.Handle("/t", secret);
    // The redirect goes to a second server and carries user and password in the URL; those
    // credentials must answer that server's Basic challenge.
    server.Handle("/from", HttpReply::Redirect(301, "http://u:p@127.0.0.1:" + std::to_string(other.Port()) + "/t"));
    ASSERT_TRUE(rec.Get(server.Url("/from")));
    EXPECT_EQ(Client().StatusCode, 200);
    EXPECT_EQ(rec.Body(), "behind auth");
    // Location must keep the target's port and equal the URL as other.Url forms it, without the
    // user part.
    EXPECT_EQ(Client().Location, other.Url("/t")) << "the target's port stays in Location";
    EXPECT_EQ(other.Requests().at(0).Header("Host"), "127.0.0.1:" + std::to_string(other.Port()));
}

TEST_F(HttpCliTest, CallbacksComeInOrderAcrossFragmentedReplies)
{
    HttpReply reply = HttpReply::Ok(std::string(20000, 'b'));
    reply.headers = {{"Content-Type", "Application/Zip"}, {"X-Filler", std::string(300, 'f')}};
    reply.fragmentSize = 7;  // header lines split across reads
    server.Handle("/f", reply);
    HttpReply fast = reply;
    fast.fragmentSize = 0;
    server.Handle("/g", fast);
    // The longer limit allows for the reply arriving 7 bytes at a time.
    ASSERT_TRUE(rec.Get(server.Url("/f"), std::chrono::seconds(60)));
    EXPECT_EQ(Folded(rec.events), kNormalOrder);
    EXPECT_EQ(rec.done, 1);
    EXPECT_EQ(rec.Body(), std::string(20000, 'b'));
    // The media type is reported in lower case, whatever case the server sent.
    EXPECT_EQ(Client().ContentType, "application/zip");
    EXPECT_EQ(Client().RcvdHeader.front(), "HTTP/1.1 200 OK");
    EXPECT_EQ(Client().RcvdHeader.size(), 5u);
    EXPECT_EQ(Client().State(), httpReady);
    // No single body callback may exceed kBodyReadSize bytes.
    for (int n : rec.chunkSizes)
        EXPECT_LE(n, THttpCli::kBodyReadSize);
    // Extra event time catches a late second completion.
    test::RunEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(rec.done, 1) << "OnRequestDone once per request";
}

TEST_F(HttpCliTest, PartialContentStatusAndRange)
{
    server.Handle("/p", HttpReply::Raw("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-199/1000\r\n"
                                       "Content-Length: 100\r\n\r\n" +
                                       std::string(100, 'p')));
    ASSERT_TRUE(rec.Get(server.Url("/p")));
    EXPECT_EQ(Client().StatusCode, 206);
    EXPECT_EQ(Client().ReasonPhrase, "Partial Content");
    EXPECT_EQ(Client().ContentRangeBegin, "100");
    EXPECT_EQ(Client().ContentRangeEnd, "199");
    EXPECT_EQ(Client().ContentLength, 100);
}

TEST_F(HttpCliTest, BodyWithoutLengthIsReadUntilClose)
{
    HttpReply reply = HttpReply::Ok(std::string(50000, 'n'));
    reply.sendContentLength = false;
    server.Handle("/n", reply);
    ASSERT_TRUE(rec.Get(server.Url("/n")));
    // Without Content-Length the length is -1 and the body runs until the server closes, with no
    // error.
    EXPECT_EQ(Client().ContentLength, -1);
    EXPECT_EQ(rec.Body().size(), 50000u);
    EXPECT_EQ(rec.error, 0);
}

TEST_F(HttpCliTest, ZeroLengthCompletesWhileServerKeepsConnection)
{
    HttpReply reply = HttpReply::Ok("");
    reply.stallAfterReply = true;
    server.Handle("/empty", reply);
    // The server keeps the connection open, so the request can only end here if a zero length is
    // taken as the end of the reply, with no DocBegin for the empty body.
    ASSERT_TRUE(rec.Get(server.Url("/empty"), std::chrono::seconds(5)));
    EXPECT_EQ(rec.events.back(), "RequestDone");
    EXPECT_EQ(rec.Count("HeaderEnd"), 1);
    EXPECT_EQ(rec.Count("DocBegin"), 0);
    EXPECT_EQ(Client().ContentLength, 0);
}

TEST_F(HttpCliTest, EmptyLineFollowedByContentRangeDoesNotEndHeader)
{
    // The blank line right after the status line is followed by more header lines, and the header
    // parsing must go on to read Content-Range.
    server.Handle("/cr", HttpReply::Raw("HTTP/1.1 206 Partial\r\n\r\nContent-Range: bytes 5-9/10\r\n"
                                        "Content-Length: 5\r\n\r\nabcde"));
    ASSERT_TRUE(rec.Get(server.Url("/cr")));
    EXPECT_EQ(Client().ContentRangeBegin, "5");
    EXPECT_EQ(Client().ContentRangeEnd, "9");
    EXPECT_EQ(rec.Body(), "abcde");
}

TEST_F(HttpCliTest, HtmlWithoutHeaderIsAllBody)
{
    // With no status line, a reply starting with an HTML tag is taken whole as body, with
    // StatusCode 0 and type text/html.
    const std::string page = "<HTML><body>no header</body></HTML>\r\nmore\r\n";
    server.Handle("/old", HttpReply::Raw(page));
    ASSERT_TRUE(rec.Get(server.Url("/old")));
    EXPECT_EQ(rec.Body(), page);
    EXPECT_EQ(Client().ContentType, "text/html");
    EXPECT_EQ(Client().StatusCode, 0);
    EXPECT_EQ(rec.error, 0);
}

struct RelocationCase {
    const char* name;
    std::string location;     // "%" stands for the server's "http://127.0.0.1:PORT"
    std::string finalTarget;  // request target of the second request
};

// Lets gtest print a case by its name alone.
void PrintTo(const RelocationCase& c, std::ostream* os)
{
    *os << c.name;
}

class HttpRelocationTest : public HttpCliTest, public ::testing::WithParamInterface<RelocationCase> {};

TEST_P(HttpRelocationTest, FollowsLocationOnce)
{
    const RelocationCase& c = GetParam();
    std::string location = c.location;
    if (location[0] == '%')
        location = server.Url("") + location.substr(1);
    server.Handle("/dir/file.zip", HttpReply::Redirect(302, location));
    // Every other target is answered with its own target in the body, which shows which URL the
    // second request used.
    server.HandleOthers([](const test::HttpRequestRecord& r) { return HttpReply::Ok("final " + r.target); });
    ASSERT_TRUE(rec.Get(server.Url("/dir/file.zip")));
    ASSERT_EQ(server.RequestCount(), 2u);
    EXPECT_EQ(server.Requests()[1].target, c.finalTarget);
    EXPECT_EQ(rec.Body(), "final " + c.finalTarget) << "the redirection's own body is dropped";
    // Exactly one location change is reported, as an absolute URL.
    EXPECT_EQ(rec.locations, std::vector<std::string>{server.Url(c.finalTarget)});
    EXPECT_EQ(Client().Location, server.Url(c.finalTarget));
    EXPECT_EQ(Client().StatusCode, 200);
    EXPECT_EQ(rec.done, 1);
    EXPECT_EQ(rec.error, 0);
    // Up to the first HeaderEnd, then LocationChange, then the whole sequence again.
    const std::vector<std::string> expected = {"SessionConnected", "HeaderBegin",      "HeaderData",  "HeaderEnd",
                                               "LocationChange",   "SessionConnected", "HeaderBegin", "HeaderData",
                                               "HeaderEnd",        "DocBegin",         "DocData",     "DocEnd",
                                               "RequestDone"};
    EXPECT_EQ(Folded(rec.events), expected);
}

// Relative targets resolve against the directory of /dir/file.zip: "other.zip" becomes
// /dir/other.zip, and a query is kept as given.
INSTANTIATE_TEST_SUITE_P(Forms, HttpRelocationTest,
                         ::testing::Values(RelocationCase{"Rooted", "/new/file.zip", "/new/file.zip"},
                                           RelocationCase{"Absolute", "%/abs/file.zip", "/abs/file.zip"},
                                           RelocationCase{"Relative", "other.zip", "/dir/other.zip"},
                                           RelocationCase{"RelativeWithQuery", "get.php?id=7", "/dir/get.php?id=7"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpCliTest, RelocationLoopEndsAsFailedConnection)
{
    // The target redirects to itself. The server sees the first request plus one per followed
    // redirect, and the request then ends with httperrTooManyRelocations, status 404 and a single
    // completion.
    server.Handle("/loop", HttpReply::Redirect(302, "/loop"));
    ASSERT_TRUE(rec.Get(server.Url("/loop"), std::chrono::seconds(30)));
    EXPECT_EQ(server.RequestCount(), size_t(THttpCli::kMaxRelocations + 1));
    EXPECT_EQ(rec.error, httperrTooManyRelocations);
    EXPECT_EQ(Client().StatusCode, 404);
    EXPECT_EQ(rec.done, 1);
}

TEST_F(HttpCliTest, BasicCredentialsAndRealm)
{
    HttpReply reply = HttpReply::Ok("secret");
    reply.realm = "Members";
    reply.user = "ann";
    reply.password = "pw:1";
    server.Handle("/s", reply);
    ASSERT_TRUE(rec.Get(server.Url("/s")));
    // Without credentials, the 401 is an ordinary reply with error 0, and its challenge lands in
    // WWWAuthenticate.
    EXPECT_EQ(Client().StatusCode, 401);
    EXPECT_EQ(rec.error, 0);
    EXPECT_EQ(Client().WWWAuthenticate, std::vector<std::string>{"Basic realm=\"Members\""});

    // Credentials in the URL replace Username and Password.
    HttpRecorder second;
    // The password "pw:1" contains a colon: the user part ends at the first colon and the rest is
    // the password.
    ASSERT_TRUE(second.Get("http://ann:pw:1@127.0.0.1:" + std::to_string(server.Port()) + "/s"));
    EXPECT_EQ(second.client->StatusCode, 200);
    EXPECT_EQ(second.Body(), "secret");
    EXPECT_EQ(second.client->Username, "ann");

    // A later request on the same client keeps the earlier challenge.
    rec.done = 0;
    ASSERT_TRUE(rec.Get(server.Url("/s")));
    // Challenges pile up across requests: a second 401 on the same client makes two entries.
    EXPECT_EQ(Client().WWWAuthenticate.size(), 2u);
}

TEST_F(HttpCliTest, ProxyGetsAbsoluteUrlAndCredentials)
{
    server.HandleOthers([](const test::HttpRequestRecord&) { return HttpReply::Ok("via proxy"); });
    Client().Proxy = "127.0.0.1:" + std::to_string(server.Port());
    Client().ProxyUsername = "p";
    Client().ProxyPassword = "q";
    // Through a plain proxy, the request line carries the absolute URL and Host keeps the target's
    // port.
    ASSERT_TRUE(rec.Get("http://example.com:8080/dir/f.zip"));
    const auto r = server.Requests().at(0);
    EXPECT_EQ(r.requestLine, "GET http://example.com:8080/dir/f.zip HTTP/1.1");
    EXPECT_EQ(r.Header("Host"), "example.com:8080");
    EXPECT_EQ(r.Header("Proxy-Authorization"), "Basic " + test::Base64("p:q"));
    EXPECT_EQ(rec.Body(), "via proxy");
}

// https through a proxy asks for a tunnel first, with the proxy's
// credentials in that request only; a proxy that refuses is the reply.
TEST_F(HttpCliTest, HttpsThroughProxyAsksForATunnel)
{
    server.HandleOthers([](const test::HttpRequestRecord&) {
        HttpReply refused = HttpReply::Status(407, "<html>who are you</html>");
        refused.headers = {{"Proxy-Authenticate", "Basic realm=\"proxy\""}};
        return refused;
    });
    Client().Proxy = "127.0.0.1:" + std::to_string(server.Port());
    Client().ProxyUsername = "p";
    Client().ProxyPassword = "q";
    // No port is given, so the tunnel request uses 443. The proxy's 407 becomes the final reply
    // after this single request.
    ASSERT_TRUE(rec.Get("https://example.com/dir/f.zip"));
    ASSERT_EQ(server.RequestCount(), 1u);
    const auto r = server.Requests().at(0);
    EXPECT_EQ(r.requestLine, "CONNECT example.com:443 HTTP/1.1");
    EXPECT_EQ(r.Header("Host"), "example.com:443");
    EXPECT_EQ(r.Header("Proxy-Authorization"), "Basic " + test::Base64("p:q"));
    EXPECT_EQ(Client().StatusCode, 407);
    EXPECT_EQ(rec.done, 1);
}

TEST_F(HttpCliTest, ProxyPortSettingUsedWhenProxyHasNone)
{
    server.HandleOthers([](const test::HttpRequestRecord& r) {
        return r.target == "http://example.com/a" ? HttpReply::Redirect(302, "b") : HttpReply::Ok("b");
    });
    Client().Proxy = "127.0.0.1";
    // The proxy string has no port, so ProxyPort supplies it.
    Client().ProxyPort = std::to_string(server.Port());
    ASSERT_TRUE(rec.Get("http://example.com/a"));
    ASSERT_EQ(server.RequestCount(), 2u);
    EXPECT_EQ(server.Requests()[1].target, "http://example.com/b");
    EXPECT_EQ(Client().Location, "http://example.com/b");
}

TEST_F(HttpCliTest, BusyClientRefusesSecondRequest)
{
    HttpReply reply = HttpReply::Ok(std::string(3000, 'z'));
    // 3000 bytes in six 500-byte pieces 20 ms apart keep the first request running while the
    // second GetAsync is made.
    reply.fragmentSize = 500;
    reply.fragmentDelayMs = 20;
    server.Handle("/slow", reply);
    Client().URL = server.Url("/slow");
    Client().GetAsync();
    // The second start throws while the first request carries on and still completes with the
    // whole body.
    try {
        Client().GetAsync();
        FAIL() << "expected EHttpException";
    } catch (const EHttpException& e) {
        EXPECT_STREQ(e.what(), "HTTP component is busy");
        EXPECT_EQ(e.ErrorCode, 1);
    }
    ASSERT_TRUE(rec.Wait());
    EXPECT_EQ(rec.Body(), std::string(3000, 'z'));
    EXPECT_EQ(rec.error, 0);
}

TEST_F(HttpCliTest, NewRequestFromRequestDone)
{
    server.Handle("/1", HttpReply::Ok("one"));
    server.Handle("/2", HttpReply::Ok("two"));
    // This replaces the recorder's completion handler, so done is counted here. A new GetAsync
    // from inside the completion is accepted, and the body shows both replies back to back.
    Client().OnRequestDone = [&](THttpCli* c, THttpRequest, int) {
        if (++rec.done == 1) {
            c->URL = server.Url("/2");
            c->GetAsync();
        }
    };
    Client().URL = server.Url("/1");
    Client().GetAsync();
    ASSERT_TRUE(test::WaitFor([&] { return rec.done == 2; }));
    EXPECT_EQ(rec.Body(), "onetwo");
}

TEST_F(HttpCliTest, AbortDuringLookupReportsThreeWithoutConnection)
{
    // Using "localhost" makes the client look up the name, so it is still in httpDnsLookup right
    // after GetAsync.
    Client().URL = "http://localhost:" + std::to_string(server.Port()) + "/x";
    Client().GetAsync();
    ASSERT_EQ(Client().State(), httpDnsLookup);
    Client().Abort();
    EXPECT_EQ(rec.done, 0) << "never inside Abort";
    ASSERT_TRUE(rec.Wait());
    EXPECT_EQ(rec.error, httperrAborted);
    EXPECT_EQ(rec.Count("SessionConnected"), 0);
    EXPECT_EQ(Client().StatusCode, 404);
    EXPECT_EQ(Client().ReasonPhrase, "Connection aborted on request");
    // Keeps the loop running to show that no second completion follows the abort.
    test::RunEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(rec.done, 1);
    EXPECT_EQ(server.RequestCount(), 0u);
}

TEST_F(HttpCliTest, AbortOfSilentServerAndDuringBody)
{
    HttpReply silent;
    // The server takes the request and never answers.
    silent.stall = true;
    server.Handle("/silent", silent);
    Client().URL = server.Url("/silent");
    Client().GetAsync();
    ASSERT_TRUE(test::WaitFor([&] { return server.RequestCount() == 1; }));
    test::RunEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(rec.done, 0) << "the client has no time limit of its own";
    Client().Abort();
    ASSERT_TRUE(rec.Wait());
    EXPECT_EQ(rec.error, httperrAborted);
    EXPECT_EQ(Client().State(), httpReady);

    // Abort from inside OnDocData: OnDocEnd, then one OnRequestDone with 3.
    server.Handle("/big", HttpReply::Pattern(5 << 20));
    rec.done = 0;
    rec.events.clear();
    // Aborting from inside the body callback still gives one DocEnd, then a completion with
    // httperrAborted.
    Client().OnDocData = [](THttpCli* c, const char*, int) { c->Abort(); };
    ASSERT_TRUE(rec.Get(server.Url("/big")));
    EXPECT_EQ(rec.error, httperrAborted);
    EXPECT_EQ(rec.Count("DocEnd"), 1);
    test::RunEventsFor(std::chrono::milliseconds(50));
    EXPECT_EQ(rec.done, 1);
}

// Failures before any reply: the status, the reason and the error value.
TEST_F(HttpCliTest, ConnectionFailuresFollowTheFailureTable)
{
    // The server is created and destroyed at once, so nothing listens on its port and connecting
    // there is refused.
    int closedPort;
    {
        HttpTestServer gone;
        closedPort = gone.Port();
    }
    struct Case {
        std::string url;
        int error;
        std::string reason;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/x", WSAECONNREFUSED, "Connection refused (Error #10061)"},
        {"http://127.0.0.1:70000/x", WSAEINVAL, "can't connect: Invalid argument (Error #10022)"},
        {"http://127.0.0.1:-1/x", WSAEINVAL, "can't connect: Invalid argument (Error #10022)"},
        {"http://127.0.0.1:http-alt-nonexistent-service/x", WSAEINVAL,
         "can't connect: Invalid argument (Error #10022)"},
        {"http://no-such-host.invalid/x", -1, "can't resolve hostname to IP address"},
    };
    for (const Case& c : cases) {
        HttpRecorder r;
        ASSERT_TRUE(r.Get(c.url, std::chrono::seconds(30))) << c.url;
        EXPECT_EQ(r.client->StatusCode, 404) << c.url;
        EXPECT_EQ(r.client->ReasonPhrase, c.reason) << c.url;
        // An error of -1 in the table means "any lookup error value from 11001 up".
        if (c.error >= 0)
            EXPECT_EQ(r.error, c.error) << c.url;
        else
            EXPECT_GE(r.error, 11001) << c.url;
        EXPECT_EQ(r.done, 1);
        EXPECT_EQ(r.Count("SessionConnected"), 0) << c.url;
    }
}

// Hostile replies: each ends the request with the usual outcome, no crash,
// no unbounded memory.
struct HostileCase {
    const char* name;
    std::function<HttpReply()> reply;
    std::function<void(const HttpRecorder&)> check;
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

class HttpHostileTest : public HttpCliTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HttpHostileTest, EndsTheRequestCleanly)
{
    // The reply is built fresh from the case for each run.
    server.Handle("/h", GetParam().reply());
    ASSERT_TRUE(rec.Get(server.Url("/h"), std::chrono::seconds(30)));
    test::RunEventsFor(std::chrono::milliseconds(20));
    EXPECT_EQ(rec.done, 1);
    EXPECT_EQ(Client().State(), httpReady);
    GetParam().check(rec);
}

namespace {
// Builds a 200 status line, the given header text, a blank line and the body. The header text may
// hold several lines joined by CRLF.
HttpReply Head(const std::string& header, const std::string& body = "")
{
    return HttpReply::Raw("HTTP/1.1 200 OK\r\n" + header + "\r\n\r\n" + body);
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Replies, HttpHostileTest,
    ::testing::Values(HostileCase{"NegativeContentLength", [] { return Head("Content-Length: -5", "body"); },
                                  [](const HttpRecorder& r) {
                                      // A negative length is treated as unknown (-1), and the body
                                      // is read until close.
                                      EXPECT_EQ(r.client->ContentLength, -1);
                                      EXPECT_EQ(r.Body(), "body");
                                  }},
                      HostileCase{"AbsurdContentLength",
                                  [] { return Head("Content-Length: 999999999999999999999999", "b"); },
                                  [](const HttpRecorder& r) {
                                      // A number too large to hold is also treated as unknown.
                                      EXPECT_EQ(r.client->ContentLength, -1);
                                      EXPECT_EQ(r.Body(), "b");
                                  }},
                      HostileCase{"GarbageContentLength", [] { return Head("Content-Length: 12abc", "xyz"); },
                                  [](const HttpRecorder& r) { EXPECT_EQ(r.client->ContentLength, -1); }},
                      HostileCase{"UnparsableContentRange",
                                  [] { return Head("Content-Range: bytes abc-/\r\nContent-Length: 1", "x"); },
                                  [](const HttpRecorder& r) {
                                      // An unreadable range leaves both range fields empty.
                                      EXPECT_EQ(r.client->ContentRangeBegin, "");
                                      EXPECT_EQ(r.client->ContentRangeEnd, "");
                                  }},
                      HostileCase{"BackwardsContentRange",
                                  [] { return Head("Content-Range: bytes 9-5/10\r\nContent-Length: 1", "x"); },
                                  [](const HttpRecorder& r) { EXPECT_EQ(r.client->ContentRangeBegin, ""); }},
                      HostileCase{"HeaderLineOf100KB",
                                  [] { return Head("X-Long: " + std::string(100 * 1024, 'L'), "never seen"); },
                                  [](const HttpRecorder& r) {
                                      // A 100 KB header line does not fail the request: it still
                                      // ends with error 0, the header counts as ended once, and no
                                      // body bytes are counted.
                                      EXPECT_EQ(r.error, 0);
                                      EXPECT_EQ(r.client->RcvdCount, 0);
                                      EXPECT_EQ(r.client->StatusCode, 200);
                                      EXPECT_EQ(r.Count("HeaderEnd"), 1);
                                  }},
                      HostileCase{"EndlessShortHeaderLines",
                                  [] {
                                      // 40000 lines of 20 bytes make 800000 bytes of header, but
                                      // fewer than 20000 lines may be kept.
                                      std::string lines;
                                      for (int i = 0; i < 40000; ++i)
                                          lines += "X-Line: 0123456789\r\n";
                                      return Head(lines + "X-End: 1", "never seen");
                                  },
                                  [](const HttpRecorder& r) {
                                      EXPECT_EQ(r.client->RcvdCount, 0);
                                      EXPECT_LT(r.client->RcvdHeader.size(), 20000u) << "header kept bounded";
                                  }},
                      HostileCase{"StatusLineWithoutNumber",
                                  [] { return HttpReply::Raw("HTTP/1.1 OK\r\nContent-Length: 2\r\n\r\nhi"); },
                                  [](const HttpRecorder& r) {
                                      // A status line without a number gives status 0, and the
                                      // body is still read by its Content-Length.
                                      EXPECT_EQ(r.client->StatusCode, 0);
                                      EXPECT_EQ(r.Body(), "hi");
                                  }},
                      HostileCase{"ShortStatusLine", [] { return HttpReply::Raw("HTTP/1.1\r\n\r\nhi"); },
                                  [](const HttpRecorder& r) { EXPECT_EQ(r.client->StatusCode, 0); }},
                      HostileCase{"EndsInsideHeader", [] { return HttpReply::Raw("HTTP/1.1 200 OK\r\nContent-Le"); },
                                  [](const HttpRecorder& r) {
                                      // A reply that stops inside the header still reports
                                      // HeaderEnd once, with error 0 and no body start.
                                      EXPECT_EQ(r.error, 0);
                                      EXPECT_EQ(r.Count("HeaderEnd"), 1);
                                      EXPECT_EQ(r.Count("DocBegin"), 0);
                                  }},
                      HostileCase{"ResetBeforeAnyReply",
                                  [] {
                                      HttpReply h = HttpReply::Ok("abc");
                                      // The connection is reset before any byte is sent.
                                      h.dropAfter = 0;
                                      return h;
                                  },
                                  [](const HttpRecorder& r) {
                                      EXPECT_EQ(r.error, WSAECONNRESET);
                                      EXPECT_EQ(r.client->StatusCode, 0);
                                      EXPECT_EQ(r.Count("HeaderEnd"), 0);
                                  }},
                      HostileCase{"ResetInsideHeader",
                                  [] {
                                      HttpReply h = HttpReply::Ok("abc");
                                      // 25 bytes are enough for the status line to be read, so
                                      // status 200 is kept even though the reset comes inside the
                                      // header.
                                      h.dropAfter = 25;  // the status line and a few bytes
                                      return h;
                                  },
                                  [](const HttpRecorder& r) {
                                      EXPECT_EQ(r.error, WSAECONNRESET);
                                      EXPECT_EQ(r.client->StatusCode, 200);
                                      EXPECT_EQ(r.Count("HeaderEnd"), 1);
                                  }},
                      HostileCase{"ResetInsideBody",
                                  [] {
                                      HttpReply h = HttpReply::Pattern(1 << 20, false);
                                      // The count of 300000 includes the header bytes, so fewer
                                      // than 300000 body bytes arrive, and those must match the
                                      // start of the pattern.
                                      h.dropAfter = 300000;
                                      return h;
                                  },
                                  [](const HttpRecorder& r) {
                                      EXPECT_EQ(r.error, WSAECONNRESET);
                                      EXPECT_LT(r.client->RcvdCount, 300000);
                                      EXPECT_EQ(r.Body(), test::PatternBytes(0, r.client->RcvdCount));
                                  }},
                      HostileCase{"ErrorPageIsNotReadOn",
                                  [] {
                                      // A 4 MiB error page sent slowly: the client stops reading
                                      // the body of a 404, so less than the whole page is counted
                                      // and the error is 0.
                                      HttpReply h = HttpReply::Status(404, std::string(4 << 20, 'e'));
                                      h.fragmentSize = 1000;
                                      h.fragmentDelayMs = 1;
                                      return h;
                                  },
                                  [](const HttpRecorder& r) {
                                      EXPECT_EQ(r.client->StatusCode, 404);
                                      EXPECT_EQ(r.error, 0);
                                      EXPECT_LT(r.client->RcvdCount, 4 << 20);
                                  }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpCliTest, LargeBodyGoesStraightToTheStream)
{
    constexpr int64_t kSize = 24 << 20;
    server.Handle("/large", HttpReply::Pattern(kSize));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    int64_t streamed = 0;
    // With no stream, the body reaches only OnDocData; the SHA-256 of what it saw must match the
    // 24 MiB pattern.
    Client().RcvdStream = nullptr;
    Client().OnDocData = [&](THttpCli*, const char* data, int len) {
        hash.addData(QByteArrayView(data, len));
        streamed += len;
        EXPECT_LE(len, THttpCli::kBodyReadSize);
    };
    ASSERT_TRUE(rec.Get(server.Url("/large"), std::chrono::seconds(60)));
    EXPECT_EQ(streamed, kSize);
    EXPECT_EQ(Client().RcvdCount, kSize);
    QCryptographicHash expected(QCryptographicHash::Sha256);
    expected.addData(QByteArray::fromStdString(test::PatternBytes(0, kSize)));
    EXPECT_EQ(hash.result(), expected.result());
}

TEST_F(HttpCliTest, StreamThatRefusesWritesEndsWithError)
{
    server.Handle("/w", HttpReply::Pattern(100000));
    QTemporaryDir dir;
    QFile file(dir.filePath("part"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("kept");
    file.close();
    // Reopened read-only so that every write fails. The request must end with httperrWriteFailed
    // and count no bytes, and the file must still hold only "kept".
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));  // writes fail
    Client().RcvdStream = &file;
    ASSERT_TRUE(rec.Get(server.Url("/w")));
    EXPECT_EQ(rec.error, httperrWriteFailed);
    EXPECT_EQ(Client().RcvdCount, 0);
    file.close();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "kept");
}

TEST_F(HttpCliTest, DestroyedClientCallsNothing)
{
    server.Handle("/d", HttpReply::Pattern(4 << 20));
    // Destroyed inside its own data callback: nothing follows, nothing breaks.
    int calls = 0;
    Client().OnDocData = [&](THttpCli*, const char*, int) {
        ++calls;
        // Destroys the client inside its own callback: no further callback and no completion may
        // follow.
        rec.client.reset();
    };
    Client().URL = server.Url("/d");
    Client().GetAsync();
    ASSERT_TRUE(test::WaitFor([&] { return !rec.client; }));
    test::RunEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(rec.done, 0);

    // Destroyed with its completion already posted.
    HttpRecorder other;
    HttpReply silent;
    silent.stall = true;
    server.Handle("/e", silent);
    other.client->URL = server.Url("/e");
    other.client->GetAsync();
    // The count of 2 includes the earlier request to /d.
    ASSERT_TRUE(test::WaitFor([&] { return server.RequestCount() == 2; }));
    other.client->Abort();
    other.client.reset();
    // The abort has already posted a completion, and destroying the client before the loop runs
    // must keep it from being delivered.
    test::RunEventsFor(std::chrono::milliseconds(100));
    EXPECT_EQ(other.done, 0);
}

TEST(HttpUrlTest, SplitsTheParts)
{
    // The query stays part of the path, a missing path becomes "/" (or "/?q" when only a query
    // follows), and without '@' hasUser is false.
    const auto p = SplitHttpUrl("http://u:p@host.example:8080/a/b.zip?x=1");
    EXPECT_EQ(p.scheme, "http");
    EXPECT_EQ(p.user, "u");
    EXPECT_EQ(p.password, "p");
    EXPECT_EQ(p.host, "host.example");
    EXPECT_EQ(p.port, "8080");
    EXPECT_EQ(p.path, "/a/b.zip?x=1");
    EXPECT_EQ(SplitHttpUrl("http://host").path, "/");
    EXPECT_EQ(SplitHttpUrl("http://host?q").path, "/?q");
    EXPECT_FALSE(SplitHttpUrl("http://host/").hasUser);
}
