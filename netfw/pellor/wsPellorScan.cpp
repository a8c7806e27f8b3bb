// The scan of a "/pellor" request's text: the resource its header names and the switch values.
#include <string.h>

#include "pellorWs.h"

namespace {

const char kBaseUrn[] = "urn:qv:imaging:con:service:pellor:PellorService</h:ResourceURI>";
const char kAllowedUrn[] = "urn:qv:imaging:con:service:pellor:PellorService:AllowedServices</h:ResourceURI>";

} // namespace

void wsePellorScan(const char *t, size_t length, WsePellorScan *out)
{
    memset(out, 0, sizeof *out);
    auto find = [&](const char *what) -> size_t {
        size_t n = strlen(what);
        for (size_t i = 0; t != nullptr && i + n <= length; i++)
            if (memcmp(t + i, what, n) == 0)
                return i;
        return length + 1; // none
    };
    out->base = find(kBaseUrn) <= length;
    out->allowedServices = find(kAllowedUrn) <= length;
    // the character after the first "OptIn>" and after the first "EmailService>"
    size_t at = find("OptIn>");
    if (at <= length && at + 6 < length && (t[at + 6] == 'e' || t[at + 6] == 'd'))
        out->optIn = t[at + 6];
    at = find("EmailService>");
    if (at <= length && at + 13 < length && (t[at + 13] == 'e' || t[at + 13] == 'd'))
        out->emailService = t[at + 13];
}
