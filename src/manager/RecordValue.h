// Text values of record files that read back exactly.
//
// An INI reader trims blanks around a value and a value cannot span lines.
// A value that would lose something is written in double quotes with "\\",
// "\r" and "\n" escaped; every other value is written as it stands, so plain
// values look the same to any reader. Enclosing quotes are removed on reading,
// as Windows profile readers do.
#pragma once

#include <string>

namespace kalvo {

std::string EncodeRecordValue(const std::string& value);
std::string DecodeRecordValue(const std::string& stored);

}  // namespace kalvo
