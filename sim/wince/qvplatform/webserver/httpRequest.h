// The request head of the web server: parsed apart from its sockets.
#pragma once

#include <string>

namespace qvweb {

constexpr size_t kMaxHead = 8192;

struct Request {
    std::string method, target;
};

enum class HeadState { Incomplete, Complete, TooLong };

// Whether the bytes so far hold a whole head ("\r\n\r\n" or "\n\n").
HeadState headState(const std::string &bytes);
// The request line; false when it is not "METHOD TARGET HTTP/x.y".
bool parseRequest(const std::string &head, Request *out);
// The CE path under the folder for a target ("/" -> "index.html"); false for a target that
// leaves the folder, holds NUL or a bad escape.
bool targetPath(const std::string &target, std::string *relative);

} // namespace qvweb
