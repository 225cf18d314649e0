#include "manager/HeadlessDownloadOwner.h"

#include "core/ReportError.h"
#include "engine/Downloader.h"
#include "engine/PartDownloadSlot.h"
#include "manager/DownloadSystem.h"

#include <QObject>
#include <iostream>

namespace kalvo {

std::unique_ptr<TFileInfoWindow> THeadlessDownloadOwner::CreateSaveDialog(TDownloader&)
{
    return nullptr;
}
std::unique_ptr<TProgressWindow> THeadlessDownloadOwner::CreateProgressWindow(TDownloader&)
{
    return nullptr;
}
std::unique_ptr<TCompleteWindow> THeadlessDownloadOwner::CreateCompleteDialog(TDownloader&)
{
    return nullptr;
}

void THeadlessDownloadOwner::ShowAuthentication(TDownloadSystem& system, TDownloader& job, TPartDownloadSlot& slot)
{
    // Answered from the event loop, as a window would be, so the job has
    // finished handling the report first. The call goes with the system.
    TDownloader* asking = &job;
    TPartDownloadSlot* waiting = &slot;
    QMetaObject::invokeMethod(
        system.EventContext(),
        [this, &system, asking, waiting] {
            const TDownloadForms* forms = system.DownloadFormsList().GetDownloadForms(asking);
            if (forms && !forms->CanFree)
                Answer(system, *asking, *waiting);
        },
        Qt::QueuedConnection);
}

void THeadlessDownloadOwner::Answer(TDownloadSystem& system, TDownloader& job, TPartDownloadSlot& slot)
{
    Contain("procedure THeadlessDownloadOwner.Answer", [&] {
        if (!slot.Mirror)
            return;
        const TUrl site = slot.Mirror->Url;  // the slots below may change the mirror's address
        const std::string realm = slot.Realm;
        const TUrl* address = job.DownloadInfo->Url.get();
        // Credentials go only to the host they were written for, and only once.
        const bool answer = address && !address->User.empty() && address->Host == site.Host && !slot.AuthTried;
        if (answer)
            system.AnswerAuthentication(&job, site, realm, address->User, address->Password);
        else
            system.RefuseAuthentication(&job, site, realm);
    });
}

void THeadlessDownloadOwner::ShowMessage(const std::string& text)
{
    if (OnMessage)
        OnMessage(text);
    else
        std::cerr << text << '\n';
}

void THeadlessDownloadOwner::Disconnect()
{
    if (OnDisconnect)
        OnDisconnect();
}

void THeadlessDownloadOwner::PowerOff()
{
    if (OnPowerOff)
        OnPowerOff();
}

void THeadlessDownloadOwner::ExitProgram()
{
    if (OnExitProgram)
        OnExitProgram();
}

}  // namespace kalvo
