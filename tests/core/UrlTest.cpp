#include "core/Url.h"

#include "core/Constants.h"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>

using namespace kalvo;

namespace {

struct ParseCase {
    const char* input;
    const char* protocol;
    const char* user;
    const char* password;
    const char* host;
    int32_t port;
    const char* dir;
    const char* fileName;
    const char* extension;
    const char* query;
};

std::ostream& operator<<(std::ostream& os, const ParseCase& c)
{
    return os << c.input;
}

// The protocol of an address without a scheme is the translated "Unknown".
class UrlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitTranslatedConstants(); }
};

class UrlParseTest : public UrlTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(UrlParseTest, SplitsIntoParts)
{
    const ParseCase& c = GetParam();
    const TUrl u(c.input);
    EXPECT_EQ(u.Url, c.input);
    EXPECT_EQ(u.Protocol, c.protocol);
    EXPECT_EQ(u.User, c.user);
    EXPECT_EQ(u.Password, c.password);
    EXPECT_EQ(u.Host, c.host);
    EXPECT_EQ(u.Port, c.port);
    EXPECT_EQ(u.Dir, c.dir);
    EXPECT_EQ(u.FileName, c.fileName);
    EXPECT_EQ(u.Extension, c.extension);
    EXPECT_EQ(u.Query, c.query);
}

const char* const Anon = "anonymous";
const char* const AnonPass = AnonymousFtpPassword;

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlParseTest,
    ::testing::Values(
        // input, protocol, user, password, host, port, dir, file, ext, query
        ParseCase{"http://host/dir/file.zip", "http", "", "", "host", 80, "/dir/", "file.zip", "zip", ""},
        ParseCase{"ftphost/pub/a.tar.gz", "ftp", Anon, AnonPass, "ftphost", 21, "/pub/", "a.tar.gz", "gz", ""},
        ParseCase{"www.example.com/x.exe", "http", "", "", "www.example.com", 80, "/", "x.exe", "exe", ""},
        // Only lower-case beginnings get a scheme.
        ParseCase{"WWW.example.com/x.exe", "Unknown", "", "", "", 0, "", "", "", ""},
        ParseCase{"user:pa:ss@host:8080/d/f.txt", "Unknown", "", "", "", 0, "", "", "", ""},
        ParseCase{"http://user:pa:ss@host:8080/d/f.txt", "http", "user", "pa:ss", "host", 8080, "/d/", "f.txt", "txt",
                  ""},
        // The last "@" counts, so a user name may contain "@".
        ParseCase{"ftp://me@mail.org:secret@host/f", "ftp", "me@mail.org", "secret", "host", 21, "/", "f", "", ""},
        ParseCase{"http://host", "http", "", "", "host", 80, "/", "", "", ""},
        ParseCase{"http://host:8080", "http", "", "", "host:8080", 0, "/", "", "", ""},
        ParseCase{"http://host/cgi?a=b:c", "http", "", "", "host", 0, "/", "cgi", "", "?a=b:c"},
        ParseCase{"http://host/get.php?id=7", "http", "", "", "host", 80, "/", "get.php", "php", "?id=7"},
        ParseCase{"http://host/f.zip?x.y", "http", "", "", "host", 80, "/", "f.zip", "y", "?x.y"},
        ParseCase{"http://host/get.php?file=a.zip", "http", "", "", "host", 80, "/", "get.php", "zip", "?file=a.zip"},
        ParseCase{"http://host/q?u=/a/b.zip", "http", "", "", "host", 80, "/q?u=/a/", "b.zip", "zip", ""},
        // The query is cut only for http and https.
        ParseCase{"ftp://host/a?b.c", "ftp", Anon, AnonPass, "host", 21, "/", "a?b.c", "c", ""},
        ParseCase{"just some text", "Unknown", "", "", "", 0, "", "", "", ""},
        ParseCase{"", "Unknown", "", "", "", 0, "", "", "", ""},
        ParseCase{"https://host/f", "https", "", "", "host", 443, "/", "f", "", ""},
        ParseCase{"https://host/get?id=7", "https", "", "", "host", 443, "/", "get", "", "?id=7"},
        ParseCase{"HTTP://Host.Example/Dir/F.ZIP", "http", "", "", "Host.Example", 80, "/Dir/", "F.ZIP", "ZIP", ""},
        ParseCase{"ftp://bob@host/f.iso", "ftp", "bob", "", "host", 21, "/", "f.iso", "iso", ""},
        // Ports out of range are kept as parsed; the socket layer rejects them.
        ParseCase{"http://host:70000/f", "http", "", "", "host", 70000, "/", "f", "", ""},
        ParseCase{"http://host:-1/f", "http", "", "", "host", -1, "/", "f", "", ""},
        ParseCase{"http://host:+21/f", "http", "", "", "host", 21, "/", "f", "", ""},
        // Port texts that are not a signed 32-bit decimal number give port 0 and stay in the host.
        ParseCase{"http://host:99999999999/f", "http", "", "", "host:99999999999", 0, "/", "f", "", ""},
        ParseCase{"http://host:80x/f", "http", "", "", "host:80x", 0, "/", "f", "", ""},
        ParseCase{"http://host:/f", "http", "", "", "host:", 0, "/", "f", "", ""},
        ParseCase{"http://host:+-1/f", "http", "", "", "host:+-1", 0, "/", "f", "", ""},
        // A dot followed by ":" or "\" gives no extension (the ":" also spoils the port).
        ParseCase{"ftp://host/a.b:c", "ftp", Anon, AnonPass, "host", 0, "/", "a.b:c", "", ""},
        ParseCase{"ftp://host/a.b\\c", "ftp", Anon, AnonPass, "host", 21, "/", "a.b\\c", "", ""},
        ParseCase{"http://host/dir/", "http", "", "", "host", 80, "/dir/", "", "", ""},
        ParseCase{"gopher://host/x.txt", "gopher", "", "", "host", 0, "/", "x.txt", "txt", ""}));

