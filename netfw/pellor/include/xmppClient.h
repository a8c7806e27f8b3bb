/* The XMPP client: the card's one connection ("tunnel") to the cloud print service. One task
 * ("txmppTask") keeps it; other tasks change its settings under its semaphore and wake it with
 * one-byte local events. Over the tunnel the service opens in-band byte streams that carry
 * print jobs, which the task relays to the card's own IPP endpoint on the loopback interface. */
#ifndef XMPP_CLIENT_H
#define XMPP_CLIENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The settings of a tunnel (the cloud REST client fills them from its registration). */
typedef struct xmpp_settings_t {
    const char *user; /* SASL user name, shorter than 80 characters */
    const char *password; /* the printer key, at most 79 characters */
    const char *domain; /* XMPP domain of the service, at most 63 */
    const char *server_domain; /* the service domain once more (validated only), at most 99 */
    const char *node; /* node of the printer's own JID, at most 99 */
    const char *resource; /* resource asked for at binding, at most 15 */
    const char *server; /* XMPP server host name or IPv4 address, at most 63 */
    int32_t port_count; /* at most 4 */
    uint16_t ports[4];
    uint32_t stack_cert_validation;
    uint32_t max_backoff; /* seconds; 0 keeps the current value */
    uint32_t whitespace_interval; /* seconds; 0 keeps the current value */
} xmpp_settings_t;

/* The stored configuration. */
typedef struct xmpp_config_t {
    char user[80];
    char password[80];
    char domain[64];
    char cloud_jid[100]; /* "cpcomp@" domain: the only peer of byte streams */
    char printer_jid[100]; /* node "@" domain, then the JID bound by the server */
    char resource[16];
    char server[64];
    uint32_t stack_cert_validation;
    uint16_t ports[4];
    uint16_t active_port; /* 0 until a connection succeeds */
} xmpp_config_t;

/* The control settings (the debug console shows and changes them). */
typedef struct xmpp_control_config_t {
    uint32_t use_tls; /* 1: STARTTLS; 0: in the clear, and then only SASL ANONYMOUS */
    uint32_t cert_validation; /* with stack_cert_validation: the secure IPP endpoint */
    uint32_t anonymous_sasl;
    uint32_t backoff_min;
    uint32_t backoff_max;
    uint32_t whitespace_window;
    uint32_t use_proxy;
    uint32_t port_priority;
    uint32_t hold_stream_reads;
    uint32_t ignore_ping_replies;
} xmpp_control_config_t;
static_assert(sizeof(xmpp_control_config_t) == 40, "ten 32-bit words");

/* Connection states of the record. */
enum { XMPP_STATE_UNUSED = 0, XMPP_STATE_CONNECT = 1, XMPP_STATE_ACTIVE = 2, XMPP_STATE_NETWORK_LOST = 3 };

/* What the state callback is told. */
typedef enum xmpp_connection_state_t {
    XMPP_CONN_DISCONNECTED = 0,
    XMPP_CONN_CONNECTING = 1,
    XMPP_CONN_COMM_ERROR = 2,
    XMPP_CONN_TLS_ERROR = 3, /* never reported by this client */
    XMPP_CONN_SASL_ERROR = 4,
    XMPP_CONN_CONNECTED = 5,
} xmpp_connection_state_t;

typedef void (*xmpp_connection_state_cb)(xmpp_connection_state_t state, unsigned short activePort);
typedef void (*xmpp_response_cb)(uint32_t userData, const char *data, int length);

/* The connection record (one). */
typedef struct xmpp_stream_t {
    int32_t fd;
    uint32_t state;
    char stream_id[40];
    void *ssl; /* the TLS connection (an SSL), null before STARTTLS */
    uint32_t stanza_kind;
    uint32_t stanza_type;
    char stanza_id[40];
    char stanza_from[100];
    uint32_t stanza_on_session;
    int32_t stanza_session;
    uint32_t ping_id;
    uint32_t delay; /* seconds: CONNECT the wait before the attempt, ACTIVE the ping interval */
    uint32_t backoff; /* seconds: the back-off base */
    uint32_t last_activity;
    uint32_t last_whitespace;
} xmpp_stream_t;

/* Local event bytes. */
enum { XMPP_EVENT_WAKE = 0, XMPP_EVENT_FORGET = 1, XMPP_EVENT_NEW_TLS = 2 };

int xmpp_start(void);
void xmpp_start_with_network(void);
void xmpp_main(void);

/* Stores the settings and connects anew; 0, or -1 for a null record or a value over its limit. */
int xmpp_establish_connection(const xmpp_settings_t *settings);
void xmpp_disconnect(void);
void xmpp_close_connection(void);
void xmpp_post_local_event(uint8_t event);
/* Reason 1: the next attempt (or ping) now. */
void xmpp_set_high_alert(int reason);
void xmpp_track_connection_state(xmpp_connection_state_cb callback);
void set_control_settings(xmpp_control_config_t settings);
xmpp_control_config_t get_control_settings(void);
void set_connection_settings(xmpp_config_t settings);
xmpp_config_t get_connection_settings(void);
xmpp_stream_t *get_connection_streams(void);
void set_send_recv(int on);
/* A request of the card to the service over a byte stream of its own; the answer comes to
 * onResponse on the XMPP task. 0 started, -1 refused. */
int xmpp_send_asynchronous_data(uint32_t userData, const char *body, int bodyLength, xmpp_response_cb onResponse);
/* 0 when the firmware text changed since the last call (and stores it), -1 when unchanged. */
int checkFirmwareVerChange(void);

#ifdef __cplusplus
}
#endif
#endif
