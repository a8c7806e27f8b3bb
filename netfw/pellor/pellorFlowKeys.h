// What the cloud manager's flows share: the prerequisite keys and the outcome writes.
#ifndef PELLOR_FLOW_KEYS_H
#define PELLOR_FLOW_KEYS_H

#include <stdint.h>

// The five values the flows check first.
struct PellorPrereq {
    uint32_t optIn;
    uint32_t connectionCtrl;
    uint32_t webServiceStatus;
    uint32_t webStarted;
    uint32_t xmppStatus;
};
PellorPrereq pellorReadPrereq(void);

// State and last error written.
void pellorSetOutcome(uint32_t state, uint32_t error);
// State, last error and command 0 written; -1.
int pellorFail(uint32_t state, uint32_t error);
// The e-mail key's blank, state 12 with the error, command 0; -1.
int pellorFailRegistration(uint32_t error);

#endif
