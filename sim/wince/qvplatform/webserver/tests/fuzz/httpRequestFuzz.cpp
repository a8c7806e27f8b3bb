// Fuzz target: request heads through the head check, the request line and the target path; a
// path it accepts never holds a ".." component.
#include <stdint.h>

#include <string>

#include "httpRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string bytes(reinterpret_cast<const char *>(data), size);
    qvweb::headState(bytes);
    qvweb::Request r;
    if (qvweb::parseRequest(bytes, &r)) {
        std::string p;
        if (qvweb::targetPath(r.target, &p)) {
            std::string wrapped = "\\" + p + "\\";
            if (wrapped.find("\\..\\") != std::string::npos)
                __builtin_trap();
        }
    }
    return 0;
}
