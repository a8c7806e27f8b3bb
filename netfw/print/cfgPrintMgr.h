// The configuration page manager "tCfgPrntMgr": its keys, the PDL choice and the loop that
// prints a requested page piece by piece on a print channel.
#ifndef CFG_PRINT_MGR_H
#define CFG_PRINT_MGR_H

#include <stdint.h>

#include <atomic>

class CfgPrintJob;

// The PDL numbers of the current-PDL key.
enum CfgPdl { cPdlPcl = 1, cPdlAscii = 2, cPdlPostScript = 3, cPdlQvgl2 = 4, cPdlLidil = 5 };

constexpr int cCfgPrintBufferSize = 20000;

int evaluateAvailPdls(void);

class CfgPrintMgrKeys {
public:
    CfgPrintMgrKeys();
    static int cfgPrintMgrAppStartUp();
    static int setCfgPrintMgrRequestKey(void *context, const void *value, uint32_t key, uint32_t length,
                                        uint32_t index);
    static int getCfgPrintMgrCurrPdlKey(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
    static int cfgPrintMgrValidatePortFunc(uint32_t key, const void *value, uint32_t length);
    static int cfgPrintMgrValidateCurrPdlFunc(uint32_t key, const void *value, uint32_t length);
    static int cfgPrintMgrValidatePdlSelectOverrideFunc(uint32_t key, const void *value, uint32_t length);
    static int cfgPrintMgrValidatePdlSelectionMaskFunc(uint32_t key, const void *value, uint32_t length);
    static int cfgPrintMgrValidateBitMapReq(uint32_t key, const void *value, uint32_t length);

    static void setCfgPageRequestAvail(int v) { cfgPageRequestAvail = v; }
    static int isCfgPageRequestAvail() { return cfgPageRequestAvail; }
    static void setQueueACfgPage(int v) { queueACfgPage = v; }
    static int getQueueACfgPage() { return queueACfgPage; }
    // The one request kept for later: refused while the backplane was down, or made while a
    // page printed (0 when none).
    static std::atomic<uint32_t> pendingRequest;
    static std::atomic<int> cfgPageRequestAvail;
    static std::atomic<int> queueACfgPage;
    static std::atomic<int> firstSet;
};

class CfgPrintMgr : public CfgPrintMgrKeys {
public:
    CfgPrintMgr();
    ~CfgPrintMgr();
    void cfgPrintMgrMain();
    // One pass of the loop: the change records up to a page, the page, the chain's next page.
    // -1 when the notification device failed.
    int runOnce();
    int setUpNm();
    int writeTheCfgPrintJob(int port);
    // A new generator with its buffer, initialised and paged; null when out of memory.
    static CfgPrintJob *makeJob(uint32_t pdl, int request, int language, int pjl, uint32_t bitMapReq, int bufferSize);
    // Which steps of a job are still to run.
    struct Steps {
        int titlePending = 1;
        int bodyPending = 1;
        int bodyInitPending = 1;
    };
    // The next piece into the generator's buffer: 1 when more follow, 0 for the last.
    static int fillPiece(CfgPrintJob *job, Steps &steps);
    int writeVude(int fd);
    void deleteAndClose();
    void deleteAndStartOver();
    void reInitCfgPrintMgr();
    int getNls(int port);
    static void setPrintModes(CfgPrintJob *job, uint32_t bitMapReq);

    int languages[5] = {0, 1, 2, 3, 4};
    CfgPrintJob *job = nullptr;
    int fd = -1;
    int requested = 0;
    int newJob = 1;
    Steps steps;
    int nmFd = -1;
    // The job end went to the printer; the channel's read side ends the job.
    int jobEnded = 0;

private:
    void printPage(int port);
    void nextOfChain();
};

#endif
