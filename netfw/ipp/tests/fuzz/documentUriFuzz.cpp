// Fuzz target: a client's document-uri through the scheme check and the host extraction of the
// document fetch. The host must be a piece of the URI behind its "://", at most 1023
// characters, and nothing may be written past its buffer; the scheme check takes exactly the
// URIs that begin with "http:" or "https:" in any case.
#include <ctype.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "ippUtil.h"

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool startsWith(const std::string &uri, const char *scheme)
{
    size_t n = strlen(scheme);
    if (uri.size() < n)
        return false;
    for (size_t k = 0; k < n; k++)
        if (tolower((unsigned char)uri[k]) != scheme[k])
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string uri((const char *)data, size);
    uri = uri.c_str(); // the request's value ends at its first NUL
    check(ippHttpSchemeOk(uri.c_str()) == (startsWith(uri, "http:") || startsWith(uri, "https:")));

    char buffer[1024 + 16];
    memset(buffer, 0x5A, sizeof buffer);
    extractHostFromURI(uri.c_str(), buffer);
    for (size_t k = 1024; k < sizeof buffer; k++)
        check(buffer[k] == 0x5A);
    size_t n = strnlen(buffer, 1024);
    check(n <= 1023);
    size_t at = uri.find("://");
    if (at == std::string::npos) {
        check(n == 0);
        return 0;
    }
    if (n > 0)
        check(uri.compare(at + 3 + (uri[at + 3] == '[' ? 1 : 0), n, buffer, n) == 0);
    return 0;
}
