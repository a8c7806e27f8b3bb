// Request heads of the web server.
#include "httpRequest.h"

#include <ctype.h>

namespace qvweb {

// Meant to be called again with all bytes so far: each call searches from the start, so an end
// mark split between two reads is still found.
HeadState headState(const std::string &b)
{
    size_t end = b.find("\r\n\r\n");
    if (end == std::string::npos)
        end = b.find("\n\n");
    if (end != std::string::npos)
        return end + 4 <= kMaxHead ? HeadState::Complete : HeadState::TooLong;
    // Incomplete is returned only below the limit, so a caller that stops on TooLong does not
    // collect without bound.
    return b.size() >= kMaxHead ? HeadState::TooLong : HeadState::Incomplete;
}

bool parseRequest(const std::string &head, Request *out)
{
    size_t eol = head.find('\n');
    std::string line = head.substr(0, eol);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    size_t a = line.find(' ');
    size_t b = a == std::string::npos ? a : line.find(' ', a + 1);
    // Refuses an empty method and an empty target, so two spaces in a row, as in "GET  /", fail.
    if (a == std::string::npos || b == std::string::npos || a == 0 || b == a + 1)
        return false;
    // The version is all that follows the second space; the exact length of 8 also refuses a
    // further space or trailing text.
    std::string version = line.substr(b + 1);
    if (version.size() != 8 || version.compare(0, 5, "HTTP/") != 0 || !isdigit((unsigned char)version[5]) ||
        version[6] != '.' || !isdigit((unsigned char)version[7]))
        return false;
    // Both fields are set before the last checks, so their content means nothing when the result
    // is false.
    out->method = line.substr(0, a);
    out->target = line.substr(a + 1, b - a - 1);
    for (char c : out->method)
        if (c < 'A' || c > 'Z')
            return false;
    return !out->target.empty() && out->target[0] == '/';
}

bool targetPath(const std::string &target, std::string *rel)
{
    std::string path = target.substr(0, target.find_first_of("?#"));
    std::string decoded;
    for (size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (c == '%') {
            // Both hex digits must be present: in "/a%2" the escape starts at index 2 of 4 and is
            // refused.
            if (i + 2 >= path.size() || !isxdigit((unsigned char)path[i + 1]) || !isxdigit((unsigned char)path[i + 2]))
                return false;
            c = char(std::stoi(path.substr(i + 1, 2), nullptr, 16));
            i += 2;
        }
        // Checked after decoding, so "%00" is caught as well.
        if (c == '\0')
            return false;
        // An encoded backslash becomes a separator like any other, so "/a%5c..%5cb" splits into a,
        // .. and b and is refused below. Decoding happens once: "%252e" stays the text "%2e".
        decoded += c == '/' ? '\\' : c;
    }
    // Components: none may be "..", nor hold a backslash of its own.
    std::string out;
    size_t at = 0;
    while (at < decoded.size()) {
        size_t next = decoded.find('\\', at);
        std::string part = decoded.substr(at, next == std::string::npos ? std::string::npos : next - at);
        at = next == std::string::npos ? decoded.size() : next + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return false;
        out += (out.empty() ? "" : "\\") + part;
    }
    // A target that ends in a separator names a folder: "/a/" gives "a\index.html".
    if (out.empty() || (!decoded.empty() && decoded.back() == '\\'))
        out += out.empty() ? "index.html" : "\\index.html";
    *rel = out;
    return true;
}

} // namespace qvweb
