/* The 802.1X supplicant of the wired port: the EAPOL/EAP framing, the supplicant PAE state
 * machine (IEEE 802.1X-2001), the method handlers and EAP-MD5. The state machine runs in the
 * "dot1x" task; frames leave and the settings come through DoxOps, which the task (or a test)
 * installs. */
#ifndef DOT1X_SUPP_H
#define DOT1X_SUPP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Supplicant PAE states (dot1xSuppPaeState). */
enum {
    DOX_DISCONNECTED = 1,
    DOX_LOGOFF = 2,
    DOX_CONNECTING = 3,
    DOX_AUTHENTICATING = 4,
    DOX_AUTHENTICATED = 5,
    DOX_ACQUIRED = 6,
    DOX_HELD = 7
};

/* EAPOL packet types and EAP codes and types. */
enum { DOX_EAPOL_EAP = 0, DOX_EAPOL_START = 1, DOX_EAPOL_LOGOFF = 2, DOX_EAPOL_KEY = 3 };
enum { DOX_EAP_REQUEST = 1, DOX_EAP_RESPONSE = 2, DOX_EAP_SUCCESS = 3, DOX_EAP_FAILURE = 4 };
enum {
    DOX_TYPE_IDENTITY = 1,
    DOX_TYPE_NOTIFICATION = 2,
    DOX_TYPE_NAK = 3,
    DOX_TYPE_MD5 = 4,
    DOX_TYPE_TLS = 13,
    DOX_TYPE_LEAP = 17,
    DOX_TYPE_PEAP = 25,
    DOX_TYPE_MSCHAPV2 = 26
};

/* Bits of the method mask (mirlKeyTmDot1xServerAuthentication). */
enum { DOX_MASK_MD5 = 1, DOX_MASK_TLS = 2, DOX_MASK_LEAP = 4, DOX_MASK_PEAP = 8 };

/* The counters of the record, in the order of their keys (0x8360034 on). */
enum {
    DOX_RX_FRAMES = 0,
    DOX_TX_FRAMES,
    DOX_TX_START,
    DOX_TX_LOGOFF,
    DOX_TX_RESP_ID,
    DOX_TX_RESP,
    DOX_RX_REQ_ID,
    DOX_RX_REQ,
    DOX_RX_INVALID,
    DOX_RX_LENGTH_ERROR,
    DOX_COUNTERS
};

enum { DOX_IDENTITY_SIZE = 130, DOX_MAX_FRAME = 1500 };

/* The supplicant record of one port. */
typedef struct DoxPort {
    uint32_t paeState;
    uint32_t suppStatus;
    uint32_t authWhile, heldWhile, startWhen;
    uint32_t startCount;
    uint32_t previousId;
    uint32_t authPeriod, heldPeriod, startPeriod, maxStart;
    uint32_t counters[DOX_COUNTERS];
    uint32_t tunnelAuthBits;
    uint32_t eapMethod;
    uint8_t initialize, portEnabled;
    uint8_t receivedId;
    uint8_t userLogoff;
    uint8_t logoffSent, reqId, reqAuth, eapSuccess, eapFail;
    uint8_t eapSeenWhileDisabled;
    char cleartextIdentity[DOX_IDENTITY_SIZE];
    uint8_t lastFrameVersion;
    uint8_t lastFrameSource[6];
    uint32_t failSafeState;
    uint32_t failSafeCountdown;
    uint8_t methodDone;
    uint8_t requireSuccess;
    uint8_t successSeen; /* an EAP-Success came before the method finished (LEAP's order) */
} DoxPort;

/* What the supplicant needs of its task: the frame out, and the 802.1X settings. */
typedef struct DoxOps {
    /* Sends one EAPOL frame (from its version byte): 0 or -1. */
    int (*send)(int port, const uint8_t *frame, int length);
    /* The method mask: 0, or -1 when it cannot be read. */
    int (*methodMask)(uint32_t *mask);
    /* The configured identity and password (NUL-terminated): their lengths, or -1. */
    int (*identity)(char *buffer, int size);
    int (*password)(char *buffer, int size);
    /* Writes the fail-safe state key (cKeyDot1xFailSafeState); its change record comes back
     * to doxFailSafeChanged. */
    void (*failSafeWrite)(int port, uint32_t value);
} DoxOps;

void doxSetOps(const DoxOps *ops);

/* The records: doxInitPorts allocates count of them with their defaults (0 or -1). */
int doxInitPorts(int count);
int doxPortCount(void);
DoxPort *doxPort(int port);
void doxPortDefaults(DoxPort *p);

