// One run of kalvo-dl: adds each address of the command line to the download
// system (or resumes the record an earlier run left for the same address and
// final file), shows the progress, reports failures on standard error, and
// ends with the run's exit status once every download is done or given up.
#pragma once

#include "app/CommandLineOptions.h"
#include "app/ProgressPrinter.h"
#include "manager/DownloadSnapshot.h"

#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kalvo {

class TDownloadSystem;
class TLocalDownloadInfo;

// Exit statuses of kalvo-dl.
inline constexpr int ExitDone = 0;
inline constexpr int ExitFailed = 1;
inline constexpr int ExitUsage = 2;
inline constexpr int ExitInterrupted = 130;

class TCommandLineDownloads {
public:
    // `printer` may be null (quiet).
    TCommandLineDownloads(const TCommandLineOptions& options, TDownloadSystem& system,
                          std::unique_ptr<TProgressPrinter> printer);
    ~TCommandLineDownloads();

    // Adds every address; false (with the reason on standard error) when a
    // download could not even be set up.
    bool Start();
    // Pauses every download, which saves its record; lets a download that is
    // joining its parts finish; then OnFinished(130), or 0 when those joins
    // completed every download.
    void Interrupt();

    // Called once, from the event loop, with the exit status of the run.
    std::function<void(int)> OnFinished;

private:
    struct Entry {
        std::string url;
        TLocalDownloadInfo* record = nullptr;
        std::string reportedError;  // the error last written to standard error
        bool finished = false;
    };

    TLocalDownloadInfo* FindResumable(const std::string& url) const;
    TLocalDownloadInfo* FindComplete(const std::string& url) const;
    bool AllDone() const;
    // A record with its final file chosen (the folder is created), or none.
    std::unique_ptr<TLocalDownloadInfo> NewRecord(const std::string& url) const;
    void Poll();
    // Polls in the next turn of the event loop (once, however often asked).
    void PollSoon();
    void Check(Entry& entry);
    void ReportError(Entry& entry, const std::string& text);
    void Say(const std::string& text);
    void ShowProgress(bool now);
    TDownloadState StateOf(const Entry& entry) const;
    void Finish(int status);

    TCommandLineOptions options_;
    TDownloadSystem& system_;
    std::unique_ptr<TProgressPrinter> printer_;
    std::vector<Entry> entries_;
    QTimer pollTimer_, timeOutTimer_;
    const bool removeDone_;  // RemoveSuccessfulDownloadFromList as stored
    bool interrupted_ = false;
    bool finishing_ = false;
    bool pollPosted_ = false;
};

}  // namespace kalvo
