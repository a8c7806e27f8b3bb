// The XMPP client's shared data and steps, for its own files and its tests. Everything here
// runs on the XMPP task with xmpp_semaphore held unless a comment says otherwise.
#ifndef XMPP_INTERNAL_H
#define XMPP_INTERNAL_H

#include <stdint.h>

#include "xmppClient.h"
#include "xmppScanner.h"

#define XMPP_BUFFER_SIZE 5000
#define XMPP_IBB_SESSIONS 5
#define XMPP_IBB_BLOCK_SIZE 4096
#define XMPP_RELAY_READ 2000
#define XMPP_RELAY_PORT 80

#define XMPP_NS_STREAMS "http://etherx.jabber.org/streams"
#define XMPP_NS_TLS "urn:ietf:params:xml:ns:xmpp-tls"
#define XMPP_NS_SASL "urn:ietf:params:xml:ns:xmpp-sasl"
#define XMPP_NS_BIND "urn:ietf:params:xml:ns:xmpp-bind"
#define XMPP_NS_SESSION "urn:ietf:params:xml:ns:xmpp-session"
#define XMPP_NS_IBB "http://jabber.org/protocol/ibb"
#define XMPP_NS_STANZAS "urn:ietf:params:xml:ns:xmpp-stanzas"
#define XMPP_PRINTER_INITIATED "printer_initiated"

// Where a relayed request may go, and what it becomes.
#define XMPP_IPP_PATH "POST /ipp/port1"
#define XMPP_IPP_SECURE "POST /ipp/port1/cloud_secure"
#define XMPP_IPP_NONSECURE "POST /ipp/port1/cloud_nonsecure"

// A byte-stream session (free while block_size is 0).
struct xmpp_ibb_session_t {
    uint32_t state;
    char sid[40];
    char peer_jid[100];
    char target_jid[100];
    uint32_t block_size;
    uint32_t stanza_kind;
    uint32_t seq_in;
    uint32_t seq_out;
    int32_t stream;
    int32_t fd;
    uint32_t pending_id;
    uint32_t user_data;
    char *request;
    xmpp_response_cb on_response;
    // The relay's view of the HTTP request being passed on (service-initiated sessions): a
    // block that opens a request must carry the request line of the IPP endpoint; the body that
    // follows is counted, so that the next request on the stream is checked again.
    int32_t request_open; // 1 while a checked request's body is being passed on
    uint32_t body_left; // Content-Length bytes still to come
    int32_t chunked; // 1: the body is chunked (chunk_* track it)
    int32_t chunk_state;
    uint32_t chunk_left;
};

extern xmpp_config_t xmpp_config;
extern xmpp_control_config_t xmpp_control_config;
extern xmpp_stream_t xmpp_streams[1];
extern xmpp_ibb_session_t _ibb_sessions[XMPP_IBB_SESSIONS];
extern char _xmpp_in[XMPP_BUFFER_SIZE + 1];
extern int _xmpp_in_received;
extern char _xmpp_out[XMPP_BUFFER_SIZE + 1];
extern unsigned long _stanza_counter;
extern int ConnectionSockCounter;
extern xmpp_connection_state_cb _notify_conn_state_cb;

// The saved select sets of the task (read and write), over firmware descriptors.
void xmppFdSetAdd(int fd);
void xmppFdSetRemove(int fd);
bool xmppFdSetHas(int fd);

// The client's semaphore (binary, FIFO).
void xmppLock(void);
void xmppUnlock(void);

// ---- sockets (xmppIo.cpp)
int IO_CreateConnectionSocket(const char *hostName, const char *address, uint16_t port);
int IO_CreateListeningSocket(uint16_t port, int loopback);
int IO_IsThisA_localhost_Connection(int s);
int xmppGetConnection(const char *hostOrAddress, uint16_t port);
// Sends all of data; the count, or another value on failure.
int _send_all(int s, const char *data, int length, void *ssl);
// One receive of at most length bytes (10 s at most); a count, 0 at the peer's end, -1.
int _receive(int s, char *buffer, int length, void *ssl);
// Base64 of n bytes into out (size bytes, zero-terminated); its length or -1.
int xmppBase64Encode(const uint8_t *in, int n, char *out, int size);
// Base64 text (n characters) into out; the byte count, or -1 for text that is no Base64 or
// does not fit.
int xmppBase64Decode(const char *in, int n, uint8_t *out, int size);

// ---- the stream (xmppTask.cpp)
unsigned long xmppNextStanzaNumber(void);
// Formats a stanza into _xmpp_out and sends it on the connection; 0, or -1 (a text over
// 4999 characters is not sent).
int xmppSendStanza(int conn, const char *format, ...) __attribute__((format(printf, 2, 3)));
void _close_stream(int conn, int reconnect, int reset);
// Clears a session record (and closes its relay socket).
void xmppSessionClear(int index);
// Removes the first n bytes of _xmpp_in.
void xmppConsumeInput(int n);
uint32_t xmppRandom(void);
void xmppReport(xmpp_connection_state_t state);

// ---- stanzas (xmppStanza.cpp)
int _process_stanza(int conn, xml_element_t *element);
// Relays what waits on the session sockets found readable in readable (a select result).
void xmppRelayBack(int conn, const void *readable);
// The relay-back step for one session whose socket is readable.
void xmppRelaySession(int conn, int index);
// The length of the scanned element in the buffer (tag, content and end tag), or -1 while
// incomplete or malformed.
int xmppElementLength(xml_element_t *element);

#endif
