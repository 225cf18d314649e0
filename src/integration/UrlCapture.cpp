/*
 * Decides which captured texts become download records and polls the clipboard for new ones. The
 * monitor's timer calls OnTimer each second. OnTimer reads the clipboard through the injected
 * reader, compares the text with LastText, builds a record by the clipboard rule through
 * CapturedRecord and passes it to OnAddress.
 */
#include "integration/UrlCapture.h"

#include "core/ReportError.h"
#include "core/Url.h"
#include "integration/SingleInstance.h"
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
    // Only a hand-over carries a referrer; other ways take the text whole.
    const THandedOver handed = way == TCaptureWay::HandOver ? SplitHandOverText(text) : THandedOver{text, {}};
    auto url = std::make_unique<TUrl>(handed.Url);
    if (!AcceptedForCapture(*url, way))
        return nullptr;
    auto record = std::make_unique<TLocalDownloadInfo>(std::move(url), "");
    record->Referrer = handed.Referrer;
    return record;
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
        // LastText is updated before the rule is checked, so a refused text is not weighed again
        // each second. An empty read leaves LastText unchanged, so a clipboard without text in
        // between does not count as another text.
        LastText = *text;
        // Without an OnAddress handler the record is dropped.
        if (auto record = CapturedRecord(*text, TCaptureWay::Clipboard); record && OnAddress)
            OnAddress(std::move(record));
    });
}

}  // namespace kalvo
