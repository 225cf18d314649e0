/*
 * Turns the expected checksum text into an algorithm and lower-case hex digits, writes it back in
 * its prefixed form, and hashes a file to compare with it. ParseChecksum lowers the case first, so
 * FileHasChecksum can compare with Qt's lower-case toHex output directly.
 */
#include "engine/FileChecksum.h"

#include <QFile>

#include <algorithm>
#include <cctype>

namespace kalvo {

std::optional<TChecksum> ParseChecksum(const std::string& given)
{
    std::string text = given;
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    struct Kind {
        const char* prefix;
        QCryptographicHash::Algorithm algorithm;
        size_t digits;
    };
    for (const Kind& kind :
         {Kind{"sha256=", QCryptographicHash::Sha256, 64}, Kind{"sha1=", QCryptographicHash::Sha1, 40}}) {
        const std::string prefix = kind.prefix;
        // Bare digits get the prefix whose digit count they match: 64 digits become "sha256=…".
        // The text is changed in place, so 40 digits pass the sha256 check unchanged and become
        // "sha1=…" on the next kind.
        if (text.size() == kind.digits)
            text = prefix + text;
        if (text.size() != prefix.size() + kind.digits || text.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string hex = text.substr(prefix.size());
        // Right length and prefix with a non-hex digit gives nullopt at once, without trying the
        // other kind.
        if (!std::all_of(hex.begin(), hex.end(), [](unsigned char c) { return std::isxdigit(c) != 0; }))
            return std::nullopt;
        return TChecksum{kind.algorithm, hex};
    }
    return std::nullopt;
}

std::string ChecksumText(const TChecksum& checksum)
{
    return (checksum.Algorithm == QCryptographicHash::Sha1 ? "sha1=" : "sha256=") + checksum.Hex;
}

bool FileHasChecksum(const std::string& path, const TChecksum& checksum)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(checksum.Algorithm);
    // A read failure while hashing gives false, as an unopenable file does.
    if (!hash.addData(&file))
        return false;
    return hash.result().toHex().toStdString() == checksum.Hex;
}

}  // namespace kalvo
