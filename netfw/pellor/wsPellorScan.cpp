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
    const char *end = t + length;
    auto find = [&](const char *what) -> const char * {
        size_t n = strlen(what);
        for (const char *p = t; p + n <= end; p++)
            if (memcmp(p, what, n) == 0)
                return p;
        return nullptr;
    };
    out->base = find(kBaseUrn) != nullptr;
    out->allowedServices = find(kAllowedUrn) != nullptr;
    const char *at = find("OptIn>");
    if (at != nullptr && at + 6 < end && (at[6] == 'e' || at[6] == 'd'))
        out->optIn = at[6];
    at = find("EmailService>");
    if (at != nullptr && at + 13 < end && (at[13] == 'e' || at[13] == 'd'))
        out->emailService = at[13];
}
