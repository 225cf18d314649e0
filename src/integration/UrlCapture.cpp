#include "integration/UrlCapture.h"

#include "core/ReportError.h"
#include "core/Url.h"
#include "manager/GeneralFunctions.h"
#include "manager/LocalDownloadInfo.h"

namespace kalvo {

namespace {
constexpr int kClipboardPollMs = 1000;
}

bool AcceptedForCapture(const TUrl& url, TCaptureWay way)
{
    const bool fetched = url.Protocol == "http" || url.Protocol == "https" || url.Protocol == "ftp";
    if (!fetched || url.Host.empty() || url.FileName.empty())
        return false;
    return way != TCaptureWay::Clipboard || ValidExtension(url.Extension);
}

std::unique_ptr<TLocalDownloadInfo> CapturedRecord(const std::string& text, TCaptureWay way)
{
    auto url = std::make_unique<TUrl>(text);
    if (!AcceptedForCapture(*url, way))
        return nullptr;
    return std::make_unique<TLocalDownloadInfo>(std::move(url), "");
}

TMonitorClipboard::TMonitorClipboard(TReadText readText) : readText_(std::move(readText))
{
    Contain("constructor TMonitorClipboard.Create", [&] {
        timer_.setInterval(kClipboardPollMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] { OnTimer(); });
        // What is on the clipboard already was not copied for this program.
        if (const std::optional<std::string> text = readText_())
            LastText = *text;
    });
}

void TMonitorClipboard::Enable()
{
    Contain("procedure TMonitorClipboard.Enable", [&] { timer_.start(); });
}

void TMonitorClipboard::Disable()
{
    Contain("procedure TMonitorClipboard.Disable", [&] { timer_.stop(); });
}

void TMonitorClipboard::OnTimer()
{
    Contain("procedure TMonitorClipboard.OnTimer(Sender : TObject)", [&] {
        const std::optional<std::string> text = readText_();
        if (!text || *text == LastText)
            return;
        LastText = *text;
        if (auto record = CapturedRecord(*text, TCaptureWay::Clipboard); record && OnAddress)
            OnAddress(std::move(record));
    });
}

}  // namespace kalvo
