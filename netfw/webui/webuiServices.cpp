// The network services page "/application_param.htm": the switches of the card's network
// services on one form, the option list of the Bonjour highest-priority service, the port
// filter texts and the values the page's text shows.
#include <stdio.h>
#include <string.h>

#include "discoveryLib.h"
#include "dmKeys47.h"
#include "dmKeys66.h"
#include "webuiNetPages.h"
#include "webuiPageKit.h"

using namespace webuikit;

extern "C" {

int (*webuiSendReply)(EwsContext_s *context, const char *page) = ewsContextSendReply;

char *getMDNSServiceName(EwsContext_s *)
{
    static char name[64];
    getMDNSServiceName_new(name);
    name[sizeof name - 1] = 0;
    return name;
}

char *getMDNSDomainName(EwsContext_s *context)
{
    static char name[600];
    char stored[256] = "";
    if (qvNgDataGet(mirlKeyMDNSDomainName, QV_DATA_STRING, stored, sizeof stored) < 0)
        stored[0] = 0;
    stored[sizeof stored - 1] = 0;
    if (stored[0] != 0) {
        snprintf(name, sizeof name, "%s", stored);
    } else {
        char a[ZVWEB_NLS_TEXT], b[ZVWEB_NLS_TEXT];
        snprintf(name, sizeof name, "%s / %s", zvwebGetNlsStrBuf(context, 52, a), zvwebGetNlsStrBuf(context, 4082, b));
    }
    return name;
}

char *webui_GetRangeUser(EwsContext_s *context) { return zvwebGetNlsIntParams(context, 6692, 1, 31); }
char *webui_GetRangePassword(EwsContext_s *context) { return zvwebGetNlsIntParams(context, 6692, 8, 31); }
int isIPPAuthenticationenabled(void) { return word(cKeyIppAuth) != 0 ? 1 : 0; }

} // extern "C"
