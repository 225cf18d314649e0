/*
 * Splits an address into TUrl's fields and joins them back. The constructor calls ParseUrl, which
 * writes protocol, host, dir, file name, user and port through its parameters and sets Password,
 * Extension and Query on the object itself; ftp addresses without a user then get anonymous
 * credentials. ComposeUrl rebuilds the address from the fields, normalising Dir in place and
 * always spelling out the port.
 */
#include "core/Url.h"

#include "core/Constants.h"
#include "core/Decimal.h"
#include "core/NoCase.h"
#include "core/ReportError.h"

#include <stdexcept>

namespace kalvo {

namespace {

// The protocol of an address without a scheme.
const std::string& UnknownProtocol()
{
    return TextUnknown;
}

bool StartsWith(const std::string& s, std::string_view prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

bool Contains(const std::string& s, std::string_view part)
{
    return s.find(part) != std::string::npos;
}

// A signed decimal number that fits 32 bits, nothing else.
bool ParseSignedDecimal(std::string_view text, int32_t& value)
{
    const std::optional<int32_t> number = WholeDecimal<int32_t>(text, TSign::Any);
    value = number.value_or(value);
    return number.has_value();
}

// Adds "ftp://" or "http://" to texts that begin like a host of that kind.
std::string CompleteScheme(std::string s)
{
    if (StartsWith(s, "ftp") && !Contains(s, "://"))
        s = "ftp://" + s;
    if (StartsWith(s, "www") && !Contains(s, "://"))
        s = "http://" + s;
    return s;
}

// The extension of a file name without its dot: the text after the last "."
// unless a "\" or ":" follows that dot.
std::string ExtensionOf(const std::string& fileName)
{
    // "a.tar.gz" gives "gz"; "dir.x\name" gives nothing, because the backslash follows the last
    // dot.
    const auto last = fileName.find_last_of(".\\:");
    if (last == std::string::npos || fileName[last] != '.')
        return {};
    return fileName.substr(last + 1);
}

}  // namespace

TUrl::TUrl(const std::string& url) : Protocol(UnknownProtocol()), Url(url)
{
    ParseUrl(Url, Protocol, Host, Dir, FileName, User, Port);
    if (User.empty() && Protocol == "ftp") {
        User = "anonymous";
        Password = AnonymousFtpPassword;
    }
}

void TUrl::ParseUrl(const std::string& url, std::string& protocol, std::string& host, std::string& dir,
                    std::string& fileName, std::string& user, int32_t& port)
{
    try {
        std::string rest = CompleteScheme(url);
        const auto schemeEnd = rest.find("://");
        // Without a scheme the user is left as it was.
        if (schemeEnd == std::string::npos) {
            protocol = UnknownProtocol();
            host.clear();
            dir.clear();
            fileName.clear();
            port = 0;
        } else {
            protocol = LowerAscii(rest.substr(0, schemeEnd));
            rest.erase(0, schemeEnd + 3);

            // Credentials: everything before the last "@"; the user ends at the first ":".
            if (const auto at = rest.rfind('@'); at != std::string::npos) {
                const std::string credentials = rest.substr(0, at);
                if (const auto colon = credentials.find(':'); colon != std::string::npos) {
                    user = credentials.substr(0, colon);
                    Password = credentials.substr(colon + 1);
                } else {
                    user = credentials;
                }
                rest.erase(0, at + 1);
            }

            // Port: from the first ":" up to the first "/". Without a "/" after
            // the ":" the port text cannot be isolated and the port becomes 0.
            if (const auto colon = rest.find(':'); colon == std::string::npos) {
                // Default ports exist only for these three schemes; any other scheme leaves port
                // as it was passed in.
                if (protocol == "http")
                    port = 80;
                else if (protocol == "https")
                    port = 443;
                else if (protocol == "ftp")
                    port = 21;
            } else {
                const auto slash = rest.find('/');
                int32_t value = 0;
                // "host:8080/a" parses "8080" and erases ":8080", leaving "host/a".
                if (slash != std::string::npos && slash > colon &&
                    ParseSignedDecimal(std::string_view(rest).substr(colon + 1, slash - colon - 1), value)) {
                    port = value;
                    rest.erase(colon, slash - colon);
                } else {
                    port = 0;
                }
            }

            // A "/" is added so that the host always ends at a slash: "host" gives dir "/" and an
            // empty file name, and "host/a/b/f.txt" gives dir "/a/b/" and file "f.txt".
            if (!Contains(rest, "/"))
                rest += '/';
            const auto slash = rest.find('/');
            host = rest.substr(0, slash);
            rest.erase(0, slash);
            const auto lastSlash = rest.rfind('/');
            dir = rest.substr(0, lastSlash + 1);
            fileName = rest.substr(lastSlash + 1);
        }
        // Computed from the whole file name, query included; the step below cuts it back.
        Extension = ExtensionOf(fileName);
    } catch (...) {
        // Any failure marks the protocol unknown, so the query step below skips it; other outputs
        // keep what was assigned before the failure.
        protocol = UnknownProtocol();
    }

    Query.clear();
    Contain("procedure TUrl.ParseUrl(Url: string; var Protocol, Host, Dir, FileName, User: string; var Port: integer)",
            [&] {
                if (protocol != "http" && protocol != "https")
                    return;
                // For "get.php?id=7" the file name becomes "get.php" and Query "?id=7", with the
                // question mark kept so ComposeUrl can append it directly.
                if (const auto question = fileName.find('?'); question != std::string::npos) {
                    Query = fileName.substr(question);
                    fileName.erase(question);
                }
                // The extension ends where the query begins (get.php?id=7 gives "php").
                if (const auto question = Extension.find('?'); question != std::string::npos)
                    Extension.erase(question);
            });
}

std::string ComposeUrl(TUrl& u)
{
    // Dir is empty after a parse that found no scheme, so such an address cannot be composed.
    if (u.Dir.empty())
        throw std::invalid_argument("address without a directory: " + u.Url);
    if (u.Dir.front() != '/')
        u.Dir.insert(0, "/");
    if (u.Dir.back() != '/')
        u.Dir += '/';

    std::string result = u.Protocol + "://";
    if (!u.User.empty()) {
        result += u.User;
        if (!u.Password.empty())
            result += ":" + u.Password;
        result += "@";
    }
    return result + u.Host + ":" + std::to_string(u.Port) + u.Dir + u.FileName + u.Query;
}

}  // namespace kalvo
