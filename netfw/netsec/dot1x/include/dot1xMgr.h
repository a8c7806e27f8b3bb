/* The 802.1X manager of the wired port: its settings' rules, the commit rule, and the states
 * that hold the port after link-up until the supplicant authorises it or fail-safe gives up.
 * The "dot1xmgr" task feeds it the change records of the keys; the control calls, the key
 * writes and the status warning go through DomOps. */
#ifndef DOT1X_MGR_H
#define DOT1X_MGR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Manager states. */
enum {
    Dot1xMgrIdle = 0,
    Dot1xMgrLinkDown = 1,
    Dot1xMgrAuthenticating = 2,
    Dot1xMgrReleasing = 3,
    Dot1xMgrHeld = 4,
    Dot1xMgrOpen = 5,
    Dot1xMgrFailSafeOpen = 6
};

/* Events. */
enum {
    DOM_NO_EVENT = 0,
    DOM_LINK_DOWN,
    DOM_LINK_RELEASED,
    DOM_LINK_UP_AUTH,
    DOM_LINK_UP_NO_AUTH,
    DOM_AUTHORIZED,
    DOM_AUTH_FAILED,
    DOM_FAIL_SAFE_CHANGED,
    DOM_FAIL_SAFE_OPEN,
    DOM_RESTART
};

/* The driver's control requests on the control socket: release and hold. */
#define DOM_RELEASE 0xC00469A2u
#define DOM_HOLD 0xC00469A6u
/* The manager's own status warning. */
enum { DOM_WARNING = 6 };

/* The port entry. */
typedef struct Dot1xMgrPort {
    uint32_t reserved;
    uint32_t enabled;
    uint32_t failSafe;
    uint32_t state;
    int32_t controlSocket;
    char interfaceName[16];
} Dot1xMgrPort;

typedef struct DomOps {
    /* One control call on the interface: 0 or -1. */
    int (*control)(uint32_t request);
    /* Reads and writes a 32-bit key: 0 or -1. */
    int (*get)(uint32_t key, uint32_t *value);
    int (*set)(uint32_t key, uint32_t value);
    /* Posts (1) or clears (0) the manager's status warning. */
    void (*warning)(int post);
} DomOps;

void domSetOps(const DomOps *ops);
Dot1xMgrPort *domPort(void);

int dom_fpState(uint32_t linkState);
int dom_dot1xStatus(uint32_t status);
int dom_dot1xAuthenProgress(uint32_t inProgress);
int dom_isAuthenFailed(void);
int dom_triggerFailover(void);
/* The fail-safe state key changed: the event to handle, if any (value 2 in state 6 sets the
 * link state to 9 itself). */
int dom_failSafeState(uint32_t value);
void dom_handleEvent(int event);

/* The settings' rules (the value validator): 0 or -1 with errno. */
int dom_val(uint32_t key, const void *value, uint32_t length);
/* The commit rule on the values of a session: 0, or the errno of the first broken rule. */
int domCheckSettings(uint32_t enabled, uint32_t mask, const char *identity, const char *password,
                     int haveIdentityCertificate, int haveTrustedCa);

/* The setting keys: created with the manager's callbacks (0 or -1). The password reads back as
 * "********" (or empty) in every task but the supplicant's, which domSetSupplicantTask names;
 * a set of that text keeps the stored password. */
int dom_createDot1xKeys(void);
int dom_get(void *context, void *value, uint32_t key, uint32_t length, uint32_t port);
int dom_set(void *context, const void *value, uint32_t key, uint32_t length, uint32_t port);
void domSetSupplicantTask(int taskId);

/* The settings with the transaction manager: the objects validated by mirl_dom_val (a
 * tmSessionObject_t), the commit checked by validateDot1xTmCommit (0, or 0x8000000b when
 * validateDot1xInterdependencies, 0 or -1 with errno, fails). */
struct tmSessionObject_t;
int mirl_dom_val(void *context, struct tmSessionObject_t *object);
int registerDot1xDataObjectsWithTM(void);
int validateDot1xTmCommit(void *session, int *error);
int validateDot1xInterdependencies(void *session);

/* The "dot1xmgr" task: dot1xmgr_init creates cKeyDot1xMgrPackage and spawns dom_main. */
int dot1xmgr_init(void);
int dom_main(int, int, int, int, int, int, int, int, int, int);

#ifdef __cplusplus
}
#endif
#endif
