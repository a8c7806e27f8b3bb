// The end-to-end test's transport (see e2eAgent.cpp).
#ifndef E2E_AGENT_H
#define E2E_AGENT_H

#ifdef __cplusplus
extern "C" {
#endif

// Before snmpdInit: the ready signal of the receive loop.
int e2eAgentPrepare(void);
// 0 once the receive loop has its socket; -1 when it cannot be opened or in time.
int e2eAgentWaitReady(int ticks);
// The receive loop returns (and "tSnmpd" ends) within a tenth of a second.
void e2eAgentStop(void);

#ifdef __cplusplus
}
#endif
#endif
