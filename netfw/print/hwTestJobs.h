// The load-generating embedded tests of the diagnostics: the data path test sending checked
// PostScript jobs to the printer, the HTTP test against the card's own web server and the SNMP
// test walking the printer's management objects, each on a task of its own until told to stop.
#ifndef HW_TEST_JOBS_H
#define HW_TEST_JOBS_H

#include <stdint.h>

int bombJobStart(void);
void bombJobStop(void);
int httpJobStart(void);
void httpJobStop(void);
void httpJobShow(void);
int snmpJobStart(void);
void snmpJobStop(void);
void snmpJobShow(void);
// The HTTPS state the HTTP test saved, put back (at the application's start after a restart
// in the middle of a test).
void httpJobRestoreHttps(void);

// The data path test's line (a space first, then LF), ten of them, and the PostScript program
// that leads each job and checks every line after it.
extern const char BombJobLine[];
extern const char postScriptBombPGM[];
const char *bombJobLineEx(void);

class bombJob {
public:
    bombJob();
    ~bombJob();
    void bombJobMain();
    // One job on the network print channel: the checker and 100000 lines.
    void bombJobSendBombJob();
    char *buffer = nullptr; // 100 copies of the ten lines
    int fdBp = -1;
    uint32_t reserved[4] = {};
    bool postScript = false;
    int fdEvent = -1;
};

class httpJob {
public:
    void httpJobMain();
    // One page: 1 when it came with status 200, else 0.
    int httpJobAccess(const char *path);
    uint32_t httpRequestCount = 0;
    uint32_t failedHttpRequestCount = 0;
};

// The status of an HTTP answer read from the socket within the time-out: the number after
// "HTTP/1.x", 0 when nothing came, -1 when the answer has no status.
int httpGetResponse(int socket, int milliseconds);

class snmpJob {
public:
    void snmpJobMain();
    void initPmlParams(uint32_t root);
    uint32_t pmlAccessCount = 0;
    uint32_t failedPmlAccessCount = 0;
    uint32_t retriesCount = 0;
    uint32_t oid[64] = {};
    int oidLength = 0;
    uint32_t timeout = 2000000;
};

#endif
