#include "manager/LocalFileNames.h"

#include "core/Constants.h"
#include "core/IndependentGeneralFunctions.h"
#include "core/ReportError.h"
#include "manager/Categories.h"
#include "manager/LocalDownloadInfo.h"
#include "platform/Locations.h"
#include "platform/Registry.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <filesystem>

namespace kalvo {

std::string RemoteFileName(const TLocalDownloadInfo& record)
{
    // The address's name may be "..", hidden, or hold control characters: it
    // is made a plain name inside the folder, or "Unknown" when nothing is left.
    const std::string name = record.Url ? ServerFileName(ReplaceEncodedSpaces(record.Url->FileName)) : std::string();
    return name.empty() ? TextUnknown : name;
}

std::string DefaultDownloadDirectory()
{
    std::string folder = ReadSetting(setting::DefaultDownloadDirectory);
    if (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string AutomaticFileName(TLocalDownloadInfo& record, const ClaimedByRecord& claimed)
{
    std::string name;
    Contain("AutomaticFileName", [&] {
        const std::string fileName = RemoteFileName(record);
        if (ReadSetting(setting::DateFolders)) {
            const std::string folder = DefaultDownloadDirectory() + "/" + GetDateFolderName();
            std::filesystem::create_directories(folder);
            name = MakeUniqueFileName(folder + "/" + fileName, claimed);
        }
        TCategoryList* categories = ProgramCategories();
        record.Category = categories ? categories->GetByFileName(fileName) : nullptr;
        if (record.Category && record.Category->AutoSave()) {
            // A category without a folder saves into the download folder, not
            // into whatever the working folder happens to be.
            const std::string folder = record.Category->SaveFolder().empty() ? WithSlash(DefaultDownloadDirectory())
                                                                             : record.Category->SaveFolder();
            name = MakeUniqueFileName(folder + fileName, claimed);
        }
    });
    return name;
}

std::string DefaultFolderFileName(const TLocalDownloadInfo& record, const ClaimedByRecord& claimed)
{
    std::string name;
    Contain("DefaultFolderFileName", [&] {
        name = MakeUniqueFileName(WithSlash(DefaultDownloadDirectory()) + RemoteFileName(record), claimed);
    });
    return name;
}

}  // namespace kalvo
