// Fuzz target: a reply of the printer's web service captured by a client with paths and a single
// name registered, fed in chunks as the transfer hands it over. The first byte chooses the
// memory mode and the chunk size; every captured value is read whole after the reply.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "printerWebServicesClient.h"

namespace {

const char *const kPaths[] = {
    "wprt:Storage^wprt:StorageEntry^wprt:Name",
    "wprt:Storage^wprt:StorageEntry^qvprt:Modes^qvprt:Mode",
    "wprt:StatusSummary^wprt:PrinterState",
    "wprt:ActiveCondition^wprt:DeviceCondition^wprt:Component^wprt:Name",
    "a^b",
};

struct FuzzClient : PrinterWebServicesClient {
    explicit FuzzClient(uint32_t mode)
        : PrinterWebServicesClient("http://127.0.0.1:7628/WSDPrint", "urn:fuzz", mode, 2048)
    {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    uint32_t mode = (data[0] & 1) != 0 ? 1 : 2;
    size_t chunk = (size_t)(data[0] >> 1) + 1;
    FuzzClient client(mode);
    for (const char *path : kPaths)
        client.parseElement(path, 1, '^');
    client.parseElement("Result", 0, '^');
    client.parseTicket(PrinterWebServicesClient::parseInit, nullptr, 0);
    for (size_t at = 1; at < size; at += chunk) {
        size_t n = size - at < chunk ? size - at : chunk;
        client.curlData((const char *)data + at, n);
    }
    client.parseTicket(PrinterWebServicesClient::parseFinish, nullptr, 0);
    // Every value is a terminated text (read whole under the address checker).
    size_t total = 0;
    for (const char *path : kPaths)
        for (wsNode *n = client.getElement(path, '^'); n != nullptr; n = n->next)
            total += strlen(n->value);
    // A single name captures its first occurrence only.
    wsNode *result = client.getElement("Result", '^');
    if (result != nullptr && (result->next != nullptr || strlen(result->value) + total > (size_t)-2))
        abort();
    client.reset();
    return 0;
}
