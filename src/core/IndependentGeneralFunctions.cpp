/*
 * Stand-alone text helpers for time strings, byte sizes, random names, part-file names, line
 * splitting and file names. Most public functions run their body inside Contain, so a thrown
 * failure is reported and the function returns what it had built so far, often empty, 0 or false.
 * Anonymous helpers supply digit parsing, locale-aware decimals, half-even division and one random
 * engine per thread.
 */
#include "core/IndependentGeneralFunctions.h"

#include "core/Constants.h"
#include "core/Decimal.h"
#include "core/ReportError.h"

#include <QLocale>
#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <charconv>
#include <fnmatch.h>
#include <limits>
#include <random>
#include <stdexcept>

namespace kalvo {

namespace {

constexpr int64_t kKiB = 1024;
constexpr int64_t kMiB = 1024 * kKiB;
constexpr int64_t kGiB = 1024 * kMiB;

// Parses `text` as a run of decimal digits only (no sign, no blanks).
bool ParseDigits(std::string_view text, int64_t& value)
{
    const std::optional<int64_t> number = WholeDecimal<int64_t>(text);
    value = number.value_or(value);
    return number.has_value();
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// `value` with two decimals, the point replaced by the default locale's separator.
std::string FixedTwoDecimals(double value)
{
    char buffer[64];
    // std::to_chars always writes '.', whatever the C locale, which is why the separator is
    // swapped afterwards: 1.5 becomes "1.50" and then, with a comma locale, "1,50".
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    if (error != std::errc())
        throw std::runtime_error("number does not fit");
    std::string text(buffer, end);
    const std::string separator = QLocale().decimalPoint().toStdString();
    if (const auto dot = text.find('.'); dot != std::string::npos)
        text.replace(dot, 1, separator);
    return text;
}

// Integer division rounded to the nearest integer, halves to the even neighbour.
int64_t DivideRoundHalfEven(int64_t value, int64_t divisor)
{
    // Used here only with non-negative values. With divisor 1024, 1536 gives quotient 1 and a tie
    // with an odd quotient, so 2; 2560 gives 2 with the same tie and stays 2.
    int64_t quotient = value / divisor;
    const int64_t twiceRemainder = 2 * (value % divisor);
    if (twiceRemainder > divisor || (twiceRemainder == divisor && quotient % 2 != 0))
        ++quotient;
    return quotient;
}

std::mt19937_64& RandomEngine()
{
    // Seeded once per thread on first use; thread_local keeps threads from sharing one engine.
    thread_local std::mt19937_64 engine = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    return engine;
}

}  // namespace

std::string SecondsToTimeString(int64_t number)
{
    std::string result;
    Contain("function SecondsToTimeString(Number : integer): string", [&] {
        if (number < 0) {
            result = "Number out of range";
            return;
        }
        result = ZeroPad(number / 3600, 2) + ":" + ZeroPad(number % 3600 / 60, 2) + ":" + ZeroPad(number % 60, 2);
    });
    return result;
}

int32_t TimeStringToSeconds(const std::string& text)
{
    int32_t result = 0;
    Contain("function TimeStringToSeconds(TimeString : string): integer", [&] {
        const std::string_view view(text);
        size_t hoursLength = 0;
        while (hoursLength < view.size() && IsDigit(view[hoursLength]))
            ++hoursLength;
        // Hours, one separator, two minute digits, one separator, two second digits.
        int64_t hours = 0, minutes = 0, seconds = 0;
        // At most ten hour digits keep hours * 3600 inside int64_t, so the total cannot overflow
        // before the 32-bit check. For "01:02:05", hoursLength is 2, minutes come from offset 3
        // and seconds from offset 6; the separators are never checked.
        if (hoursLength > 10 || !ParseDigits(view.substr(0, hoursLength), hours) || view.size() < hoursLength + 6 ||
            !ParseDigits(view.substr(hoursLength + 1, 2), minutes) ||
            !ParseDigits(view.substr(hoursLength + 4, 2), seconds))
            return;
        const int64_t total = hours * 3600 + minutes * 60 + seconds;
        if (total <= std::numeric_limits<int32_t>::max())
            result = int32_t(total);
    });
    return result;
}

std::string BytesToPresentableString(int64_t bytes)
{
    std::string result;
    Contain("function BytesToPresentableString(Bytes : Int64): string", [&] {
        // Each threshold is strictly greater, so exactly 1024 bytes prints "1024 B" and exactly 1
        // MiB prints "1024 kB". Negative counts other than -1 fall to the last branch.
        if (bytes == -1)
            result = TextUnknown.empty() ? std::string("Unknown") : TextUnknown;
        else if (bytes > kGiB)
            result = FixedTwoDecimals(double(bytes) / double(kGiB)) + " GB";
        else if (bytes > kMiB)
            result = FixedTwoDecimals(double(bytes) / double(kMiB)) + " MB";
        else if (bytes > kKiB)
            result = std::to_string(DivideRoundHalfEven(bytes, kKiB)) + " kB";
        else
            result = std::to_string(bytes) + " B";
    });
    return result;
}

std::string GenerateRandomAlphaNums(int count)
{
    std::string result;
    Contain("function GenerateRandomAlphaNums(Count : integer): string", [&] {
        // Draws 0-41 counted from '0': 0-9 are digits, 10-16 land on the seven codes between '9'
        // and 'A' and are shifted by 7 onto 'A'-'G', and 17-41 are 'A'-'Y'.
        std::uniform_int_distribution<int> draw(0, 41);
        for (int i = 0; i < count; ++i) {
            int code = '0' + draw(RandomEngine());
            if (code > '9' && code < 'A')
                code += 7;
            result += char(code);
        }
    });
    return result;
}

std::string ZeroPad(int64_t number, int width)
{
    std::string result;
    Contain("function ZeroPad(Number, Width : integer): string", [&] {
        result = std::to_string(number);
        if (int(result.size()) < width)
            result.insert(0, size_t(width) - result.size(), '0');
    });
    return result;
}

std::string ReplaceEncodedSpaces(const std::string& text)
{
    std::string result;
    Contain("function ReplaceEncodedSpaces(Text : string): string", [&] {
        result.reserve(text.size());
        for (size_t i = 0; i < text.size(); ++i) {
            // compare clamps at the end of the text, so a short "%2" tail fails to match. Skipping
            // two here plus the loop's step consumes all three characters: "a%20b" becomes "a b".
            if (text.compare(i, 3, "%20") == 0) {
                result += ' ';
                i += 2;
            } else {
                result += text[i];
            }
        }
    });
    return result;
}

bool HasControlCharacter(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

bool IsPartFileName(const std::string& fileName)
{
    bool result = false;
    Contain("function IsPartFileName(FileName : string): boolean", [&] {
        // Only the first dot counts: "a.b.1" tests "b.1" and fails, while "x." has nothing to test
        // and passes.
        const size_t dot = fileName.find('.');
        const size_t first = dot == std::string::npos ? 0 : dot + 1;
        for (size_t i = first; i < fileName.size(); ++i)
            if (!IsDigit(fileName[i]))
                return;
        result = true;
    });
    return result;
}

void LoadMemoFromMemoryStream(std::vector<std::string>& lines, std::string_view buffer)
{
    Contain("procedure LoadMemoFromMemoryStream(Memo : TStrings; MemoryStream : TMemoryStream)", [&] {
        if (buffer.empty())
            return;
        // The final byte is never examined: scanning stops one byte before the end.
        const size_t last = buffer.size() - 1;
        // Trace for "ab\r\ncd\n" (7 bytes, last = 6): scanning stops at the CR at 2, giving "ab";
        // CR LF moves to 4; "cd" ends at 6 = last, which breaks before the final LF.
        size_t position = 0;
        while (position < last) {
            const size_t start = position;
            while (position < last && buffer[position] != '\r' && buffer[position] != '\n')
                ++position;
            lines.emplace_back(buffer.substr(start, position - start));
            if (position >= last)
                break;
            const bool crlf = buffer[position] == '\r' && position + 1 < last && buffer[position + 1] == '\n';
            position += crlf ? 2 : 1;
        }
    });
}

bool MatchesMask(const std::string& text, const std::string& mask)
{
    // A backslash is an ordinary character in a file mask, not an escape.
    return ::fnmatch(mask.c_str(), text.c_str(), FNM_NOESCAPE | FNM_CASEFOLD) == 0;
}

std::string ServerFileName(const std::string& suggested)
{
    constexpr qsizetype kMaxNameBytes = 200;
    // fromUtf8 turns invalid byte sequences into U+FFFD, which the control pattern deletes along
    // with the ASCII controls.
    QString name = QString::fromUtf8(suggested.data(), qsizetype(suggested.size()));
    static const QRegularExpression separator(QStringLiteral("[/\\\\]"));
    static const QRegularExpression control(QStringLiteral("[\\x00-\\x1f\\x7f\\x{fffd}]"));
    name = name.mid(name.lastIndexOf(separator) + 1);
    name.remove(control);
    name = name.trimmed();
    while (name.startsWith(u'.') || name.startsWith(u' '))
        name.remove(0, 1);
    if (name.toUtf8().size() > kMaxNameBytes) {
        const qsizetype dot = name.lastIndexOf(u'.');
        // The extension, dot included, is kept only when it has at most 16 characters and the dot
        // is not first. A 250-byte ASCII name ending in ".pdf" keeps ".pdf" and a 196-character
        // stem.
        const QString extension = dot > 0 && name.size() - dot <= 16 ? name.mid(dot) : QString();
        QString stem = name.left(name.size() - extension.size());
        while (!stem.isEmpty() && (stem + extension).toUtf8().size() > kMaxNameBytes)
            stem.chop(stem.size() > 1 && stem.back().isLowSurrogate() ? 2 : 1);
        name = stem.trimmed() + extension;
    }
    return name.toStdString();
}

std::string FolderOf(const std::string& path)
{
    // With no "/", find_last_of gives npos: substr(0, npos) returns the whole path here, and npos
    // + 1 wraps to 0 in NameOf.
    return path.substr(0, path.find_last_of('/'));
}

std::string NameOf(const std::string& path)
{
    return path.substr(path.find_last_of('/') + 1);
}

std::string WithSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

}  // namespace kalvo
