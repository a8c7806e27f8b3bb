// WS-Transfer: the task "tWSTransfer" answers a WS-Transfer Get on port 3910 with the device's
// metadata (ThisDevice, ThisModel and the hosted WS-Print service).
#ifndef WS_TRANSFER_H
#define WS_TRANSFER_H

#include <stddef.h>
#include <stdint.h>

struct soap;

// What the metadata document says of the device.
struct WstFacts {
    char hostName[33];
    char modelName[128];
    char firmwareVersion[64];
    char serialNumber[11];
    char modelNumber[7];
    uint32_t ipv4; // network order
    char serviceId[64];
    uint32_t vendorId;
    uint32_t productId;
};

enum class WstFault {
    DestinationUnreachable = 1,
    InvalidHeader = 2,
    HeaderMissing = 3,
};

// The metadata document of the facts into out (size bytes): its length, or -1 when it does not
// fit. Texts are XML-escaped.
int wstFormatMetadata(const WstFacts *facts, char *out, size_t size);

int wsTransferFaultHandle(struct soap *context, WstFault kind);
// Checks the request's header and fills the reply's; *reply points at the metadata document.
// 0, or the fault code after a fault was prepared.
int __wst__Get(struct soap *context, const char **reply);
// Serves the body of a request (the Get) and writes the reply or leaves the fault.
int wst_serve_request(struct soap *context);
int dispatcher_notify_wsttask(struct soap *context);
int wsTransferTask(int, int, int, int, int, int, int, int, int, int);

extern "C" {
int wstransfer_init(void);
int wstransfer_activate(void);
}

#endif
