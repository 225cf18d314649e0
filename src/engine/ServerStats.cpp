/*
 * Keeps two lists of TServer averages, one per server key and one per top-level domain, each in
 * ascending ping order and capped at MaxEntries. AddPing moves or inserts an entry at its new ping
 * position. AddSpeed only updates entries that already exist, so a speed is kept only for a name
 * with a ping. Every change sets unsaved_ and starts a single-shot timer. The timer, Flush and the
 * destructor write a CRLF text file whose first line counts the host entries, followed by the
 * hosts and then the domains. WriteStatisticsPages sorts by speed for the speed page, then
 * restores ping order before saving.
 */
#include "engine/ServerStats.h"

#include "core/AtomicFile.h"
#include "core/Decimal.h"
#include "core/NoCase.h"
#include "core/ReportError.h"
#include "platform/Locations.h"
#include "platform/Shell.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <ostream>
#include <set>

namespace kalvo {

namespace {

constexpr const char* CRLF = "\r\n";
constexpr size_t MaxDomainLength = 255;

// The running average after one more value, rounded half to even.
int32_t NextAverage(int32_t average, int32_t count, int32_t value)
{
    // The old average is weighted by its count. Example: average 100 over 3 values, plus a value
    // of 200, gives (200 + 300) / 4 = 125. Under the default rounding mode nearbyint takes 2.5 to
    // 2.
    return int32_t(std::nearbyint((double(value) + double(average) * count) / (double(count) + 1)));
}

int32_t Incremented(int32_t count)
{
    // Stops at the int32 maximum instead of overflowing; from then on the average keeps weighting
    // by that count.
    return count == std::numeric_limits<int32_t>::max() ? count : count + 1;
}

std::vector<TServer>::iterator Find(std::vector<TServer>& list, const std::string& name)
{
    return std::find_if(list.begin(), list.end(), [&](const TServer& s) { return s.Name == name; });
}

const TServer* Find(const std::vector<TServer>& list, const std::string& name)
{
    const auto it = std::find_if(list.begin(), list.end(), [&](const TServer& s) { return s.Name == name; });
    return it == list.end() ? nullptr : &*it;
}

// Index of the first entry slower than `ping`: equal values go behind.
size_t InsertPosition(const std::vector<TServer>& list, int32_t ping)
{
    // upper_bound needs the list in ascending ping order, which UpdatePing and Normalise keep.
    return size_t(std::upper_bound(list.begin(), list.end(), ping,
                                   [](int32_t value, const TServer& s) { return value < s.AvgPing; }) -
                  list.begin());
}

void UpdatePing(std::vector<TServer>& list, const std::string& name, int32_t ping)
{
    if (auto it = Find(list, name); it != list.end()) {
        // A copy is taken because erase invalidates the iterator. The entry goes back in at its
        // new ping position, after any entries with an equal average.
        TServer server = *it;
        server.AvgPing = NextAverage(server.AvgPing, server.PingCount, ping);
        server.PingCount = Incremented(server.PingCount);
        list.erase(it);
        list.insert(list.begin() + std::ptrdiff_t(InsertPosition(list, server.AvgPing)), server);
        return;
    }
    const size_t position = InsertPosition(list, ping);
    // A new name whose ping would land past the last kept slot is dropped instead of pushing out a
    // faster entry.
    if (position >= TServerStats::MaxEntries)
        return;
    list.insert(list.begin() + std::ptrdiff_t(position), TServer{name, ping, 1, 0, 0});
    // Inserting into a full list pushes the slowest entry off the end.
    if (list.size() > TServerStats::MaxEntries)
        list.resize(TServerStats::MaxEntries);
}

void UpdateSpeed(std::vector<TServer>& list, const std::string& name, int32_t speed)
{
    if (auto it = Find(list, name); it != list.end()) {
        // A name without a ping entry gets no speed, since nothing is inserted here.
        it->AvgSpeed = NextAverage(it->AvgSpeed, it->SpeedCount, speed);
        it->SpeedCount = Incremented(it->SpeedCount);
    }
}

void SortByPing(std::vector<TServer>& list)
{
    // stable_sort keeps entries with equal values in their present order.
    std::stable_sort(list.begin(), list.end(),
                     [](const TServer& a, const TServer& b) { return a.AvgPing < b.AvgPing; });
}

void SortBySpeedDescending(std::vector<TServer>& list)
{
    std::stable_sort(list.begin(), list.end(),
                     [](const TServer& a, const TServer& b) { return a.AvgSpeed > b.AvgSpeed; });
}

// ----- statistics file -----

std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        // Lines may end in LF or CRLF. A trailing newline gives no empty last line, but blank
        // lines inside the text are kept.
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

bool ParseNonNegative(std::string_view text, int32_t& value)
{
    // On failure the old value is left as it was, and only the return tells whether the text
    // parsed.
    const std::optional<int32_t> number = WholeDecimal<int32_t>(text);
    value = number.value_or(value);
    return number.has_value();
}

// "Name TAB AvgPing TAB PingCount TAB AvgSpeed TAB SpeedCount"; the last field
// ends at the line's end or at a sixth TAB.
bool ParseEntry(const std::string& line, TServer& server)
{
    std::vector<std::string_view> fields;
    std::string_view rest(line);
    // Each of the first four fields must end at a TAB; a line with fewer TABs is rejected.
    while (fields.size() < 4) {
        const auto tab = rest.find('\t');
        if (tab == std::string_view::npos)
            return false;
        fields.push_back(rest.substr(0, tab));
        rest.remove_prefix(tab + 1);
    }
    // Example: "a\t1\t2\t3\t4\tx" yields the fields a, 1, 2, 3 and 4, and x is ignored.
    fields.push_back(rest.substr(0, rest.find('\t')));
    server.Name = std::string(fields[0]);
    // Name is set even when a number fails to parse, but the caller then discards the entry.
    return ParseNonNegative(fields[1], server.AvgPing) && ParseNonNegative(fields[2], server.PingCount) &&
           ParseNonNegative(fields[3], server.AvgSpeed) && ParseNonNegative(fields[4], server.SpeedCount);
}

void AppendEntry(std::string& text, const TServer& s)
{
    // Fields are written in the order ParseEntry reads them, one entry per CRLF-ended line.
    text += s.Name + "\t" + std::to_string(s.AvgPing) + "\t" + std::to_string(s.PingCount) + "\t" +
            std::to_string(s.AvgSpeed) + "\t" + std::to_string(s.SpeedCount) + CRLF;
}

// Keeps the first entry of each name, at most MaxEntries, in ping order.
void Normalise(std::vector<TServer>& list)
{
    std::set<std::string> seen;
    // A later duplicate fails the set insert and is erased, so the earliest entry of each name
    // stays.
    std::erase_if(list, [&](const TServer& s) { return !seen.insert(s.Name).second; });
    // Sorting after duplicates are removed means the cut below drops the slowest entries.
    SortByPing(list);
    if (list.size() > TServerStats::MaxEntries)
        list.resize(TServerStats::MaxEntries);
}

// ----- pages -----

std::string HtmlText(const std::string& text)
{
    return QString::fromStdString(text).toHtmlEscaped().toStdString();
}

std::string PingText(const TServer& s)
{
    // An average of 0 ms is shown as N/A, the same as no measurement.
    return s.AvgPing == 0 ? "N/A" : std::to_string(s.AvgPing);
}

// kB/s with one decimal at most (the locale's separator), no trailing zero.
std::string SpeedText(const TServer& s)
{
    if (s.AvgSpeed == 0)
        return "N/A";
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // Integer division drops the last two digits first. Example: 12345 B/s gives 123 / 10.0 =
    // 12.3, and 12000 gives 12.0, which is shown as 12.
    QString text = locale.toString((s.AvgSpeed / 100) / 10.0, 'f', 1);
    // The locale's decimal point is used so that the trailing-zero test also works where that
    // point is a comma.
    const QString zeroDecimal = locale.decimalPoint() + "0";
    if (text.endsWith(zeroDecimal))
        text.chop(zeroDecimal.size());
    return text.toStdString();
}

constexpr const char* Font = "<font size=\"2\" color=\"#000000\" face=\"verdana,arial\">";
constexpr const char* PageStart = "<HTML><HEAD><TITLE>Server Statistics</TITLE></HEAD><BODY>";
constexpr const char* TableStart = "<table width=\"95%\" border=\"0\" cellspacing=\"0\" cellpadding=\"0\">";
constexpr const char* Header = "<tr bgcolor=\"#cccccc\">";

// Rows alternate between the plain opening (even index) and the grey one.
void AppendRows(std::string& page, const std::vector<TServer>& list, const std::string& plain, const std::string& grey,
                bool withFont)
{
    // With fonts, each cell boundary closes the font tag and opens a new one.
    const std::string cell = withFont ? std::string("</font></td><td>") + Font : std::string("</td><td>");
    const std::string end = withFont ? "</font></td></tr>" : "</td></tr>";
    for (size_t i = 0; i < list.size(); ++i)
        page += (i % 2 == 0 ? plain : grey) + HtmlText(list[i].Name) + cell + PingText(list[i]) + cell +
                SpeedText(list[i]) + end + CRLF;
}

// These row openings leave a font tag open for the first cell, and AppendRows closes it.
const std::string PlainRow = std::string("<tr><td>") + Font;
const std::string GreyRow = std::string("<tr bgcolor=\"#eeeeee\"><td>") + Font;

}  // namespace

std::ostream& operator<<(std::ostream& os, const TServer& s)
{
    return os << '{' << s.Name << ' ' << s.AvgPing << ' ' << s.PingCount << ' ' << s.AvgSpeed << ' ' << s.SpeedCount
              << '}';
}

std::string TopLevelDomain(const std::string& key)
{
    // The ":port" suffix is cut off before the last dot is searched for, so "a.b.org:2121" gives
    // "org".
    const std::string host = key.substr(0, key.find(':'));
    const auto dot = host.rfind('.');
    // A host with no dot gives an empty domain, and AddPing then records the domain under that
    // empty name.
    if (dot == std::string::npos)
        return {};
    return host.substr(dot + 1, MaxDomainLength);
}

std::string ServerKey(const TUrl& url)
{
    // Only https, ftp and every other scheme (taken as 80) are told apart.
    const int32_t standard = url.Protocol == "https" ? 443 : url.Protocol == "ftp" ? 21 : 80;
    const std::string host = LowerAscii(url.Host);
    return url.Port == standard ? host : host + ":" + std::to_string(url.Port);
}

TServerStats::TServerStats(const std::string& folder)
    : StatsFile(folder + "serverstats.txt"), PingPage(folder + "StatisticsPing.html"),
      SpeedPage(folder + "StatisticsSpeed.html")
{
    // Contain runs the load under that label and keeps its failure from leaving the constructor.
    Contain("procedure TServerStats.LoadFromFile", [&] { LoadFromFile(); });
}

TServerStats::TServerStats() : TServerStats(ProgramFolder()) {}

TServerStats::~TServerStats()
{
    // Only unsaved changes are written, and Contain keeps a write failure from leaving the
    // destructor.
    if (unsaved_)
        Contain("procedure TServerStats.SaveToFile", [&] { SaveToFile(); });
}

void TServerStats::SaveSoon()
{
    unsaved_ = true;
    // Without an event loop (a tool, a test) the save waits for Flush or the end.
    if (!QCoreApplication::instance())
        return;
    // The timer is made once and reused. Its timeout goes through Flush, which saves only when
    // unsaved_ is still set.
    if (!timer_) {
        timer_ = std::make_unique<QTimer>();
        timer_->setSingleShot(true);
        timer_->setInterval(kStatsSaveDelay);
        QObject::connect(timer_.get(), &QTimer::timeout,
                         [this] { Contain("procedure TServerStats.SaveToFile", [&] { Flush(); }); });
    }
    // A running timer is not restarted, so the save comes kStatsSaveDelay after the first unsaved
    // change, not after the last.
    if (!timer_->isActive())
        timer_->start();
}

void TServerStats::Flush()
{
    // Stopping the timer first keeps a pending timeout from saving a second time.
    if (timer_)
        timer_->stop();
    if (unsaved_)
        SaveToFile();
}

TServerStats& ServerStats()
{
    // A function-local static: it is made on the first call and destroyed at program exit, when
    // its destructor saves pending changes.
    static TServerStats instance;
    return instance;
}

void TServerStats::AddPing(const std::string& host, int32_t ping)
{
    // Negative values and values at or above PingNotMeasured are ignored, so that marker never
    // enters an average.
    if (ping < 0 || ping >= PingNotMeasured)
        return;
    const std::string name = LowerAscii(host);
    UpdatePing(servers_, name, ping);
    // The same measurement also feeds the entry of the host's top-level domain.
    UpdatePing(domains_, TopLevelDomain(name), ping);
    SaveSoon();
}

void TServerStats::AddSpeed(const std::string& host, int32_t speed)
{
    const std::string name = LowerAscii(host);
    UpdateSpeed(servers_, name, speed);
    UpdateSpeed(domains_, TopLevelDomain(name), speed);
    SaveSoon();
}

void TServerStats::FillAverages(const TMirrorList& list) const
{
    for (TFileMirror* mirror : list) {
        const std::string host = ServerKey(mirror->Url);
        const TServer* server = Find(servers_, host);
        const TServer* domain = Find(domains_, TopLevelDomain(host));
        // A mirror with no entry gets PingNotMeasured, which is above any recorded ping, so it
        // sorts behind measured mirrors.
        mirror->ServerAvgPing = server ? server->AvgPing : PingNotMeasured;
        mirror->DomainAvgPing = domain ? domain->AvgPing : PingNotMeasured;
    }
}

int32_t TServerStats::RecordedSpeed(const TUrl& url) const
{
    const TServer* server = Find(servers_, ServerKey(url));
    return server ? server->AvgSpeed : 0;
}

bool TServerStats::RecordedFaster(const TFileMirror& a, const TFileMirror& b)
{
    // The host average is used; the domain average counts only when the host was never measured.
    const auto key = [](const TFileMirror& m) {
        return m.ServerAvgPing != PingNotMeasured ? m.ServerAvgPing : m.DomainAvgPing;
    };
    // Example: an unmeasured host whose domain averages 80 ms sorts before a host measured at 120
    // ms.
    return key(a) < key(b);
}

void TServerStats::SortMirrorList(TMirrorList& list) const
{
    FillAverages(list);
    list.Sort(RecordedFaster);
}

void TServerStats::SortMirrorList(TOwnedMirrorList& list) const
{
    FillAverages(list.Mirrors());
    list.Sort(RecordedFaster);
}

void TServerStats::ShowStatistics()
{
    WriteStatisticsPages();
    Callbrowser(PingPage);
}

void TServerStats::WriteStatisticsPages()
{
    // Each page shows its lists in their current order, so both lists are sorted before each page
    // is written.
    SortByPing(servers_);
    SortByPing(domains_);
    WriteFileAtomic(PingPage, PingPageText());
    SortBySpeedDescending(servers_);
    SortBySpeedDescending(domains_);
    WriteFileAtomic(SpeedPage, SpeedPageText());
    // Ping order is restored because UpdatePing's binary search needs it.
    SortByPing(servers_);
    SortByPing(domains_);
    SaveToFile();
}

void TServerStats::Clear()
{
    // Removal failures, such as a file that is already gone, are ignored.
    for (const std::string* path : {&StatsFile, &PingPage, &SpeedPage})
        QFile::remove(QString::fromStdString(*path));
    servers_.clear();
    domains_.clear();
}

void TServerStats::SaveToFile() const
{
    // The first line counts the host entries, so loading can tell where the domain entries begin.
    std::string text = std::to_string(servers_.size()) + CRLF;
    for (const TServer& s : servers_)
        AppendEntry(text, s);
    for (const TServer& s : domains_)
        AppendEntry(text, s);
    // Averages that a lost update hardly changes: not worth a wait for the disk.
    WriteFileAtomic(StatsFile, text, 0644, TFlush::No);
    unsaved_ = false;
}

void TServerStats::LoadFromFile()
{
    servers_.clear();
    domains_.clear();
    // A missing file is not an error; the lists simply stay empty.
    if (!std::filesystem::exists(StatsFile))
        return;
    const std::vector<std::string> lines = SplitLines(ReadWholeFile(StatsFile));
    int32_t hostCount = 0;
    if (lines.empty() || !ParseNonNegative(lines[0], hostCount)) {
        ReportError("procedure TServerStats.LoadFromFile", "the number of host entries is missing");
        return;
    }
    for (size_t i = 1; i < lines.size(); ++i) {
        TServer server;
        if (ParseEntry(lines[i], server))
            (i <= size_t(hostCount) ? servers_ : domains_).push_back(std::move(server));
        else if (!lines[i].empty())
            ReportError("procedure TServerStats.LoadFromFile", "skipped malformed line " + std::to_string(i + 1));
    }
    // Duplicate names and entries past MaxEntries from the file are dropped, and ping order is
    // restored.
    Normalise(servers_);
    Normalise(domains_);
}

std::string TServerStats::PingPageText() const
{
    std::string page = std::string(PageStart) + CRLF + TableStart + CRLF;
    // The link holds the page's file path, escaped by HtmlText so it cannot break the attribute.
    page += std::string(Header) + "<td><b>Server</b></td><td><b>Average Ping [ms]</b></td><td><b><a href=\"" +
            HtmlText(SpeedPage) + "\">Average Download Speed per Connection [kB/s]</a></b></td></tr>" + CRLF;
    AppendRows(page, servers_, PlainRow, GreyRow, true);
    page += std::string("</table><br><br>") + CRLF;
    page += std::string("<A name=\"section2\">") + TableStart + CRLF;
    page += std::string(Header) + "<td><b>Top Domain</b></td><td><b>Average Ping [ms]</b></td><td><b><a href=\"" +
            HtmlText(SpeedPage) + "#section2\">Average Download Speed per Connection[kB/s]</a></b></td></tr>" + CRLF;
    // Domain rows on the ping page show a leading dot inside the font tag.
    AppendRows(page, domains_, PlainRow + ".", GreyRow + ".", true);
    page += std::string("</table></body></html>") + CRLF;
    return page;
}

std::string TServerStats::SpeedPageText() const
{
    std::string page = std::string(PageStart) + CRLF + TableStart + CRLF;
    page += std::string(Header) + "<td><b>Server</b></td><td><b><a href=\"" + HtmlText(PingPage) +
            "\">Average Ping [ms]</a></b></td><td><b>Average Download Speed [kB/s]</b></td></tr>" + CRLF;
    AppendRows(page, servers_, PlainRow, GreyRow, true);
    page += std::string("</table><br><br>") + CRLF;
    page += std::string("<A name=\"section2\"></A>") + TableStart + CRLF;
    page += std::string(Header) + "<td><b>Top Domain</b></td><td><b><a href=\"" + HtmlText(PingPage) +
            "#section2\">Average Ping [ms]</a></b></td><td><b>Average Download Speed [kB/s]</b></td></tr>" + CRLF;
    // Domain rows on the speed page carry no font tag.
    AppendRows(page, domains_, "<tr><td>.", "<tr bgcolor=\"#eeeeee\"><td>.", false);
    page += std::string("</table></body></html>") + CRLF;
    return page;
}

}  // namespace kalvo
