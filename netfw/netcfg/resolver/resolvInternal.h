// The resolver's state shared by its files: servers, domains and suffixes, options, the
// per-server marks, all under one lock; look-ups work on a copy.
#ifndef RESOLV_INTERNAL_H
#define RESOLV_INTERNAL_H

#include <netinet/in.h>
#include <sys/socket.h>

#include "resolvLib.h"

constexpr uint32_t kResInit = 0x1, kResUseTcp = 0x8, kResIgnoreTc = 0x20, kResRecurse = 0x40, kResDefNames = 0x80,
                   kResStayOpen = 0x100, kResDnsrch = 0x200, kResNoCheckName = 0x800;

struct ResolvState {
    uint32_t retransmission, retries, options;
    int serverCount;
    sockaddr_storage servers[RESOLV_SERVERS];
    char marks[RESOLV_SERVERS];
    uint8_t queryOrder;
    char domains[2][RESOLV_NAME_LEN];
    char suffixes[RESOLV_SUFFIX_MAX][RESOLV_NAME_LEN];
    char defaultDomain[RESOLV_NAME_LEN];
    int minDots;
    uint16_t lastId;
    resolvDebugHook debug;
};

/* A copy of the state taken under its lock: 0, or -1 before resolvInit. The state holds the
 * suffixes (9 KB): the query path copies only what a send needs (below), on its own stack. */
int resolvStateCopy(ResolvState *out);

struct ResolvSendState {
    uint32_t retries, options;
    int serverCount, minDots;
    sockaddr_storage servers[RESOLV_SERVERS];
    resolvDebugHook debug;
};
int resolvSendStateCopy(ResolvSendState *out);

/* The per-server marks, each read and changed under the state's lock: "b" available, "a" a
 * look-up starts with this server, "d" tried by the send routine for the current look-up,
 * "f" the end of the servers, 0 the end of the marks. */
char resolvMarkGet(int slot);
void resolvMarkPut(int slot, char mark);
/* The four marks ("bf" when all are 0): 0, or -1 when the lock could not be taken. */
int resolvMarksCopy(char out[RESOLV_SERVERS]);
/* Marks slot 0 "a" when no slot is: true when this caller did (it then owns the marks). */
bool resolvMarksClaim();
/* An owner sets slot 0 back to "b". */
void resolvMarksRelease(bool owner);
void resolvLastIdSet(uint16_t id);

#endif
