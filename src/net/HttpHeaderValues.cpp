/*
 * Reads the few response header values the download engine acts on: Retry-After becomes a bounded
 * wait in seconds, Content-Disposition a decoded file name, ETag and Last-Modified an If-Range
 * validator, and two small tests read comma lists and the status line's version. The helpers in
 * the anonymous namespace do the text work: ParseHttpDate tries the three HTTP date forms through
 * QLocale, Parameters splits the "; name=value" pairs, and ExtendedValue decodes the
 * charset'language'value form. Every function works only on its arguments and keeps no state.
 */
#include "net/HttpHeaderValues.h"

#include "core/NoCase.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QString>
#include <QTimeZone>

#include <charconv>
#include <optional>
#include <vector>

namespace kalvo {

namespace {

std::string Trimmed(std::string_view s)
{
    return std::string(TrimBlanks(s));
}

std::optional<QDateTime> ParseHttpDate(const std::string& text)
{
    QString s = QString::fromStdString(text).simplified();
    // None of the formats below reads a zone word, so it is cut here and the result is marked UTC
    // afterwards.
    if (s.endsWith(QLatin1String(" GMT")))
        s.chop(4);
    // The day's name is dropped: Qt would check it against the date, and a
    // two-digit year is read in the wrong century at first.
    s = s.mid(s.indexOf(QRegularExpression(QStringLiteral("[ ,]"))) + 1).trimmed();
    const QLocale c = QLocale::c();
    // IMF-fixdate, RFC 850 and asctime, in that order.
    for (const char* format : {"dd MMM yyyy HH:mm:ss", "dd-MMM-yy HH:mm:ss", "MMM d HH:mm:ss yyyy"}) {
        QDateTime t = c.toDateTime(s, QString::fromLatin1(format));
        if (t.isValid()) {
            // QLocale reads "yy" as a year of the 1900s, so a two-digit year below 70 is moved a
            // century on, while 70 to 99 stay where they are.
            if (t.date().year() < 1970)
                t = t.addYears(100);
            t.setTimeZone(QTimeZone::utc());
            return t;
        }
    }
    return std::nullopt;
}

struct Parameter {
    std::string name, value;
};

// The "; name=value" parameters after the disposition type; quoted strings
// keep their content with backslash escapes resolved.
std::vector<Parameter> Parameters(const std::string& value)
{
    std::vector<Parameter> out;
    size_t i = value.find(';');
    while (i != std::string::npos && i < value.size()) {
        ++i;
        const size_t eq = value.find('=', i);
        if (eq == std::string::npos)
            break;
        Parameter p{Trimmed(value.substr(i, eq - i)), {}};
        size_t j = value.find_first_not_of(" \t", eq + 1);
        if (j != std::string::npos && value[j] == '"') {
            // Inside quotes a backslash makes the next character literal, so filename="a\"b"
            // yields a"b; an unclosed quote runs to the end of the value.
            for (++j; j < value.size() && value[j] != '"'; ++j) {
                if (value[j] == '\\' && j + 1 < value.size())
                    ++j;
                p.value += value[j];
            }
            // The next ';' is searched from the closing quote, so a ';' inside the quotes never
            // splits the value.
            i = value.find(';', j);
        } else {
            const size_t stop = value.find(';', eq + 1);
            p.value = Trimmed(value.substr(eq + 1, stop == std::string::npos ? std::string::npos : stop - eq - 1));
            i = stop;
        }
        out.push_back(std::move(p));
    }
    return out;
}

// charset'language'percent-encoded
std::string ExtendedValue(const std::string& value)
{
    // The language between the two quotes is skipped; "utf-8'en'a%20b.txt" yields "a b.txt", and a
    // value with fewer than two quotes yields empty.
    const size_t q1 = value.find('\''), q2 = q1 == std::string::npos ? q1 : value.find('\'', q1 + 1);
    if (q2 == std::string::npos)
        return {};
    const std::string charset = value.substr(0, q1);
    const QByteArray bytes = QByteArray::fromPercentEncoding(QByteArray::fromStdString(value.substr(q2 + 1)));
    if (EqualNoCase(charset, "utf-8"))
        return bytes.toStdString();
    if (EqualNoCase(charset, "iso-8859-1"))
        return QString::fromLatin1(bytes).toStdString();
    return {};
}

}  // namespace

int64_t RetryAfterSeconds(const std::string& value, const QDateTime& nowUtc)
{
    const std::string v = Trimmed(value);
    int64_t seconds = -1;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
    // A run of digits too large for int64 is still a number of seconds, so it gets the cap rather
    // than failing.
    if (!v.empty() && ec == std::errc::result_out_of_range && end == v.data() + v.size())
        return kMaxRetryAfterSeconds;
    // Anything but a whole non-negative integer, such as "-5" or "1.5", is tried as a date; a date
    // already past gives 0.
    if (v.empty() || ec != std::errc() || end != v.data() + v.size() || seconds < 0) {
        const std::optional<QDateTime> at = ParseHttpDate(v);
        if (!at)
            return -1;
        seconds = std::max<int64_t>(0, nowUtc.secsTo(*at));
    }
    // "120" gives 120; "100000" is cut to 86400.
    return std::min(seconds, kMaxRetryAfterSeconds);
}

std::string DispositionFileName(const std::string& value)
{
    std::string plain, extended;
    for (const Parameter& p : Parameters(value)) {
        // A filename* whose charset is not decoded leaves extended empty, so a later filename* is
        // still tried; only the first filename= is kept as the fallback.
        if (EqualNoCase(p.name, "filename*") && extended.empty())
            extended = ExtendedValue(p.value);
        else if (EqualNoCase(p.name, "filename") && plain.empty())
            plain = p.value;
    }
    return extended.empty() ? plain : extended;
}

bool HasHeaderToken(const std::string& value, const std::string& token)
{
    for (const QString& item : QString::fromStdString(value).split(u',')) {
        // "keep-alive, Close" holds the token "close".
        if (item.trimmed().compare(QString::fromStdString(token), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool IsHttp11StatusLine(const std::string& line)
{
    // Only the digit after "HTTP/1." decides: "HTTP/1.1" passes, "HTTP/1.0" and a line shorter
    // than 8 characters fail.
    return line.compare(0, 7, "HTTP/1.") == 0 && line.size() > 7 && line[7] >= '1' && line[7] <= '9';
}

std::string RangeValidator(const std::string& etag, const std::string& lastModified)
{
    // rfind at position 0 is a prefix test: W/"x" falls back to lastModified.
    if (!etag.empty() && etag.rfind("W/", 0) != 0)
        return etag;
    return lastModified;
}

}  // namespace kalvo
