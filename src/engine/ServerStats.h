// Ping and speed averages per server and per top-level domain, kept across
// runs in "serverstats.txt" and shown as two HTML pages.
#pragma once

#include "engine/FileMirror.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

class QTimer;

namespace kalvo {

struct TServer {
    std::string Name;     // lower-case host name, or top-level domain without its dot
    int32_t AvgPing = 0;  // milliseconds
    int32_t PingCount = 0;
    int32_t AvgSpeed = 0;  // bytes per second, 0 when none recorded
    int32_t SpeedCount = 0;

    bool operator==(const TServer&) const = default;
};

// Test and log output of an entry.
std::ostream& operator<<(std::ostream& os, const TServer& s);

// The text after the last "." of a host (empty when it has none), at most
// 255 characters; a ":port" after the host (a ServerKey) is left out.
std::string TopLevelDomain(const std::string& host);

// The name a server's statistics are kept under: the lower-case host, with
// ":" + port when the address's port is not its scheme's default, so that two
// servers on one host are two entries.
std::string ServerKey(const TUrl& url);

// The operations that save (WriteStatisticsPages, ShowStatistics, Flush)
// throw when a file cannot be written; their callers contain the failure.
// AddPing and AddSpeed only note the change: the statistics file is written
// kStatsSaveDelay after the first change that is not on disk yet (a failure
// is then reported), by Flush, and when the object goes.
// Construction never throws: an unreadable file gives empty lists.
// Milliseconds a change of the statistics may wait for its save.
inline constexpr int kStatsSaveDelay = 5000;

class TServerStats {
public:
    // Most entries each list keeps.
    static constexpr size_t MaxEntries = 100;

    // Keeps its files in the program folder and loads the statistics file.
    TServerStats();
    // Keeps its files in `folder` (with a trailing "/") and loads the statistics file.
    explicit TServerStats(const std::string& folder);
    // Writes a change that is not on disk yet.
    ~TServerStats();
    TServerStats(const TServerStats&) = delete;
    TServerStats& operator=(const TServerStats&) = delete;

    const std::vector<TServer>& Servers() const { return servers_; }
    const std::vector<TServer>& Domains() const { return domains_; }
    const std::string StatsFile;  // "serverstats.txt"
    const std::string PingPage;   // "StatisticsPing.html"
    const std::string SpeedPage;  // "StatisticsSpeed.html"

    // Records a ping of 0..9998 ms for the host and its top-level domain.
    void AddPing(const std::string& host, int32_t ping);
    // Records a range speed for a host (and its domain) that has a ping entry.
    void AddSpeed(const std::string& host, int32_t speed);
    // A change is not on disk yet.
    bool Unsaved() const { return unsaved_; }
    // Writes a change that is not on disk yet, now (at the end of the program).
    void Flush();
    // Fills every mirror's ServerAvgPing and DomainAvgPing (9999 when not
    // listed) and orders the list by them, the host's average first.
    void SortMirrorList(TMirrorList& list) const;
    void SortMirrorList(TOwnedMirrorList& list) const;
    // The average speed per connection recorded for the address's server
    // (ServerKey), bytes per second; 0 when none.
    int32_t RecordedSpeed(const TUrl& url) const;
    // Writes both pages and opens the ping page in the browser.
    void ShowStatistics();
    // Writes both pages (ping page in ping order, speed page in speed order)
    // and saves the statistics in ping order.
    void WriteStatisticsPages();
    // Deletes the three files and empties both lists.
    void Clear();

    // The statistics file is written atomically, not flushed to the disk (a
    // crash of the system may lose the last changes). Loading skips malformed
    // lines; a missing file gives empty lists. Both throw when the file
    // cannot be written or read.
    void SaveToFile() const;
    void LoadFromFile();

    // The page texts for the lists in their current order.
    std::string PingPageText() const;
    std::string SpeedPageText() const;

private:
    // Saves kStatsSaveDelay after the first change that is not on disk yet.
    void SaveSoon();
    void FillAverages(const TMirrorList& list) const;
    static bool RecordedFaster(const TFileMirror& a, const TFileMirror& b);

    std::vector<TServer> servers_;
    std::vector<TServer> domains_;
    mutable bool unsaved_ = false;   // SaveToFile clears it
    std::unique_ptr<QTimer> timer_;  // the delayed save, made at the first change
};

// The program's one statistics store, loaded at first use.
TServerStats& ServerStats();

}  // namespace kalvo