// ComposeUrl writes the port always and keeps the http query.
struct ComposeCase {
    const char* input;
    const char* composed;
};

std::ostream& operator<<(std::ostream& os, const ComposeCase& c)
{
    return os << c.input;
}

class UrlComposeTest : public UrlTest, public ::testing::WithParamInterface<ComposeCase> {};

TEST_P(UrlComposeTest, ComposesAndParsesBack)
{
    TUrl u(GetParam().input);
    const std::string composed = ComposeUrl(u);
    EXPECT_EQ(composed, GetParam().composed);

    const TUrl back(composed);
    EXPECT_EQ(back.Protocol, u.Protocol);
    EXPECT_EQ(back.User, u.User);
    EXPECT_EQ(back.Password, u.Password);
    EXPECT_EQ(back.Host, u.Host);
    EXPECT_EQ(back.Port, u.Port);
    EXPECT_EQ(back.Dir, u.Dir);
    EXPECT_EQ(back.FileName, u.FileName);
    EXPECT_EQ(back.Query, u.Query);
    EXPECT_EQ(ComposeUrl(const_cast<TUrl&>(back)), composed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlComposeTest,
    ::testing::Values(ComposeCase{"http://host/dir/file.zip", "http://host:80/dir/file.zip"},
                      ComposeCase{"http://host/get.php?id=7", "http://host:80/get.php?id=7"},
                      ComposeCase{"http://host/cgi?a=b:c", "http://host:0/cgi?a=b:c"},
                      ComposeCase{"http://host", "http://host:80/"},
                      ComposeCase{"http://user:pa:ss@host:8080/d/f.txt", "http://user:pa:ss@host:8080/d/f.txt"},
                      ComposeCase{"ftp://me@mail.org:secret@host/f", "ftp://me@mail.org:secret@host:21/f"},
                      ComposeCase{"ftp://bob@host/pub/f.iso", "ftp://bob@host:21/pub/f.iso"},
                      ComposeCase{"ftphost/pub/a.tar.gz", "ftp://anonymous:kalvo@example.com@ftphost:21/pub/a.tar.gz"},
                      ComposeCase{"https://host/f", "https://host:443/f"},
                      ComposeCase{"http://host/q?u=/a/b.zip", "http://host:80/q?u=/a/b.zip"},
                      ComposeCase{"http://host:70000/f", "http://host:70000/f"}));

TEST_F(UrlTest, ComposeAddsMissingSlashesToDirAndWritesThemBack)
{
    TUrl u("http://host/f");
    u.Dir = "pub";
    EXPECT_EQ(ComposeUrl(u), "http://host:80/pub/f");
    EXPECT_EQ(u.Dir, "/pub/");
}

TEST_F(UrlTest, ComposeRejectsAddressWithoutScheme)
{
    TUrl u("no scheme here");
    EXPECT_THROW(ComposeUrl(u), std::invalid_argument);
}

TEST_F(UrlTest, AnonymousDefaultsOnlyForFtpWithoutUser)
{
    TUrl http("http://host/f");
    EXPECT_TRUE(http.User.empty());
    TUrl ftp("ftp://host/f");
    EXPECT_EQ(ftp.User, "anonymous");
    EXPECT_EQ(ftp.Password, AnonymousFtpPassword);
    TUrl named("ftp://alice:pw@host/f");
    EXPECT_EQ(named.User, "alice");
    EXPECT_EQ(named.Password, "pw");
}

TEST_F(UrlTest, AddressWithoutSchemeGetsTranslatedUnknown)
{
    InitTranslatedConstants([](const std::string& english) { return english == "Unknown" ? "Unbekannt" : english; });
    const TUrl translated("no scheme");
    InitTranslatedConstants();
    EXPECT_EQ(translated.Protocol, "Unbekannt");
    EXPECT_EQ(TUrl("no scheme").Protocol, "Unknown");
}

}  // namespace
