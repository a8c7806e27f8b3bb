// Fuzz target: a reply of the printer's IPP web service as each of the IPP server's four
// clients captures it, fed in chunks as the transfer hands it over. The first byte chooses the
// client and the chunk size; every captured value and every media collection is read whole.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ippPrintService.h"

namespace {

// Every path is looked up on each client, whichever of them it captures; '^' separates the levels.
const char *const cLookups[] = {
    "ipp:IPPVersion",
    "ipp:MakeAndModel",
    "ipp:UUID",
    "ipp:MediaSizesSupported^ipp:MediaSizeSettings^ipp:MediaSize",
    "ipp:MediaSizesSupported^ipp:MediaSizeSettings^ipp:NormalMarginTop",
    "ipp:ServiceDefaultsInternal^ipp:MediaSourceSupported^dd:MediaInputID",
    "ipp:Supplies^ipp:Supply^ipp:MarkerLevel",
    "ipp:MediaSourceProperties^ipp:MediaSources^ipp:MediaSize",
    "ipp:ServiceDefaultsInternal^ipp:PrinterInputTrays^ipp:PrinterInputTray^ipp:TrayName",
    "ipp:PrinterStatesSupported^ipp:PrinterStateName",
    "ipp:JobUUID",
    "ipp:PrinterIdentifyActionsDefault",
    "ipp:PrinterIdentifyActionsSupported^ipp:PrinterIdentifyAction",
};

// Walks the list and runs strlen on each value, so a missing terminator or a freed node is touched
// here. A null list counts as 0.
size_t readAll(const wsNode *n)
{
    size_t total = 0;
    for (; n != nullptr; n = n->next)
        total += strlen(n->value);
    return total;
}

template <class C> size_t feed(C &client, const uint8_t *data, size_t size, size_t chunk)
{
    client.registerElements();
    client.parseTicket(PrinterWebServicesClient::parseInit, nullptr, 0);
    // The last chunk may be short: 10 bytes in chunks of 4 go as 4, 4 and 2. With no bytes left
    // the client goes straight from init to finish.
    for (size_t at = 0; at < size; at += chunk)
        client.curlData((const char *)data + at, size - at < chunk ? size - at : chunk);
    client.parseTicket(PrinterWebServicesClient::parseFinish, nullptr, 0);
    size_t total = 0;
    // The qualified name calls the base class's lookup even where a client has a getElement of its
    // own.
    for (const char *path : cLookups)
        total += readAll(client.PrinterWebServicesClient::getElement(path, '^'));
    return total;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const int which = data[0] & 3;
    // The upper six bits give chunks of 1 to 64 bytes; 0x0D selects client 1 and chunks of 4.
    const size_t chunk = (size_t)(data[0] >> 2) + 1;
    data++;
    size--;
    size_t total = 0;
    if (which == 0) {
        PrintServiceIpp client;
        total = feed(client, data, size, chunk);
    } else if (which == 1) {
        MediaColDatabase client;
        total = feed(client, data, size, chunk);
        // Checked before the loop, which trusts the count as its index limit.
        if (client.collectionCount() > MediaColDatabase::cMaxCollections)
            abort();
        for (int k = 0; k < client.collectionCount(); k++) {
            const ippMediaCollection &c = client.collection(k);
            total += readAll(c.inputIds) + readAll(c.sizeIds) + readAll(c.typeIds);
        }
    } else if (which == 2) {
        PrintServiceIppJobUuid client;
        total = feed(client, data, size, chunk);
    } else {
        PrintServiceIppIdentifyPrinter client;
        total = feed(client, data, size, chunk);
    }
    // Uses the sum, so that the compiler can't drop the reads behind it.
    if (total == (size_t)-1)
        abort();
    return 0;
}
