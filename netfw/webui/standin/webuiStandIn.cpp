// Stand-in of the web UI pages: empty page archives and the two support links.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "bpData.h"
#include "dmLib.h"
#include "webuiLib.h"

extern "C" {

// An archive object (magic 0x45576F62, no documents) and a data archive ("EWda", no data).
const uint8_t ew_archive[8] = {0x62, 0x6F, 0x57, 0x45, 0, 0, 0, 0};
const uint8_t ew_archive_data[8] = {'E', 'W', 'd', 'a', 0, 0, 0, 0};
const uint8_t help_archive[8] = {0x62, 0x6F, 0x57, 0x45, 0, 0, 0, 0};
const uint8_t help_archive_data[8] = {'E', 'W', 'd', 'a', 0, 0, 0, 0};
const uint8_t websecurity_archive[8] = {0x62, 0x6F, 0x57, 0x45, 0, 0, 0, 0};
const uint8_t websecurity_archive_data[8] = {'E', 'W', 'd', 'a', 0, 0, 0, 0};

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
