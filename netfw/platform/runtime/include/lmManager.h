/*
 * The logging manager's classes: entries, the module registry, the one "/dev/lm" context and
 * the manager's state (lmLib.h has the calls).
 */
#ifndef LM_MANAGER_H
#define LM_MANAGER_H

#include <stdarg.h>
#include <stdint.h>

#include "lmLib.h"
#include "vxwDevice.h"

#include "vslMap.h"
#include "vslQueue.h"

enum {
    kLmTextSize = 700,
    kLmFatalTextSize = 1000,
    kLmCaptureSize = 50001,
    kLmFreeMax = 11,
    kLmErrorHistoryMax = 50,
    kLmFatalHistoryMax = 6,
    kLmModuleNameMax = 18,
    kLmPanicMarker = 305414945,
};

// One report.
class LogInfo : public QueueEntry {
public:
    LogInfo() {}
    ~LogInfo() override {}
    void modTest(int) override {}
    void dump(int) override {}

    // The entry text; at most size - 1 characters, always terminated. Returns its length.
    int toString(char *buffer, int size) const;

    uint32_t moduleId = 0;
    uint32_t subModule = 0;
    char text[kLmTextSize + 1] = {};
    uint32_t time = 0;
    int taskId = 0;
    int priority = 0;
    const char *taskName = "";
    int level = 0;
    const char *file = "";
    int line = 0;
    uint32_t location = 0;
    int errnoValue = 0;
    // The error number the report computed (kept for the diagnostics of the histories).
    uint32_t errorNumber = 0;
};

typedef QueueTemplate<LogInfo> QueueLogInfo;

class ModuleInfo : public MapEntry {
public:
    ModuleInfo(const char *moduleName, LmModTestRoutine routine, int argument);
    void modTest(int) override {}
    void dump(int) override {}
    char name[kLmModuleNameMax + 1];
    LmModTestRoutine routine;
    int argument;
};

// The panic message: seven 32-bit words.
struct LmPanicMsg {
    uint32_t marker;
    uint32_t kind;
    uint32_t hook;
    uint32_t task;
    uint32_t error;
    uint32_t location;
    uint32_t spare;
};
static_assert(sizeof(LmPanicMsg) == 28, "the panic message is seven words");

// The one context of "/dev/lm": the unread entries, read as their texts; the entry being read
// waits in pending.
class LmHandleInfo : public VxwDeviceContext {
public:
    explicit LmHandleInfo(VxwDevice *device) : VxwDeviceContext(device), queue("") {}
    QueueLogInfo queue;
    char pending[kLmTextSize + 400] = {};
    int pendingLength = 0;
    int pendingAt = 0;
};

// The saved registers of a task as taskRegsGet fills them.
struct LmTaskRegs {
    uint32_t edi, esi, ebp, esp, ebx, edx, ecx, eax, eflags, pc;
};

// "/dev/lm".
class LmDevice : public VxwDevice {
public:
    LmDevice() : VxwDevice("/dev/lm") {}
    VxwDeviceContext *open(const char *name, int flags, int mode) override;
    int close(VxwDeviceContext *context) override;
    int read(VxwDeviceContext *context, unsigned char *buffer, unsigned int length) override;
    int write(VxwDeviceContext *context, const unsigned char *buffer, unsigned int length) override;
    int ioctl(VxwDeviceContext *context, int code, int argument) override;
};

struct LmBasicInfo {
    const char *label;
    bool numeric; // value shown, not text
    uint32_t value;
    char text[56];
};

// The module tests of the debug console (lmLib.h); construction connects them.
struct LmModTestCalls {
    int (*list)();
    int (*dump)(const char *title);
    int (*console)(const char *name);
    void (*done)();
};
void lmConnectModTests(const LmModTestCalls *calls);

class LoggingManager {
public:
    static void lmLog(int level, uint32_t location, const char *file, int line, uint32_t moduleId, uint32_t subModule,
                      int cause, const char *format, va_list args);
    static int lmRegister(uint32_t moduleId, const char *name, LmModTestRoutine routine, int argument);
    static const char *moduleName(uint32_t moduleId, char *scratch, int size);
    // The second stage's work once the modules below are connected (lmInit2): the card id,
    // the default behaviour, the default diagnostic page.
    static int init();
    static LmConnections connections;
    static int construct();

    // "/dev/lm" descriptor operations on the one handle.
    static LmHandleInfo *lmOpen();
    static int lmDevWrite(LmHandleInfo *context, const char *buffer, int length);
    static int lmDevRead(LmHandleInfo *context, char *buffer, int length);
    static int lmDevClose(LmHandleInfo *context);
    static int lmWrite(int fd, const char *buffer, int length);

    static int lmValidateErrorBehavior(uint32_t value);
    static int lmSetErrorBehavior(uint32_t value);
    static void lmExceptionHandler(int task, int exception);
    static int lmGenerateDefaultDiagPageData(uint32_t error, uint32_t location);
    static void packetOfDeath();

    static void deleteLogInfo(LogInfo *entry);

    // Copies of the kept error and fatal entries of one module (all modules when all is set)
    // queued on the handle for its reader; the number queued.
    static const LmModTestCalls modTestCalls;
    static int lmQueueKeptEntries(uint32_t moduleId, bool all);
    // A text split at commas: the first token, then the next ones with their leading blanks
    // skipped; null when none is left. One walk per task.
    static char *firstToken(char *text);
    static char *nextToken();
    // The program counter in the task's saved registers; 0 when none are kept.
    static uint32_t lmPCGet(int task);

    static volatile bool bAlive;
    static bool bOpen;
    static volatile bool bPanicking;
    static LmHandleInfo *handle;
    static LmDevice *device;
    static char *bufTolmek;
    static int iBufTolmekLen;
    static char logBuff[kLmFatalTextSize + 1];
    static uint32_t errorBehavior;
    static LmBasicInfo basicDmInfo[7];
    static char *sDefaultDiagPage;
    static int sDefaultDiagPageBufSize;
    static int sDefaultDiagPageLen;
    static int tolmekTask;
};

// "lm freeQ", "lm errorHistoryQ", "lm fatalHistoryQ" and the registry "lm miList".
QueueLogInfo &lmFreeQueue();
QueueLogInfo &lmErrorHistory();
QueueLogInfo &lmFatalHistory();
MapInt &lmModuleRegistry();

#endif
