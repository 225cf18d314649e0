// How addresses reach the program from outside besides the Add URL dialog:
// which texts each way accepts, and the clipboard monitor that picks up a
// copied address.
#pragma once

#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kalvo {

class TLocalDownloadInfo;
class TUrl;

// The ways an address is captured; each has its own acceptance rule.
enum class TCaptureWay {
    HandOver,   // a second start, or the program's own command line
    Clipboard,  // the clipboard monitor
    Drop,       // a link dropped on the main window or the drop box
};

// True when `url` may become a download by `way`: an http, https or ftp
// address with a file name; the clipboard also needs an extension of the
// `Extensions` list (ValidExtension).
bool AcceptedForCapture(const TUrl& url, TCaptureWay way);
// A new record (no temporary file name yet) for `text`, or none when the
// rule of `way` refuses it. The text is taken whole, untrimmed; a hand-over's
// text may carry a referrer after the address (HandOverText).
std::unique_ptr<TLocalDownloadInfo> CapturedRecord(const std::string& text, TCaptureWay way);

// Polls the clipboard once a second and hands each newly copied address that
// the clipboard rule accepts to OnAddress. A text is considered once: the
// same text again does nothing until another text was on the clipboard in
// between, and what the clipboard held at creation is never taken.
class TMonitorClipboard {
public:
    // The clipboard's text, or nothing when it holds no text.
    using TReadText = std::function<std::optional<std::string>()>;

    explicit TMonitorClipboard(TReadText readText);

    void Enable();
    void Disable();
    bool Enabled() const { return timer_.isActive(); }
    // One poll (the timer's tick).
    void OnTimer();

    // The text seen last.
    std::string LastText;
    // Receives each accepted record.
    std::function<void(std::unique_ptr<TLocalDownloadInfo>)> OnAddress;

private:
    TReadText readText_;
    QTimer timer_;
};

}  // namespace kalvo
