// TForm_Configuration: the options dialog. Eleven pages chosen from a list;
// each control shows one setting (ConfigurationFields' table, plus the rules
// of ConfigurationParts). OK checks every field first, then writes every
// setting in one write batch saved once or not at all, then moves the
// partial-downloads folder and writes or removes the autostart entry. Cancel
// stores nothing but the dialog's own geometry.
#pragma once

#include <QDialog>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QSplitter;
class QStackedWidget;
class QTreeWidget;
class QVBoxLayout;

namespace kalvo {

class TLanguageChoice;
class TMessageBoxes;
class TProgramServices;
class TScheduleTimes;
class TThemeColors;

class TForm_Configuration : public QDialog {
public:
    // The page indices, in list order.
    enum Page {
        PageIntegration,
        PageFolders,
        PageDownloadList,
        PageConnection,
        PageDialogs,
        PageScheduler,
        PageAntiVirus,
        PageProxy,
        PagePerformance,
        PageGeneral,
        PageLanguage,
        PageCount
    };

    // `dialUpEntries`: the dial-up manager's entries for the connection page.
    TForm_Configuration(TProgramServices& services, TMessageBoxes& boxes, std::vector<std::string> dialUpEntries,
                        QWidget* parent = nullptr);
    ~TForm_Configuration() override;

    // Shows the page of Options_SelectedItem and every stored value; places
    // the dialog over `mainWindow` when it is visible.
    void LoadAll(const QWidget* mainWindow);
    void SelectPage(int page);

    void accept() override;
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QString Tr(const char* text) const;
    void AddCheckBoxes(QVBoxLayout& column, std::initializer_list<std::pair<const char*, const char*>> boxes) const;
    QWidget* BuildIntegrationPage();
    QWidget* BuildFoldersPage();
    QWidget* BuildDownloadListPage();
    QWidget* BuildConnectionPage();
    QWidget* BuildDialogsPage();
    QWidget* BuildSchedulerPage();
    QWidget* BuildAntiVirusPage();
    QWidget* BuildProxyPage();
    QWidget* BuildPerformancePage();
    QWidget* BuildGeneralPage();
    QWidget* BuildLanguagePage();
    void Place();
    void ApplyDependencies();
    void FindProxy(const char* protocol, const char* address, const char* port, const char* useBox);
    void BrowseFolder(QLineEdit& field);
    void ChooseVirusScanner();
    void ConnectionTypeChosen();
    // OK's steps; each false keeps the dialog open.
    bool FieldsValid();
    bool PartialFolderDecided(bool& move);
    bool StoreAll();
    void StoreConnectionEntry() const;
    void MovePartialFolder(const std::string& from, const std::string& to);
    void UpdateAutostart();
    void SaveGeometry() const;

    template <class W>
    W* Child(const char* name) const;

    TProgramServices& services_;
    TMessageBoxes& boxes_;
    std::vector<std::string> dialUpEntries_;
    QTreeWidget* pageList_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    QLabel* headLine_ = nullptr;
    QSplitter* splitter_ = nullptr;
    const QWidget* mainWindow_ = nullptr;
    bool placed_ = false;
    std::unique_ptr<TThemeColors> themes_;
    std::unique_ptr<TLanguageChoice> language_;
    std::unique_ptr<TScheduleTimes> schedule_;
};

}  // namespace kalvo
