// The SOAP runtime's I/O over the card's socket calls: every context of the card's services
// receives, sends, accepts, connects and closes through the network stack of the card, so its
// sockets are descriptors that one select covers with "/dev/nm", and errno is the stack's.
#ifndef WS_SOAP_IO_H
#define WS_SOAP_IO_H

#include <stdint.h>

struct soap;

// What one context's I/O is bounded by; it lives in the context's user pointer.
struct WsSoapIo {
    int idleSeconds; // longest wait for one read or one send
    uint32_t deadlineTick; // while bounded: no read or send goes on past this tick
    int bounded;
};

// Installs the card's I/O callbacks on a context initialised by the runtime.
void wsSoapIoAttach(struct soap *soap, WsSoapIo *io);
// Bounds what follows by a time from now (0 seconds: unbounded again).
void wsSoapIoBound(WsSoapIo *io, int seconds);
// Accepts one connection on the card's listening socket into the context: 0, or -1.
int wsSoapIoAccept(struct soap *soap, int listener);
// The push connect of the event sender: a fresh socket from local port 5226 to the sink,
// connected within 2 seconds.
int wse_tcp_connect(struct soap *soap, const char *endpoint, const char *host, int port);
const char *wse_tcp_error(struct soap *soap);
// Sends the fault the context holds and closes the connection, as the runtime's
// soap_send_fault does, without its check of the connection through the host's select.
int wsSoapSendFault(struct soap *soap);
// Waits until the peer answers or ends, within the context's bound; the answer is not read.
void wsSoapIoAwaitPeer(struct soap *soap);

#endif
