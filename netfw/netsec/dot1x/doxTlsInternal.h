// The per-port record of a TLS-based method and the shared request handling.
#ifndef DOX_TLS_INTERNAL_H
#define DOX_TLS_INTERNAL_H

#include "dot1xTls.h"

struct Dot1xTlsPort {
    TaiContext *context;
    TaiConnection *connection;
    uint8_t inputPending;
    uint8_t lastId;
    uint8_t haveLastId;
    int innerResult; // PEAP: the inner handler's last result (1: finished)
    int flightLeft; // bytes of the current outgoing flight not yet sent
    int responseLength;
    uint8_t response[DOX_MAX_FRAME];
};

// The inner handler of a tunnelled method: called with the tunnel's decrypted message (none
// right after the handshake); writes its answer (cleartext) to out. 1 when the inner
// exchange finished.
typedef int (*DoxInnerHandler)(const uint8_t *message, int length, uint8_t *out, int *outLength, int port);

// One EAP-TLS or PEAP request: 1 answered, 0 refused (the method was reset).
int dox_tls_handler(int port, const DoxFrame *frame, Dot1xTlsPort *records, DoxInnerHandler inner);
void doxTlsResetRecord(Dot1xTlsPort *r);
const DoxTlsOps *doxTlsOps();

#endif
