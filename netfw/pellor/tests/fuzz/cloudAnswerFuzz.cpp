// Fuzz target: the extractors of the cloud's answers and of response header lines. The first
// byte chooses the extractor; the rest is the answer, given with its length and not terminated.
// The pool holds nothing once it is emptied, and every text it returned ends within its block.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "cloudPrinterData.h"

namespace {

void checkText(const char *text)
{
    if (text != nullptr && strlen(text) > 65536)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The answer in a block of exactly its size: a search past it is a fault the address
    // checker sees.
    std::vector<char> owned(data + 1, data + size);
    const char *text = owned.empty() ? "" : owned.data();
    int length = (int)owned.size();
    CloudPrinterData cpd("fuzz", &cloudCAllocMgrMemStats, 0, mallocWrapper, freeWrapper, reallocWrapper, 0);
    switch (data[0] % 8) {
    case 0: {
        PrinterConfiguration *p = cpd.extractPrinterConfiguration(text, length, "1.02");
        if (p != nullptr) {
            checkText(p->printerID);
            checkText(p->printerKey);
            if (p->xmpp == nullptr || strlen(p->printerID) > 33 || strlen(p->printerKey) > 46)
                abort();
        }
        break;
    }
    case 1: {
        XmppConfiguration *x = cpd.extractXmppConfiguration(text, length, "1.02");
        if (x != nullptr && (x->portCount > 4 || strlen(x->xmppVersion) > 5 || strlen(x->serverHostName) > 65 ||
                             strlen(x->qdmResourceName) > 9))
            abort();
        break;
    }
    case 2: cpd.extractCloudConfiguration(text, length); break;
    case 3: checkText(cpd.extractPrinterEmailAddress(text, length)); break;
    case 4: checkText(cpd.extractSessionToken(text, length)); break;
    case 5: checkText(cpd.extractSessionSecret(text, length)); break;
    case 6: checkText(cpd.getTagValue(text, length, "<ns1:value>")); break;
    default: {
        static const char *const kPrefixes[] = {
            "Location: ", "Content-Type: ", "WWW-Authenticate: Basic realm=", "Retry-After"};
        for (const char *prefix : kPrefixes)
            checkText(cpd.extractHttpHdrData(prefix, text, length));
        break;
    }
    }
    cpd.freeAllMem();
    if (cpd.blocksInUse() != 0)
        abort();
    return 0;
}
