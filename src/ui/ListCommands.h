// What the download list's rows do when the user acts on them: a double-click
// or Enter (show the progress, open or extract the finished file, start or
// restart the download), Delete (with its warning), F3 (the text viewer),
// and which commands the focused row allows.
#pragma once

#include "manager/RowCommands.h"

#include <QObject>

#include <functional>
#include <string>

namespace kalvo {

class TDownloadListModel;
class TDownloadListView;
class TLDIList;
class TLocalDownloadInfo;
class TMessageBoxes;
class TProgramServices;

class TListCommands : public QObject {
public:
    TListCommands(TProgramServices& services, TMessageBoxes& boxes, TDownloadListView& list, TDownloadListModel& model,
                  QObject* parent = nullptr);

    // The double-click action on the focused row.
    void Activate();
    // Deletes the selected downloads from the list (not their finished files),
    // asking first when one of them is not done.
    void DeleteSelected();
    // Deletes `records` as DeleteSelected does; asks only with `warn`.
    void DeleteItems(const TLDIList& records, bool warn);
    // Every row of the list, with the question; every done or failed record, without.
    void DeleteAll();
    void ClearDoneAndErroneous();
    // Pauses (or, with `schedule`, schedules) the selected downloads, asking
    // first when a running one's server cannot resume.
    void PauseSelected(bool schedule);
    // Starts the selected downloads that do not run (a failed one waiting for
    // its retry restarts now).
    void ResumeSelected();
    void PauseAll();
    void ResumeAll();
    // Fetches the selected downloads that do not run again from the start.
    void ReDownloadSelected();
    // A new download of `text` ("http://" put in front when it names no
    // protocol); false when it is no http, https or ftp address with a host.
    bool AddAddress(const std::string& text);
    // Opens the focused row's finished file in a new text viewer.
    void ViewAsText();
    // Asks for a folder and extracts the record's zip archive into it.
    void Extract(const TLocalDownloadInfo& record);
    // Extracts the record's zip archive into a new private folder and starts
    // the installer found in it.
    void ExtractAndInstall(const TLocalDownloadInfo& record);

    // The commands the focused row allows; recomputed on each focus change.
    const TRowCommands& Commands() const { return commands_; }
    void UpdateCommands();
    // Called after each UpdateCommands (the window enables its entries).
    std::function<void()> OnCommandsChanged;

private:
    QString Tr(const char* text) const;
    // Sets a record's state, saves it and refreshes its row.
    void SetState(TLocalDownloadInfo& record, const std::string& status, int imageIndex);

    TProgramServices& services_;
    TMessageBoxes& boxes_;
    TDownloadListView& list_;
    TDownloadListModel& model_;
    TRowCommands commands_;
};

}  // namespace kalvo
