// The diagnostics application "tDiagApp": its keys, the ping with its report, the embedded
// network tests and their statistics page.
#ifndef DIAG_APP_H
#define DIAG_APP_H

#include <stdint.h>

#include <atomic>

// Application states (cKeyDaState).
enum DiagState { cDiagNotStarted = 0, cDiagIdle = 1, cDiagEmbeddedTests = 2, cDiagPing = 3 };
// Test bits of cKeyDaTaskToExecute.
enum DiagTest { cDiagTestPing = 1, cDiagTestLan = 2, cDiagTestHttp = 4, cDiagTestSnmp = 8, cDiagTestDataPath = 16 };
// Words of pDaEmbTestStatus and the test tasks' states.
enum DiagTaskState { cDiagTaskIdle = 0, cDiagTaskRunning = 1, cDiagTaskStopping = 2 };
enum DiagTestWord { cDiagWordLan = 0, cDiagWordHttp = 1, cDiagWordSnmp = 2, cDiagWordDataPath = 3 };
// Counters of lbResult.
enum DiagCounter {
    cLbHttpIssued,
    cLbHttpFailed,
    cLbSnmpIssued,
    cLbSnmpFailed,
    cLbSnmpRetries,
    cLbChecksDone,
    cLbChecksFailed,
    cLbCount
};

struct PingResult {
    int32_t rtt; // ms; -1 timed out, -2 too short, -3 another ICMP type
    uint16_t size;
    uint8_t ttl;
    char from[46];
};
constexpr int cPingResultCount = 100;

extern PingResult cPingResults[cPingResultCount];
extern std::atomic<uint32_t> lbResult[cLbCount];
extern std::atomic<int> pDaEmbTestStatus[4];
extern std::atomic<uint32_t> sequence;
extern std::atomic<uint32_t> pktDelayCount;
extern std::atomic<int> uPingTaskId;

int diagAppCreateKeys(void);
int diagAppGetState(void);
void diagAppSetState(int state);
int diagAppProcessNotifications(void);
int diagAppStopPing(void);
int hwTestJobStart(void);
void hwTestJobStop(void);
int diagAppPrintResults(char (*slots)[256], int count, const char *jobName);
int diagAppPrintMessage(const char *text, uint32_t tests);
int diagAppPrintLBResults(void);
int diagAppModTest(void);
void diagAppWritePingResults(int index, int rtt, int size, int ttl, const char *from);
void diagAppSetPingResults(int sent, int received, int minMs, int maxMs, int totalMs);
void diagAppSetPing6Results(int sent, int received, int minMs, int maxMs, int totalMs);
// The report of the last ping into slots (256 bytes each): the number of slots.
int diagAppPingReport(char (*slots)[256], int max);
// The LAN test's multicast group (network order), a setting.
uint32_t diagAppLanGroup(void);

#endif
