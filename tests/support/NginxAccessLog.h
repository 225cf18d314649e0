// The access log of the test nginx (tests/support/services/nginx.sh), read
// back so that tests can tell what the server was asked and on which connection.
#pragma once

#include "support/TestEnvironment.h"

#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace kalvo::test {

// One access-log line of the test nginx: "GET /path HTTP/1.0" STATUS BYTES "RANGE" CONNECTION.
struct LoggedRequest {
    std::string path, range;
    int status = 0;
    int64_t bytes = 0;
    int64_t connection = 0;  // nginx's serial number of the connection the request came on
};

inline std::vector<LoggedRequest> ReadAccessLog(const std::string& path)
{
    static const QRegularExpression line(R"re("\S+ (\S+) [^"]*" (\d+) (\d+) "([^"]*)"(?: (\d+))?)re");
    std::vector<LoggedRequest> requests;
    for (const QString& text : QString::fromStdString(ReadFileOrEmpty(path)).split('\n')) {
        const auto match = line.match(text);
        if (match.hasMatch())
            requests.push_back({match.captured(1).toStdString(), match.captured(4).toStdString(),
                                match.captured(2).toInt(), match.captured(3).toLongLong(),
                                match.captured(5).toLongLong()});
    }
    return requests;
}

}  // namespace kalvo::test
