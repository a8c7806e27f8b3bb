// The test agent's transports over UDP (see testAgent.cpp).
#ifndef TEST_AGENT_H
#define TEST_AGENT_H

#ifdef __cplusplus
extern "C" {
#endif

// Before snmpdInit: the ready signal of the receive loop.
int testAgentPrepare(void);
// 0 once the receive loop has its sockets; -1 when they cannot be opened or in time.
int testAgentWaitReady(int ticks);
// The receive loop returns (and "tSnmpd" ends) within a tenth of a second.
void testAgentStop(void);

#ifdef __cplusplus
}
#endif
#endif
