/*
 * Tests the store of per-server and per-domain statistics. Pings and download speeds are folded
 * into rounded running averages under a lowercase host key, and each host also feeds the entry of
 * its top-level domain. The tests feed TServerStats through AddPing and AddSpeed, then check the
 * ping-sorted Servers and Domains lists, the ordering of mirror lists, the tab-separated
 * serverstats.txt that is saved later or at Flush and read back by a new instance, and the two
 * HTML statistics pages. Every fixture works in a temporary folder except the last one, which uses
 * the program's home folder.
 */
#include "engine/ServerStats.h"

#include "core/AtomicFile.h"
#include "support/TestEnvironment.h"
#include "support/WaitFor.h"

#include <QFile>
#include <QLocale>

#include <filesystem>
#include <memory>
#include <vector>

using namespace kalvo;

namespace {

class ServerStatsTest : public test::TempDirTest {
protected:
    // The folder is handed over with a trailing slash. Load builds a fresh instance that only sees
    // what an earlier instance saved to disk.
    std::string Folder() const { return Dir() + "/"; }
    std::unique_ptr<TServerStats> Load() const { return std::make_unique<TServerStats>(Folder()); }
    static bool Exists(const std::string& path) { return std::filesystem::exists(path); }

    // Reduces entries to their names, for checks that only care about order.
    std::vector<std::string> Names(const std::vector<TServer>& list) const
    {
        std::vector<std::string> names;
        for (const TServer& s : list)
            names.push_back(s.Name);
        return names;
    }
};

// Pings are fed in order, followed by the expected average and count. A count of 0 means no ping
// was accepted.
struct PingCase {
    std::vector<int32_t> pings;
    int32_t avgPing;
    int32_t pingCount;
};

class PingAverageTest : public ServerStatsTest, public ::testing::WithParamInterface<PingCase> {};

TEST_P(PingAverageTest, KeepsRoundedRunningAverage)
{
    TServerStats stats(Folder());
    for (int32_t ping : GetParam().pings)
        stats.AddPing("host.example.org", ping);
    // When every ping is rejected, neither a host entry nor a domain entry may appear.
    if (GetParam().pingCount == 0) {
        EXPECT_TRUE(stats.Servers().empty());
        EXPECT_TRUE(stats.Domains().empty());
        return;
    }
    ASSERT_EQ(stats.Servers().size(), 1u);
    // TServer holds name, average ping, ping count, average speed and speed count, the same order
    // as the fields in the saved file.
    EXPECT_EQ(stats.Servers()[0], (TServer{"host.example.org", GetParam().avgPing, GetParam().pingCount, 0, 0}));
    ASSERT_EQ(stats.Domains().size(), 1u);
    // The only host's domain "org" carries the same average and count.
    EXPECT_EQ(stats.Domains()[0], (TServer{"org", GetParam().avgPing, GetParam().pingCount, 0, 0}));
}

// Averages round half to even: 75.5 becomes 76, 10.5 becomes 10 and 11.5 becomes 12. Accepted
// pings run from 0 to 9998, so 9999 and negatives are dropped. In the last case only 20 and 40
// count, which gives an average of 30 over 2.
INSTANTIATE_TEST_SUITE_P(Cases, PingAverageTest,
                         ::testing::Values(PingCase{{100, 51}, 76, 2},  // 75.5 rounds to even
                                           PingCase{{100, 50}, 75, 2},
                                           PingCase{{10, 11}, 10, 2},  // 10.5 rounds to even
                                           PingCase{{11, 12}, 12, 2},  // 11.5 rounds to even
                                           PingCase{{30, 30, 60}, 40, 3}, PingCase{{0}, 0, 1},
                                           PingCase{{9998}, 9998, 1}, PingCase{{9999}, 0, 0}, PingCase{{-1}, 0, 0},
                                           PingCase{{20, 9999, 100000, -5, 40}, 30, 2}));

TEST_F(ServerStatsTest, HostNamesIgnoreCaseAndShareTheirDomain)
{
    TServerStats stats(Folder());
    // The two spellings are one key, so mirror.example.com averages 10 and 30 into 20 with a count
    // of 2.
    stats.AddPing("Mirror.Example.COM", 10);
    stats.AddPing("mirror.example.com", 30);
    stats.AddPing("other.com", 50);
    stats.AddPing("localhost", 7);
    // Servers are sorted by average ping (7, 20, 50). The domain "com" averages all three pings it
    // received, (10+30+50)/3 = 30, not the host averages.
    EXPECT_EQ(stats.Servers(),
              (std::vector<TServer>{
                  {"localhost", 7, 1, 0, 0}, {"mirror.example.com", 20, 2, 0, 0}, {"other.com", 50, 1, 0, 0}}));
    // A host without a dot counts for the empty domain.
    EXPECT_EQ(stats.Domains(), (std::vector<TServer>{{"", 7, 1, 0, 0}, {"com", 30, 3, 0, 0}}));
}

TEST_F(ServerStatsTest, TopLevelDomainIsTextAfterLastDot)
{
    // The port is stripped before the last dot is searched, so "host:21" has no dot and gives an
    // empty domain. An IP address yields its last number, and the result is capped at 255
    // characters.
    EXPECT_EQ(TopLevelDomain("a.b.example.net"), "net");
    EXPECT_EQ(TopLevelDomain("10.0.0.1"), "1");
    EXPECT_EQ(TopLevelDomain("host"), "");
    EXPECT_EQ(TopLevelDomain("trailing."), "");
    EXPECT_EQ(TopLevelDomain("x." + std::string(300, 'd')), std::string(255, 'd'));
    EXPECT_EQ(TopLevelDomain("mirror.example.org:8080"), "org");
    EXPECT_EQ(TopLevelDomain("host:21"), "");
}

// Two servers on one host are two entries: the port is part of the key unless
// it is the scheme's own.
TEST_F(ServerStatsTest, ServersAreKeyedByHostAndPort)
{
    struct Case {
        const char* url;
        const char* key;
    };
    // Only the scheme's own port is dropped from the key: 80 for http, while https keeps an
    // explicit :80.
    for (const Case& c : {Case{"http://Mirror.Example.org/a", "mirror.example.org"},
                          Case{"http://mirror.example.org:80/a", "mirror.example.org"},
                          Case{"http://mirror.example.org:8080/a", "mirror.example.org:8080"},
                          Case{"https://mirror.example.org/a", "mirror.example.org"},
                          Case{"https://mirror.example.org:80/a", "mirror.example.org:80"},
                          Case{"ftp://mirror.example.org/a", "mirror.example.org"},
                          Case{"ftp://mirror.example.org:2121/a", "mirror.example.org:2121"}})
        EXPECT_EQ(ServerKey(TUrl(c.url)), c.key) << c.url;

    TServerStats stats(Folder());
    // The two ports give two server entries, yet both fall under the single domain "1".
    stats.AddPing(ServerKey(TUrl("http://127.0.0.1:18600/f")), 2);
    stats.AddPing(ServerKey(TUrl("http://127.0.0.1:18601/f")), 3);
    stats.AddSpeed(ServerKey(TUrl("http://127.0.0.1:18600/f")), 8000000);
    stats.AddSpeed(ServerKey(TUrl("http://127.0.0.1:18601/f")), 1000000);
    EXPECT_EQ(stats.RecordedSpeed(TUrl("http://127.0.0.1:18600/other")), 8000000);
    EXPECT_EQ(stats.RecordedSpeed(TUrl("http://127.0.0.1:18601/other")), 1000000);
    EXPECT_EQ(stats.RecordedSpeed(TUrl("http://127.0.0.1/other")), 0);
    ASSERT_EQ(stats.Domains().size(), 1u);
    EXPECT_EQ(stats.Domains()[0].Name, "1");
}

TEST_F(ServerStatsTest, SpeedsOnlyForHostsWithPings)
{
    TServerStats stats(Folder());
    // A speed for a host that has neither a host entry nor a domain entry is discarded.
    stats.AddSpeed("unknown.example.org", 5000);
    EXPECT_TRUE(stats.Servers().empty());
    EXPECT_TRUE(stats.Domains().empty());

    stats.AddPing("a.example.org", 20);
    stats.AddSpeed("A.example.org", 1000);
    stats.AddSpeed("a.example.org", 2001);  // 1500.5 rounds to even
    stats.AddSpeed("b.example.org", 9000);  // no host entry, but its domain has one
    EXPECT_EQ(stats.Servers(), (std::vector<TServer>{{"a.example.org", 20, 1, 1500, 2}}));
    // The domain averages all three speeds: (1000+2001+9000)/3 = 4000.33, which becomes 4000 with
    // a count of 3.
    EXPECT_EQ(stats.Domains(), (std::vector<TServer>{{"org", 20, 1, 4000, 3}}));
}

TEST_F(ServerStatsTest, KeepsPingOrderWithEqualValuesBehind)
{
    TServerStats stats(Folder());
    stats.AddPing("a.x", 50);
    stats.AddPing("b.x", 20);
    stats.AddPing("c.x", 50);
    stats.AddPing("d.x", 20);
    // The list stays sorted by average ping ascending, and equal averages keep the order in which
    // they were added.
    EXPECT_EQ(Names(stats.Servers()), (std::vector<std::string>{"b.x", "d.x", "a.x", "c.x"}));
    stats.AddPing("a.x", 10);  // average 30 moves it between the 20s and c.x
    EXPECT_EQ(Names(stats.Servers()), (std::vector<std::string>{"b.x", "d.x", "a.x", "c.x"}));
    stats.AddPing("b.x", 100);  // average 60 moves it to the end
    EXPECT_EQ(Names(stats.Servers()), (std::vector<std::string>{"d.x", "a.x", "c.x", "b.x"}));
}

TEST_F(ServerStatsTest, FullListTakesOnlyFasterNewcomers)
{
    TServerStats stats(Folder());
    // Fills the list to its 100 entries with pings from 200 to 299.
    for (int i = 0; i < 100; ++i)
        stats.AddPing("host" + std::to_string(i) + ".example", 200 + i);
    ASSERT_EQ(stats.Servers().size(), 100u);

    // At 300 the newcomer is slower than the slowest entry (299) and is turned away.
    stats.AddPing("slow.example", 300);
    EXPECT_EQ(stats.Servers().size(), 100u);
    EXPECT_EQ(stats.Servers().back().Name, "host99.example");

    // At 10 the newcomer goes to the front, and the slowest entry (host99, 299) is pushed out.
    stats.AddPing("fast.example", 10);
    EXPECT_EQ(stats.Servers().size(), 100u);
    EXPECT_EQ(stats.Servers().front().Name, "fast.example");
    EXPECT_EQ(stats.Servers().back().Name, "host98.example");
}

TEST_F(ServerStatsTest, SortMirrorListUsesHostElseDomainAverages)
{
    TServerStats stats(Folder());
    stats.AddPing("slow.example.de", 80);
    stats.AddPing("known.example.fr", 50);
    stats.AddPing("quick.example.nl", 30);

    TOwnedMirrorList mirrors;
    TFileMirror* unknown = mirrors.Add(std::make_unique<TFileMirror>("http://nowhere.example.org/f"));
    TFileMirror* slow = mirrors.Add(std::make_unique<TFileMirror>("http://SLOW.example.de/f"));
    TFileMirror* domainOnly = mirrors.Add(std::make_unique<TFileMirror>("ftp://other.example.fr/f"));
    TFileMirror* quick = mirrors.Add(std::make_unique<TFileMirror>("http://quick.example.nl/f"));
    // Each mirror is ranked by its host average, or failing that by its domain average, and 9999
    // stands for unknown. That gives quick 30, other.example.fr through "fr" 50, SLOW matched
    // case-insensitively at 80, and nowhere last.
    stats.SortMirrorList(mirrors);

    EXPECT_EQ(mirrors.Get(0), quick);
    EXPECT_EQ(mirrors.Get(1), domainOnly);
    EXPECT_EQ(mirrors.Get(2), slow);
    EXPECT_EQ(mirrors.Get(3), unknown);
    EXPECT_EQ(domainOnly->ServerAvgPing, 9999);
    EXPECT_EQ(domainOnly->DomainAvgPing, 50);
    EXPECT_EQ(slow->ServerAvgPing, 80);
    EXPECT_EQ(unknown->ServerAvgPing, 9999);
    EXPECT_EQ(unknown->DomainAvgPing, 9999);

    // The referencing list sorts the same way.
    TMirrorList refs;
    // The mirrors are added in a different order so that the result cannot just reflect the input
    // order.
    for (TFileMirror* m : {unknown, slow, quick, domainOnly})
        refs.Add(m);
    stats.SortMirrorList(refs);
    EXPECT_EQ(refs.Get(0), quick);
    EXPECT_EQ(refs.Get(3), unknown);
}

TEST_F(ServerStatsTest, FileRoundTrip)
{
    {
        TServerStats stats(Folder());
        stats.AddPing("b.example.com", 40);
        stats.AddPing("a.example.net", 20);
        stats.AddSpeed("a.example.net", 123456);
    }
    // The file exists once the scoped instance is destroyed. It starts with the count of server
    // lines, then the server lines, then the domain lines, each as name, ping, ping count, speed
    // and speed count, separated by tabs and ended by CRLF, in ping order.
    EXPECT_EQ(ReadWholeFile(PathOf("serverstats.txt")), "2\r\n"
                                                        "a.example.net\t20\t1\t123456\t1\r\n"
                                                        "b.example.com\t40\t1\t0\t0\r\n"
                                                        "net\t20\t1\t123456\t1\r\n"
                                                        "com\t40\t1\t0\t0\r\n");

    const auto loaded = Load();
    EXPECT_EQ(loaded->Servers(),
              (std::vector<TServer>{{"a.example.net", 20, 1, 123456, 1}, {"b.example.com", 40, 1, 0, 0}}));
    EXPECT_EQ(loaded->Domains(), (std::vector<TServer>{{"net", 20, 1, 123456, 1}, {"com", 40, 1, 0, 0}}));
}

// Samples are not saved one by one: the file is written once, kStatsSaveDelay
// after the first change, and a later change waits for Flush (the end of the program).
TEST_F(ServerStatsTest, ChangesAreSavedTogetherLaterAndAtFlush)
{
    TServerStats stats(Folder());
    stats.AddPing("a.example.net", 20);
    stats.AddPing("b.example.com", 40);
    EXPECT_FALSE(Exists(stats.StatsFile));
    EXPECT_TRUE(stats.Unsaved());
    // Nothing is on disk right after the changes. The file only shows up after the save delay, and
    // the wait allows three times that delay.
    ASSERT_TRUE(test::WaitFor([&] { return Exists(stats.StatsFile); }, std::chrono::milliseconds(kStatsSaveDelay * 3)));
    EXPECT_FALSE(stats.Unsaved());
    EXPECT_NE(ReadWholeFile(stats.StatsFile).find("b.example.com\t40"), std::string::npos);

    stats.AddSpeed("a.example.net", 123456);
    // Once the first delayed save is done, a further change stays in memory until Flush.
    EXPECT_EQ(ReadWholeFile(stats.StatsFile).find("123456"), std::string::npos);
    stats.Flush();
    EXPECT_NE(ReadWholeFile(stats.StatsFile).find("a.example.net\t20\t1\t123456\t1"), std::string::npos);
    EXPECT_FALSE(stats.Unsaved());
}

TEST_F(ServerStatsTest, LoadingSkipsMalformedLinesAndKeepsTheRest)
{
    // The header 4 counts the first four lines as server lines, malformed ones included. The
    // remaining lines are domains, and both LF and CRLF endings are read.
    WriteFile("serverstats.txt",
              "4\n"
              "good.example\t10\t1\t0\t0\n"
              "broken line without tabs\n"
              "neg.example\t-4\t1\t0\t0\n"
              "good.example\t99\t1\t0\t0\n"  // a second entry of a name is dropped
              "net\t30\t2\t500\t1\tsixth field ignored\n"
              "junk\tx\t1\t0\t0\r\n"
              "org\t5\t1\t0\t0\r\n");
    const auto stats = Load();
    EXPECT_EQ(stats->Servers(), (std::vector<TServer>{{"good.example", 10, 1, 0, 0}}));
    // Only the valid lines survive: the negative ping, the missing tabs, the duplicate name and
    // the non-numeric "x" are dropped, and a sixth field is ignored. Domains are re-sorted by
    // ping, so org (5) comes before net (30).
    EXPECT_EQ(stats->Domains(), (std::vector<TServer>{{"org", 5, 1, 0, 0}, {"net", 30, 2, 500, 1}}));
}

TEST_F(ServerStatsTest, UnusableFilesGiveEmptyLists)
{
    // Covers an empty file, a non-numeric header, a negative header and binary bytes.
    for (const char* content : {"", "many\nhost\t1\t1\t0\t0\n", "-1\n", "\x01\x02\xff"}) {
        WriteFile("serverstats.txt", content);
        const auto stats = Load();
        EXPECT_TRUE(stats->Servers().empty()) << content;
        EXPECT_TRUE(stats->Domains().empty()) << content;
    }
    // A missing file also yields empty lists.
    QFile::remove(QString::fromStdString(PathOf("serverstats.txt")));
    EXPECT_TRUE(Load()->Servers().empty());
}

class ServerStatsPageTest : public ServerStatsTest {
protected:
    // Uses the C locale so that speeds use a dot as the decimal separator. TearDown restores the
    // system locale for the other tests.
    void SetUp() override { QLocale::setDefault(QLocale::c()); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }

