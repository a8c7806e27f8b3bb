// Stand-in of what the web UI pages still lack: the help and certificate archives (one page
// each), the two support links and the consent page switch.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "bpData.h"
#include "dmLib.h"
#include "ewsContext.h"
#include "webuiLib.h"

extern "C" {

// The help and certificate archives have no dynamic spots and no includes.
void *webuiStandInString(EwsContext_s *, uint32_t) { return nullptr; }
const char *webuiStandInInclude(EwsContext_s *, uint32_t) { return nullptr; }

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
