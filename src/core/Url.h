// The parsed form of every address the program handles.
#pragma once

#include <cstdint>
#include <string>

namespace kalvo {

// Password sent for anonymous FTP logins.
inline constexpr const char* AnonymousFtpPassword = "kalvo@example.com";

// An address as received, split once into its parts. A plain value object:
// created from a text and read by everybody; only the FTP defaults and the
// credentials are written afterwards.
class TUrl {
public:
    std::string User;
    std::string Password;
    std::string Protocol;  // lower case; the translated "Unknown" when there is no scheme
    std::string Url;       // the text exactly as given to the constructor
    std::string Host;
    int32_t Port = 0;       // kept as parsed, also outside 0..65535 (the socket rejects those)
    std::string Dir;        // begins and ends with "/" when there is a scheme
    std::string FileName;   // for http without the query
    std::string Extension;  // without the dot; found before the query is cut, ends before any "?"
    // The "?..." that ParseUrl cut from an http FileName; ComposeUrl writes it
    // back so a rebuilt address asks for the same resource.
    std::string Query;

    TUrl() = default;
    // Create: stores the text, parses it and applies the anonymous FTP
    // defaults when no user name was given. Never fails.
    explicit TUrl(const std::string& url);

    // Splits `url` into the given variables; writes Password, Extension and
    // Query of this object directly. Never fails.
    void ParseUrl(const std::string& url, std::string& protocol, std::string& host, std::string& dir,
                  std::string& fileName, std::string& user, int32_t& port);
};

// The full address of `u` with an explicit port. Normalises u.Dir to begin and
// end with "/". Throws std::invalid_argument when u.Dir is empty (an address
// parsed without a scheme).
std::string ComposeUrl(TUrl& u);

}  // namespace kalvo
