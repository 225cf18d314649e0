/*
 * Builds and reads native-messaging frames and the small JSON messages they carry. NativeFrame
 * puts a length before the text. TNativeFrameReader collects input in buffer_ and takes frames off
 * its front in order. ParseNativeRequest and NativeAnswer convert between JSON and a
 * TNativeRequest or the ok/error answer.
 */
#include "integration/NativeMessaging.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

namespace kalvo {

std::string NativeFrame(const std::string& json)
{
    // The length is copied as the raw bytes of a uint32_t, which gives the machine's byte order.
    const uint32_t length = uint32_t(json.size());
    std::string frame(sizeof length, '\0');
    std::memcpy(frame.data(), &length, sizeof length);
    return frame + json;
}

std::optional<TNativeRequest> ParseNativeRequest(const std::string& json, std::string& error)
{
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        error = "the message is no JSON object";
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    const QJsonValue url = object.value("url"), referrer = object.value("referrer");
    if (!url.isString() || url.toString().isEmpty()) {
        error = "the message has no address in \"url\"";
        return std::nullopt;
    }
    // A missing referrer reads as an empty string; one that is present but not a string, null
    // included, is an error.
    if (!referrer.isUndefined() && !referrer.isString()) {
        error = "the page address in \"referrer\" is no text";
        return std::nullopt;
    }
    return TNativeRequest{url.toString().toStdString(), referrer.toString().toStdString()};
}

std::string NativeAnswer(bool ok, const std::string& error)
{
    QJsonObject answer{{"ok", ok}};
    if (!ok)
        answer.insert("error", QString::fromStdString(error));
    return QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString();
}

void TNativeFrameReader::Add(const char* data, size_t size)
{
    // After a failure input is dropped, so Pending stays at zero.
    if (failure_.empty())
        buffer_.append(data, size);
}

std::optional<std::string> TNativeFrameReader::Next()
{
    uint32_t length = 0;
    if (!failure_.empty() || buffer_.size() < sizeof length)
        return std::nullopt;
    std::memcpy(&length, buffer_.data(), sizeof length);
    // The limit is checked on the length alone, before the body arrives, so a huge length never
    // makes the buffer grow toward it.
    if (length > kMaxNativeMessageBytes) {
        failure_ = "a message of " + std::to_string(length) + " bytes is above the limit of " +
                   std::to_string(kMaxNativeMessageBytes);
        buffer_.clear();
        return std::nullopt;
    }
    if (buffer_.size() < sizeof length + length)
        return std::nullopt;
    std::string message = buffer_.substr(sizeof length, length);
    // The length and the body leave the buffer together, so the next call starts on the following
    // frame; a 7-byte body takes 11 bytes off.
    buffer_.erase(0, sizeof length + length);
    return message;
}

}  // namespace kalvo