    const std::string font = "<font size=\"2\" color=\"#000000\" face=\"verdana,arial\">";
    const std::string head = "<HTML><HEAD><TITLE>Server Statistics</TITLE></HEAD><BODY>\r\n"
                             "<table width=\"95%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\r\n";

    // Builds one table row of the pages. Rows alternate, starting with a plain one and following
    // with a grey one.
    std::string Row(bool grey, const std::string& name, const std::string& ping, const std::string& speed) const
    {
        return std::string(grey ? "<tr bgcolor=\"#eeeeee\"><td>" : "<tr><td>") + font + name + "</font></td><td>" +
               font + ping + "</font></td><td>" + font + speed + "</font></td></tr>\r\n";
    }
};

TEST_F(ServerStatsPageTest, PagesListEntriesInPingAndSpeedOrder)
{
    TServerStats stats(Folder());
    stats.AddPing("fast.example.com", 20);
    stats.AddPing("slow.example.com", 60);
    stats.AddSpeed("slow.example.com", 123456);
    stats.AddSpeed("fast.example.com", 100000);
    stats.WriteStatisticsPages();

    // Speeds appear in kB/s of 1000 bytes with one decimal cut off, not rounded: 123456 shows as
    // 123.4 and 100000 as 100. The domain ".com" averages (20+60)/2 = 40 ms and (123456+100000)/2
    // = 111728, which shows as 111.7.
    const std::string pingPage =
        head + "<tr bgcolor=\"#cccccc\"><td><b>Server</b></td><td><b>Average Ping [ms]</b></td><td><b><a href=\"" +
        stats.SpeedPage + "\">Average Download Speed per Connection [kB/s]</a></b></td></tr>\r\n" +
        Row(false, "fast.example.com", "20", "100") + Row(true, "slow.example.com", "60", "123.4") +
        "</table><br><br>\r\n"
        "<A name=\"section2\"><table width=\"95%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\r\n"
        "<tr bgcolor=\"#cccccc\"><td><b>Top Domain</b></td><td><b>Average Ping [ms]</b></td><td><b><a href=\"" +
        stats.SpeedPage + "#section2\">Average Download Speed per Connection[kB/s]</a></b></td></tr>\r\n" +
        Row(false, ".com", "40", "111.7") + "</table></body></html>\r\n";
    EXPECT_EQ(ReadWholeFile(stats.PingPage), pingPage);

    // The speed page sorts by speed, fastest first, and links back to the ping page. Its domain
    // rows carry no font tags.
    const std::string speedPage =
        head + "<tr bgcolor=\"#cccccc\"><td><b>Server</b></td><td><b><a href=\"" + stats.PingPage +
        "\">Average Ping [ms]</a></b></td><td><b>Average Download Speed [kB/s]</b></td></tr>\r\n" +
        Row(false, "slow.example.com", "60", "123.4") + Row(true, "fast.example.com", "20", "100") +
        "</table><br><br>\r\n"
        "<A name=\"section2\"></A><table width=\"95%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\">\r\n"
        "<tr bgcolor=\"#cccccc\"><td><b>Top Domain</b></td><td><b><a href=\"" +
        stats.PingPage +
        "#section2\">Average Ping [ms]</a></b></td><td><b>Average Download Speed [kB/s]</b></td></tr>\r\n"
        "<tr><td>.com</td><td>40</td><td>111.7</td></tr>\r\n"
        "</table></body></html>\r\n";
    EXPECT_EQ(ReadWholeFile(stats.SpeedPage), speedPage);

    // The statistics are left in ping order.
    EXPECT_EQ(Names(stats.Servers()), (std::vector<std::string>{"fast.example.com", "slow.example.com"}));
    // Writing the pages leaves the saved order by ping as well.
    EXPECT_EQ(Names(Load()->Servers()), (std::vector<std::string>{"fast.example.com", "slow.example.com"}));
}

TEST_F(ServerStatsPageTest, ZeroValuesShowAsNotAvailableAndRowsAlternate)
{
    TServerStats stats(Folder());
    // A ping of 0 is accepted, and both a zero ping and an absent speed print as N/A.
    for (const char* host : {"a.x", "b.x", "c.x"})
        stats.AddPing(host, 0);
    const std::string page = stats.PingPageText();
    EXPECT_NE(
        page.find(Row(false, "a.x", "N/A", "N/A") + Row(true, "b.x", "N/A", "N/A") + Row(false, "c.x", "N/A", "N/A")),
        std::string::npos);
}

TEST_F(ServerStatsPageTest, SpeedUsesLocaleDecimalSeparator)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TServerStats stats(Folder());
    stats.AddPing("a.example.de", 10);
    stats.AddSpeed("a.example.de", 1234567);
    // 1234567 bytes/s is 1234.567 kB/s. It prints as 1234,5, with a comma and no thousands
    // grouping.
    EXPECT_NE(stats.PingPageText().find(">1234,5</font>"), std::string::npos);
}