/* The parsed view of a received EAPOL frame (offsets from its version byte). */
typedef struct DoxFrame {
    const uint8_t *data;
    int length; /* the frame's EAPOL length: body length + 4 */
    uint8_t version, packetType;
    uint8_t code, identifier; /* EAP-Packet */
    uint8_t eapType; /* requests and responses */
} DoxFrame;

/* What the framing check found. */
enum {
    DOX_FRAME_OK = 0,
    DOX_FRAME_LENGTH_ERROR = 1, /* shorter than its header or its lengths say */
    DOX_FRAME_INVALID = 2 /* an unknown packet type */
};
/* Checks n received bytes (at most 1500 are looked at) and fills the view. */
int doxParseFrame(const uint8_t *data, int n, DoxFrame *frame);

/* Method handlers (newest first): packet type 0 with an EAP type, or 3 with a key descriptor. */
typedef int (*DoxRecv)(int port, const DoxFrame *frame);
typedef void (*DoxHook)(int port, const DoxFrame *frame);
typedef int (*DoxActivate)(int portCount);
typedef void (*DoxReset)(int port);
typedef struct DoxHandler DoxHandler;
DoxHandler *dox_handler_add(int packetType, int type, DoxRecv receive, DoxHook hook, DoxActivate activate,
                            DoxReset reset);
void dox_handler_activate(int portCount);
void dox_handler_reset(int port);
void dox_handler_hook(int port, const DoxFrame *frame);
int dox_handler_recv(int packetType, int type, int port, const DoxFrame *frame);
void dox_handler_clear(void);

int dox_verify_req_type_allowed(int port, int type);
int dox_get_desired_auth(int port);
int dox_get_identity(int port, char *buffer, int size);
int dox_get_identity_external(int port, char *buffer, int size);
int dox_get_password(int port, char *buffer, int size);
/* Builds the EAPOL header and sends: counts the frame. */
int dox_send(int port, const uint8_t *frame, int length);
/* Sends an EAP-Response of the given type and data with identifier id (counted as a response). */
int dox_send_response(int port, uint8_t id, uint8_t type, const uint8_t *data, int length);

/* One received frame of n bytes (only while the port is enabled): counted and checked, the
 * PAE variables set, Identity and Notification answered. 1 with the view filled when the frame
 * passed the checks, else 0. */
int dox_recv(int port, const uint8_t *data, int n, DoxFrame *frame);
/* A received frame through dox_recv, the fail-safe answered rule and one run of the state
 * machine. */
void dox_input(int port, const uint8_t *data, int n);
/* The change record of the fail-safe state key. */
void doxFailSafeChanged(int port, uint32_t value);
/* One run of the state machine; frame is the request that moved it, or none. Returns the
 * new state. */
uint32_t dox_update_state(int port, const DoxFrame *frame);
/* The one-second tick: the timers of every port counted down. */
void dox_tick(void);
/* Called when paeState, suppStatus or the in-progress value changed (the task posts the
 * change records); none by default. */
typedef void (*DoxNotify)(int port, uint32_t key, uint32_t value);
void doxSetNotify(DoxNotify notify);

/* Reports of the supplicant (level 8 and 16), with their line numbers. */
void dox_error(int line, const char *text);
void dox_panic(int line, const char *text);

/* The "dot1x" task: dot1x_init creates cKeyDot1xSuppPackage and spawns dox_main, which creates
 * the supplicant keys (read and written through dox_get and dox_set, checked by dox_val), opens
 * each port's EtherType socket and runs the change records and the one-second tick. */
int dot1x_init(void);
int dox_main(int, int, int, int, int, int, int, int, int, int);
int dox_open(int port);
void dox_close(int port);
int dox_get_mtu(int port);
int dox_get(void *context, void *value, uint32_t key, uint32_t length, uint32_t port);
int dox_set(void *context, const void *value, uint32_t key, uint32_t length, uint32_t port);
int dox_val(uint32_t key, const void *value, uint32_t length);
int dot1x_rsnkey_init(void);
int dot1x_wpa2_init(void);
int dot1x_test_init(void);

/* LEAP: registers type 17 (receive, hook, activate, reset). */
int dot1x_leap_init(void);
int dox_leap_recv(int port, const DoxFrame *frame);
void dox_leap_hook(int port, const DoxFrame *frame);
int dox_leap_activate(int portCount);
void dox_leap_reset(int port);
int txReqLeap(int port, uint8_t identifier);
int dox_leap_resp(int port, const DoxFrame *frame);

/* EAP-MD5: registers type 4. */
int dot1x_md5_init(void);
int dox_md5_recv(int port, const DoxFrame *frame);

#ifdef __cplusplus
}
#endif
#endif
