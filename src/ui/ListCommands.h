// What the download list's rows do when the user acts on them: a double-click
// or Enter (show the progress, open or extract the finished file, start or
// restart the download), Delete (with its warning), F3 (the text viewer),
// and which commands the focused row allows.
#pragma once

#include "manager/RowCommands.h"

#include <QObject>

namespace kalvo {

class TDownloadListModel;
class TDownloadListView;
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
    // Opens the focused row's finished file in a new text viewer.
    void ViewAsText();
    // Asks for a folder and extracts the record's zip archive into it.
    void Extract(const TLocalDownloadInfo& record);

    // The commands the focused row allows; recomputed on each focus change.
    const TRowCommands& Commands() const { return commands_; }
    void UpdateCommands();

private:
    QString Tr(const char* text) const;

    TProgramServices& services_;
    TMessageBoxes& boxes_;
    TDownloadListView& list_;
    TDownloadListModel& model_;
    TRowCommands commands_;
};

}  // namespace kalvo
