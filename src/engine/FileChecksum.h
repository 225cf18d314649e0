// The expected checksum of a download ("sha256=HEX" or "sha1=HEX") and the
// check of the joined file against it.
#pragma once

#include <QCryptographicHash>

#include <optional>
#include <string>

namespace kalvo {

// The failure text of a joined file whose checksum differs from the expected one.
inline constexpr char ChecksumMismatchText[] = "Checksum mismatch";
// Added to the name of such a file, which is kept for the user to look at.
inline constexpr char ChecksumMismatchSuffix[] = ".checksum-mismatch";

struct TChecksum {
    QCryptographicHash::Algorithm Algorithm = QCryptographicHash::Sha256;
    std::string Hex;  // lower case
};

// "sha256=" + 64 hex digits or "sha1=" + 40, in any case, or the bare digits
// of either (as download pages show them; their number tells which);
// nullopt otherwise.
std::optional<TChecksum> ParseChecksum(const std::string& text);

// The form ParseChecksum reads and records keep: "sha256=HEX" or "sha1=HEX".
std::string ChecksumText(const TChecksum& checksum);

// Whether the file has the checksum; false when it cannot be read.
bool FileHasChecksum(const std::string& path, const TChecksum& checksum);

}  // namespace kalvo
