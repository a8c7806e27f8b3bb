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
    resolvDebugHook debug;
};

/* A copy of the state taken under its lock: 0, or -1 before resolvInit. */
int resolvStateCopy(ResolvState *out);

#endif
