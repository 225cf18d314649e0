// Stateless text helpers that need neither the settings nor the disk: time and
// size formatting, random names, part-file names, memo lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kalvo {

// Hours, minutes (0-59) and seconds (0-59), each at least two digits, joined by
// ":" (3725 -> "01:02:05"; hours may have more digits). A negative number gives
// "Number out of range".
std::string SecondsToTimeString(int64_t number);

// Reads "HH:MM:SS" back: hours are the leading digits (two in the usual form,
// more for a hundred hours and over), then one separator, two minute digits,
// one separator and two second digits; anything after them is not read. Any
// field that is not a number, or a total beyond 32 bits, makes the result 0.
int32_t TimeStringToSeconds(const std::string& text);

// A byte count for display: "N B", above 1024 "N kB" (rounded, halves to the
// even neighbour), above 1 MiB "N.NN MB", above 1 GiB "N.NN GB" (two decimals
// with the decimal separator of the default QLocale). -1 gives the translated
// "Unknown".
std::string BytesToPresentableString(int64_t bytes);

// `count` random characters from "0"-"9" and "A"-"Y" (with "A"-"G" twice as
// likely as the other letters). Every call continues one well-seeded random
// sequence, so two calls within the same second differ.
std::string GenerateRandomAlphaNums(int count);

// Decimal text of `number` with "0" put in front until it is at least `width`
// characters long.
std::string ZeroPad(int64_t number, int width);

// Every "%20" becomes one blank; nothing else is decoded.
std::string ReplaceEncodedSpaces(const std::string& text);

// True when the text holds an ASCII control character (below 0x20, or 0x7f):
// one that would end a line of a header or of a record file.
bool HasControlCharacter(std::string_view text);

// True when every character after the first "." is a digit (also when nothing
// follows the dot); a name without "." is tested whole. "X.12" is a part file
// name, "X.dat" is not.
bool IsPartFileName(const std::string& fileName);

// Appends the lines of `buffer` to `lines`. A line runs up to the next CR or
// LF; CR LF counts as one break. The buffer's final byte is never examined and
// never belongs to a line (so text that ends with a line break loses nothing).
void LoadMemoFromMemoryStream(std::vector<std::string>& lines, std::string_view buffer);

// True when `text` matches the file mask `mask`: "*" any run of characters,
// "?" one character, "[...]" a character set ("[!...]" its complement);
// letters compare without regard to case.
bool MatchesMask(const std::string& text, const std::string& mask);

// A file name that a server suggested (Content-Disposition), made safe to
// create inside the download folder: only its last path element (after "/"
// or "\\"), no control characters, no invalid UTF-8, no leading dots or
// blanks (so neither ".." nor a hidden name), at most 200 bytes with its
// extension kept. Empty when nothing usable is left.
std::string ServerFileName(const std::string& suggested);

// The folder of a path without its trailing "/", and the name after the last
// "/". A path without any "/" gives itself for both.
std::string FolderOf(const std::string& path);
std::string NameOf(const std::string& path);
// The folder with one trailing "/" (an empty folder gives "/").
std::string WithSlash(std::string folder);

}  // namespace kalvo
