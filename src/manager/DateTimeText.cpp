#include "manager/DateTimeText.h"

#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <utility>

namespace kalvo {

namespace {

const QDate& DayZero()
{
    static const QDate zero(1899, 12, 30);
    return zero;
}

constexpr double MsPerDay = 86400000.0;

// The short date format with a four-digit year: a two-digit year would read
// back in the wrong century.
QString DateFormat()
{
    static const QString format = [] {
        QString text = QLocale::system().dateFormat(QLocale::ShortFormat);
        if (!text.contains(QLatin1String("yyyy")))
            text.replace(QLatin1String("yy"), QLatin1String("yyyy"));
        return text;
    }();
    return format;
}

// The long time format without the time-zone name: the stored value is local
// time, and zone names do not all read back.
QString TimeFormat()
{
    static const QString format = [] {
        const QRegularExpression zone(QStringLiteral("\\s*\\bt+\\b\\s*"));
        return QLocale::system().timeFormat(QLocale::LongFormat).replace(zone, QStringLiteral(" ")).trimmed();
    }();
    return format;
}

}  // namespace

double DayCountFromQt(const QDateTime& moment)
{
    const double days = double(DayZero().daysTo(moment.date()));
    return days + moment.time().msecsSinceStartOfDay() / MsPerDay;
}

namespace {

// The date and the time of day a day count stands for, without the time
// zone (which a local QDateTime looks up at every construction).
std::pair<QDate, QTime> DateAndTimeOf(double days)
{
    if (!std::isfinite(days))
        days = 0;
    const double whole = std::floor(days);
    const int ms = std::clamp(int(std::lround((days - whole) * MsPerDay)), 0, int(MsPerDay) - 1);
    return {DayZero().addDays(qint64(whole)), QTime::fromMSecsSinceStartOfDay(ms)};
}

}  // namespace

QDateTime QtFromDayCount(double days)
{
    const auto [date, time] = DateAndTimeOf(days);
    return QDateTime(date, time);
}

double NowDayCount()
{
    // The local offset from UTC is looked up at most once a second: each
    // lookup checks the system's time-zone file.
    constexpr double kUnixDayZero = 25569;  // 1970-01-01 as a day count
    thread_local qint64 offsetSecond = -1, offsetMs = 0;
    const qint64 utcMs = QDateTime::currentMSecsSinceEpoch();
    if (utcMs / 1000 != offsetSecond) {
        offsetSecond = utcMs / 1000;
        offsetMs = qint64(QDateTime::fromMSecsSinceEpoch(utcMs).offsetFromUtc()) * 1000;
    }
    return kUnixDayZero + double(utcMs + offsetMs) / MsPerDay;
}

std::string DateTimeToRegionalText(double days)
{
    const auto [date, time] = DateAndTimeOf(days);
    const QLocale locale = QLocale::system();
    QString text = locale.toString(date, DateFormat());
    if (time != QTime(0, 0))
        text += QLatin1Char(' ') + locale.toString(time, TimeFormat());
    return text.toStdString();
}

bool RegionalTextToDateTime(const std::string& text, double& days)
{
    const QLocale locale = QLocale::system();
    const QString value = QString::fromStdString(text).trimmed();
    if (value.isEmpty())  // a new record's dates: nothing to parse, and parsing looks up the time zone
        return false;
    QDateTime moment = locale.toDateTime(value, DateFormat() + QLatin1Char(' ') + TimeFormat());
    if (!moment.isValid())
        moment = QDateTime(locale.toDate(value, DateFormat()), QTime(0, 0));
    if (!moment.isValid())
        return false;
    days = DayCountFromQt(moment);
    return true;
}

}  // namespace kalvo
