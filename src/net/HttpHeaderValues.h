// Values of HTTP response headers that the download engine acts on, parsed
// from the header's text. Pure functions: no state, no I/O.
#pragma once

#include <cstdint>
#include <string>

class QDateTime;

namespace kalvo {

// Longest wait a Retry-After may ask for; a larger value is cut to it so a
// hostile server cannot park a download for ever.
inline constexpr int64_t kMaxRetryAfterSeconds = 24 * 3600;

// Seconds to wait that a Retry-After value asks for: a whole number of
// seconds, or an HTTP date (IMF-fixdate, the obsolete RFC 850 and asctime
// forms) counted from `nowUtc` (0 when that moment has passed). At most
// kMaxRetryAfterSeconds; -1 when the value is neither.
int64_t RetryAfterSeconds(const std::string& value, const QDateTime& nowUtc);

// The file name a Content-Disposition value gives, decoded: the RFC 5987
// `filename*=UTF-8''...` form wins over `filename=` (a token or a quoted
// string with backslash escapes). The name is returned as sent (it may hold
// a path or control characters: make it safe before use); empty when the
// value names no file or its extended form is not UTF-8 or ISO-8859-1.
std::string DispositionFileName(const std::string& value);

// The validator that tells one version of a file from another, for If-Range:
// a strong ETag as sent (quotes included), else the Last-Modified date; a weak
// ETag ("W/...") never matches a range request, so the date stands in. Empty
// when the reply carries neither.
std::string RangeValidator(const std::string& etag, const std::string& lastModified);

// A comma-separated header value (Connection, Transfer-Encoding) lists
// `token` (lower case), compared without case and blanks.
bool HasHeaderToken(const std::string& value, const std::string& token);

// The status line's version is HTTP/1.1 (or a later 1.x); HTTP/1.0 otherwise.
bool IsHttp11StatusLine(const std::string& line);

}  // namespace kalvo