TEST_F(ServerStatsPageTest, HostNamesCannotInjectMarkup)
{
    TServerStats stats(Folder());
    // The host name contains the characters <, > and ". The pages must show them as entities.
    stats.AddPing("<script>alert(1)</script>.\"><b>", 10);
    for (const std::string& page : {stats.PingPageText(), stats.SpeedPageText()}) {
        EXPECT_EQ(page.find("<script>"), std::string::npos);
        EXPECT_EQ(page.find("\"><b>"), std::string::npos);
        EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;.&quot;&gt;&lt;b&gt;"), std::string::npos);
    }
}

TEST_F(ServerStatsPageTest, ClearDeletesFilesAndEmptiesLists)
{
    TServerStats stats(Folder());
    stats.AddPing("a.example.org", 10);
    stats.WriteStatisticsPages();
    ASSERT_TRUE(Exists(stats.StatsFile) && Exists(stats.PingPage) && Exists(stats.SpeedPage));

    // Clear deletes the statistics file and both pages and empties both lists.
    stats.Clear();
    EXPECT_FALSE(Exists(stats.StatsFile));
    EXPECT_FALSE(Exists(stats.PingPage));
    EXPECT_FALSE(Exists(stats.SpeedPage));
    EXPECT_TRUE(stats.Servers().empty());
    EXPECT_TRUE(stats.Domains().empty());

    // Writing the pages after Clear gives header-only tables and also saves an empty statistics
    // file whose count is 0.
    stats.WriteStatisticsPages();
    const std::string page = ReadWholeFile(stats.PingPage);
    EXPECT_EQ(page.find("<tr><td>"), std::string::npos);  // only the header rows
    EXPECT_NE(page.find("<b>Top Domain</b>"), std::string::npos);
    EXPECT_EQ(ReadWholeFile(stats.StatsFile), "0\r\n");
}

}  // namespace

namespace {

class ProgramServerStatsTest : public test::IsolatedTest {};

TEST_F(ProgramServerStatsTest, KeepsItsFilesInProgramFolder)
{
    {
        // Without a folder argument the files are placed in HomeDir(). The entries are saved when
        // the scope ends and are read back by a second default instance.
        TServerStats stats;
        EXPECT_EQ(stats.StatsFile, HomeDir() + "/serverstats.txt");
        EXPECT_EQ(stats.PingPage, HomeDir() + "/StatisticsPing.html");
        EXPECT_EQ(stats.SpeedPage, HomeDir() + "/StatisticsSpeed.html");
        stats.AddPing("mirror.example.org", 42);
        stats.AddSpeed("mirror.example.org", 4096);
    }
    const TServerStats loaded;
    EXPECT_EQ(loaded.Servers(), (std::vector<TServer>{{"mirror.example.org", 42, 1, 4096, 1}}));
    EXPECT_EQ(loaded.Domains(), (std::vector<TServer>{{"org", 42, 1, 4096, 1}}));
}

}  // namespace
