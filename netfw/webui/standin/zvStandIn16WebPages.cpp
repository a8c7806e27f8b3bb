// Stand-in of the web UI pages: three small archives (a management page aliased by "/", a style
// sheet and a picture; a help page; a certificates page), their page functions and the two
// support links.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "bpData.h"
#include "dmLib.h"
#include "ewsContext.h"
#include "qvApi.h"
#include "webuiLib.h"

extern "C" {

// The page functions of the three archives (made from pages/ by tools/ezv-pagec): string 1
// the card's host name, string 2 the address the client reached; no includes.
void *voraweb_string(EwsContext_s *context, uint32_t index)
{
    static char hostName[65];
    switch (index) {
    case 1:
        if (qvNetIPGetHostname(hostName, sizeof hostName - 1) != 0)
            hostName[0] = 0;
        hostName[sizeof hostName - 1] = 0;
        return hostName;
    case 2: return context != nullptr && context->connection != nullptr ? context->connection->localAddress : nullptr;
    default: return nullptr;
    }
}

const char *voraweb_include(EwsContext_s *, uint32_t) { return nullptr; }

void vorawebProductSupportUrl(char *productLink, char *technicalLink)
{
    char model[128] = "";
    dmGetString(cKeyBpPeripheralModel, model, sizeof model, 0);
    // The product as a path word: letters and digits, anything else a hyphen.
    char word[128];
    size_t n = 0;
    for (const char *p = model; *p != 0 && n + 1 < sizeof word; p++)
        word[n++] = isalnum((unsigned char)*p) ? (char)tolower((unsigned char)*p) : '-';
    word[n] = 0;
    if (n == 0) {
        productLink[0] = technicalLink[0] = 0;
        return;
    }
    snprintf(productLink, 256, "http://www.example.com/go/product/%s", word);
    snprintf(technicalLink, 256, "http://www.example.com/go/support/%s", word);
}

void webuiClearCachedTabs(void) {}

} // extern "C"
