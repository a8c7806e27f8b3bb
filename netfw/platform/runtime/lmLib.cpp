// The logging manager: entries, module registry, histories, fatal reports and the
// fatal-error task with its diagnostic pages.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <new>

#include "fdDevices.h"
#include "iosLib.h"
#include "lmManager.h"
#include "selectLib.h"
#include "vslPlatform.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"

// Built at their first use: firmware objects get their constructors run late at start, and
// reports may come before. They live to the end of the program.
QueueLogInfo &lmFreeQueue()
{
    static QueueLogInfo *queue = new QueueLogInfo("lm freeQ");
    return *queue;
}
QueueLogInfo &lmErrorHistory()
{
    static QueueLogInfo *queue = new QueueLogInfo("lm errorHistoryQ");
    return *queue;
}
QueueLogInfo &lmFatalHistory()
{
    static QueueLogInfo *queue = new QueueLogInfo("lm fatalHistoryQ");
    return *queue;
}
MapInt &lmModuleRegistry()
{
    static MapInt *map = new MapInt("lm miList", 29, 60);
    return *map;
}

// Set by construct; until then lmLog drops its entries and lmRegister returns -1.
volatile bool LoggingManager::bAlive;
bool LoggingManager::bOpen;
// While set, lmOpen succeeds even if the device is open, and lmDevClose prints the capture instead
// of emptying the entry queue.
volatile bool LoggingManager::bPanicking;
LmHandleInfo *LoggingManager::handle;
LmDevice *LoggingManager::device;
// The capture, shared by device writes and the full diagnostic page. It is kept NUL-terminated,
// and a successful lmOpen empties it.
char *LoggingManager::bufTolmek;
int LoggingManager::iBufTolmekLen;
// The latest fatal, module test or exception text. The full page and the multicast packet both
// read it, so it is filled before the panic message is sent.
char LoggingManager::logBuff[kLmFatalTextSize + 1];
// 0 until lmSetErrorBehavior or init changes it; init turns 0 into 3. lmTolmek chooses its steps
// by it.
uint32_t LoggingManager::errorBehavior;
LmConnections LoggingManager::connections;
LmBasicInfo LoggingManager::basicDmInfo[7] = {
    {"MAC Addr", false, 0, ""},  {"Card Id", true, 0, ""},   {"FW Rev", false, 0, ""},  {"Card name", false, 0, ""},
    {"Part Num.", false, 0, ""}, {"Bios Rev", false, 0, ""}, {"Mfgr Id", false, 0, ""},
};
char *LoggingManager::sDefaultDiagPage;
int LoggingManager::sDefaultDiagPageBufSize;
int LoggingManager::sDefaultDiagPageLen;
int LoggingManager::tolmekTask;

namespace {

enum { kArgWordsMax = 20, kNullFormatStop = 520 };

// Rows of the fatal code table: the row index gives the error number 4096 + index. The table
// is sparse here: rows not listed hold no code of this firmware.
struct FatalRow {
    uint16_t index;
    uint32_t location;
};
// Searched by location for fatal errors: 0x1a0100c6 stands at index 487 and gives 4096 + 487 =
// 4583, or 0x11e7.
const FatalRow kFatalRows[] = {
    {0, 0x11600101u},    {397, 0x19010019u},  {398, 0x1901001bu},  {487, 0x1a0100c6u},
    {491, 0x1a01010du},  {2692, 0x1a2000c6u}, {2693, 0x1a2000cdu}, {2694, 0x1a200117u},
    {2696, 0x1a200137u}, {2697, 0x1a20013eu}, {2699, 0xffffffffu},
};

const char *levelName(int level)
{
    switch (level) {
    case LM_LEVEL_ENTRY: return "ENTRY";
    case LM_LEVEL_EXIT: return "EXIT";
    case LM_LEVEL_INFO: return "INFO";
    case LM_LEVEL_ERROR: return "ERROR";
    case LM_LEVEL_FATAL: return "FATAL";
    case LM_LEVEL_MODTEST: return "Module Test";
    default: return "(unknown)";
    }
}

// snprintf that reports what it wrote (never more than size - 1), not what it wanted.
int boundedPrintf(char *buffer, int size, const char *format, ...) __attribute__((format(printf, 3, 4)));
int boundedPrintf(char *buffer, int size, const char *format, ...)
{
    if (size <= 0)
        return 0;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, (size_t)size, format, args);
    va_end(args);
    if (n < 0) {
        buffer[0] = 0;
        return 0;
    }
    // Callers add the result to their offset, so it has to stay inside the buffer: 25 characters
    // wanted in a buffer of 10 give 9.
    return n < size ? n : size - 1;
}

// The panic queue: one message of 28 bytes; a send to a full queue is dropped.
SEM_ID panicSem;
LmPanicMsg panicSlot;
volatile bool panicFull;

// Returns false when the slot is taken or there is no semaphore yet, so of several errors close
// together the first one is reported.
bool panicSend(const LmPanicMsg &msg)
{
    if (panicSem == nullptr)
        return false;
    bool queued = false;
    intLock();
    if (!panicFull) {
        panicSlot = msg;
        panicFull = true;
        queued = true;
    }
    intUnlock(0);
    // Given after the slot is filled and the lock released, as panicReceive takes the lock as soon
    // as it wakes.
    if (queued)
        semGive(panicSem);
    return queued;
}

// Waits without a time limit. Returns the message size, 0 when the semaphore was given but the
// slot is empty, or -1 when the wait fails.
int panicReceive(LmPanicMsg *msg)
{
    if (semTake(panicSem, -1) != 0)
        return -1;
    intLock();
    bool had = panicFull;
    *msg = panicSlot;
    panicFull = false;
    intUnlock(0);
    return had ? (int)sizeof *msg : 0;
}

// The texts of the default diagnostic page come from the language support when it is in the
// program; without it the page carries this English text.
const char kDefaultPageText[] =
    "Network Card Diagnostic Page\n"
    "The card stopped after an internal error.\n"
    "Print this page again after turning the printer off and on.\n"
    "If the error stays, give this page to your service representative.\n";

enum { kTextDefaultPage = 0x3000, kTextDefaultPageWireless = 0x3300, kCardWireless = 12 };

// Never returns null, so the result can go straight to a %s. The English text stands in for the
// standard page; a wireless page without a text is empty.
const char *defaultPageText(int id, int language)
{
    const LmConnections &c = LoggingManager::connections;
    const char *text = c.text != nullptr ? c.text(id, language) : nullptr;
    if (text == nullptr && id == kTextDefaultPage)
        text = kDefaultPageText;
    return text != nullptr ? text : "";
}

int defaultPageTextMax(int id)
{
    const LmConnections &c = LoggingManager::connections;
    if (c.textMaxLength != nullptr)
        return c.textMaxLength(id, 0);
    return id == kTextDefaultPage ? (int)strlen(kDefaultPageText) : 0;
}

// The backplane link's services, or what stands for them while none is connected: no page
// reaches a printer, format values are 0, and mode 1 ("stop the card") parks the caller.
void formatValues(uint32_t *language, uint32_t *flags, uint32_t *extended)
{
    *language = *flags = *extended = 0;
    if (LoggingManager::connections.formatValues != nullptr)
        LoggingManager::connections.formatValues(0, language, flags, extended);
}

void printException(const char *text, int length)
{
    if (LoggingManager::connections.printException != nullptr)
        LoggingManager::connections.printException(text, length, 0, 1);
}

void handleException(uint32_t error, int mode)
{
    if (LoggingManager::connections.handleException != nullptr) {
        LoggingManager::connections.handleException(error, mode);
        return;
    }
    // Mode 1 must not return here. The loop is needed because one taskDelay, however long, does
    // end.
    if (mode == 1)
        for (;;)
            taskDelay(0x7fffffff);
}

const char kUel[] = "\x1b%-12345X";

// Appends bytes to the capture; what does not fit is dropped.
void captureAppend(const char *buffer, int length)
{
    char *capture = LoggingManager::bufTolmek;
    if (capture == nullptr || buffer == nullptr || length <= 0)
        return;
    // The lock keeps the length and the bytes in step when several tasks write.
    intLock();
    // Two bytes are held back, which leaves room for the NUL below. With 40 bytes of room, 100
    // bytes offered become 40; a full capture takes 0.
    int room = kLmCaptureSize - 2 - LoggingManager::iBufTolmekLen;
    int n = length < room ? length : (room > 0 ? room : 0);
    memcpy(capture + LoggingManager::iBufTolmekLen, buffer, (size_t)n);
    LoggingManager::iBufTolmekLen += n;
    capture[LoggingManager::iBufTolmekLen] = 0;
    intUnlock(0);
}

void capturePrintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void capturePrintf(const char *format, ...)
{
    char line[1200];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, so a cut line is brought back to the 1199 characters
    // that are in the buffer.
    if (n > (int)sizeof line - 1)
        n = (int)sizeof line - 1;
    if (n > 0)
        captureAppend(line, n);
}

void captureSeparator()
{
    char line[82];
    memset(line, '_', 80);
    line[80] = '\n';
    line[81] = 0;
    captureAppend(line, 81);
}

// The full diagnostic page, into the capture.
void writeFullPage(const LmPanicMsg &msg, int pjl, int extended)
{
    char header[512];
    // The returned length is the full one even if the text did not fit, and it serves as a byte
    // count below, so the buffer has to hold the whole header.
    int n = lmAddDiagPgHeader(header, 1000 < (int)sizeof header ? 1000 : (int)sizeof header, pjl, extended, 0);
    captureAppend(header, n);
    for (int k = 0; k < 7; k++) {
        const LmBasicInfo &row = LoggingManager::basicDmInfo[k];
        if (row.numeric)
            capturePrintf("%.50s: %d\n", row.label, (int)row.value);
        else
            capturePrintf("%.50s: %.50s\n", row.label, row.text);
    }
    capturePrintf("\nBuild view: %.50s\n", "");
    capturePrintf("Build time: %.25s %.25s\n", "07/21/2022", "13:21:34");
    capturePrintf("Build options: %.50s\n", "");
    capturePrintf("Build comment: %.50s\n", " ");
    captureSeparator();
    captureAppend(LoggingManager::logBuff, (int)strlen(LoggingManager::logBuff));
    capturePrintf("---- SORRY, stack trace not available on this platform ----\n");
    captureSeparator();
    capturePrintf("***** INFORMATION FOR TID 0x%x ***** \n", msg.task);
    captureSeparator();
    capturePrintf("***** INFORMATION FOR ALL TASKS ***** \n");
    captureSeparator();
    capturePrintf("***** IFSHOW *****  \n");
    captureSeparator();
    capturePrintf("***** MEMORY USAGE *****  \n");
    capturePrintf("Words Allocted: %u\n", 0u);
    capturePrintf("Words Free    : %u\n", 0u);
    captureSeparator();
    capturePrintf("***** MEMORY USAGE HISTORY *****  \n\n");
    captureSeparator();
    capturePrintf("***** netStackDataPoolShow *****  \n");
    captureSeparator();
    capturePrintf("***** netStackSysPoolShow *****  \n");
    captureSeparator();
    capturePrintf("***** FILE HANDLE USAGE *****  \n");
    n = lmAddDiagPgTrailer(header, 1000 < (int)sizeof header ? 1000 : (int)sizeof header, pjl, extended);
    captureAppend(header, n);
}

void printDefaultPage()
{
    if (LoggingManager::sDefaultDiagPage != nullptr && LoggingManager::sDefaultDiagPageLen > 0)
        printException(LoggingManager::sDefaultDiagPage, LoggingManager::sDefaultDiagPageLen);
}

// Waits one second after sending before the caller goes on.
void packet()
{
    LoggingManager::packetOfDeath();
    taskDelay(sysClkRateGet());
}

// The body of tTolmek. A fatal report travels from lmLog or lmExceptionHandler through the panic
// slot to here, where both pages are built and errorBehavior decides what is printed, sent and
// stopped. It needs a task of its own because the failing one is suspended.
void lmTolmek(int)
{
    LmPanicMsg msg;
    for (;;) {
        // Anything but a whole message ends the task.
        if (panicReceive(&msg) != (int)sizeof msg)
            return;
        // The failing task may not have suspended itself yet; stopping it here keeps it from
        // running on during the report. The test keeps this task from suspending itself.
        if ((int)msg.task != taskIdSelf())
            taskSuspend((int)msg.task);
        LoggingManager::iBufTolmekLen = 0;
        if (LoggingManager::bufTolmek != nullptr)
            LoggingManager::bufTolmek[0] = 0;
        // Set before lmOpen, which would otherwise refuse while another task holds the device
        // open.
        LoggingManager::bPanicking = true;
        LmHandleInfo *lm = LoggingManager::lmOpen();
        if (lm == nullptr)
            return;
        uint32_t language, flags, extended;
        formatValues(&language, &flags, &extended);
        writeFullPage(msg, (int)(flags & 1), extended != 0);
        // Rebuilt so that the default page carries this error and location instead of the zeros
        // from init.
        LoggingManager::lmGenerateDefaultDiagPageData(msg.error, msg.location);
        // Behaviours 1 and 3 print the default page. 1, 2, 5 and 6 close the device, which prints
        // the full page; with 3 and 4 it stays in the capture. 3, 4 and 6 end in mode 1, which may
        // not return, so 6 has to close the device first.
        switch (LoggingManager::errorBehavior) {
        case 1:
            printDefaultPage();
            packet();
            handleException(msg.error, 2);
            LoggingManager::lmDevClose(lm);
            break;
        case 2:
            packet();
            handleException(msg.error, 2);
            LoggingManager::lmDevClose(lm);
            break;
        case 3:
            printDefaultPage();
            packet();
            handleException(msg.error, 1);
            break;
        case 4:
            packet();
            handleException(msg.error, 1);
            break;
        case 5:
            LoggingManager::lmDevClose(lm);
            packet();
            handleException(msg.error, 2);
            break;
        case 6:
            LoggingManager::lmDevClose(lm);
            packet();
            handleException(msg.error, 1);
            break;
        // Reached with 0, before init has set a behaviour: the full page is printed, with no
        // packet and no call to handleException.
        default: LoggingManager::lmDevClose(lm); break;
        }
        // Behaviours that do not close the device leave it open only while the card stops.
        LoggingManager::bOpen = false;
        // Cleared after the switch, since lmDevClose picks its printing branch by it.
        LoggingManager::bPanicking = false;
    }
}

// -1 until packetOfDeath first needs it, then kept open for later reports.
int udpSocket = -1;

// Descriptor 1 of the firmware once the standard descriptors exist; before that the host's
// standard output, where the card's console output goes.
void consoleWrite(const char *text, int length)
{
    if (iosFdDriverValue(1) != 0) {
        for (int done = 0; done < length;) {
            ssize_t w = ::write(1, text + done, (size_t)(length - done));
            // write may take just part of the text, so the loop goes on from there; an error drops
            // the rest.
            if (w <= 0)
                break;
            done += (int)w;
        }
        return;
    }
    fwrite(text, 1, (size_t)length, stdout);
    fflush(stdout);
}

} // namespace

// The name is copied and cut to the size of the field, so the caller's string need not outlive the
// call; null becomes an empty name.
ModuleInfo::ModuleInfo(const char *moduleName, LmModTestRoutine testRoutine, int testArgument)
    : routine(testRoutine), argument(testArgument)
{
    snprintf(name, sizeof name, "%s", moduleName != nullptr ? moduleName : "");
}

// Returns the length written, cut if need be. The time is printed as days since 1970 and the time
// of day: 90061 seconds become 1 01:01:01. The location is split into module, file and line:
// 0x1a0100c6 becomes 0x1a, 1 and 198.
int LogInfo::toString(char *buffer, int size) const
{
    char scratch[24];
    uint32_t t = time;
    return boundedPrintf(buffer, size,
                         "\n%s: mod=%s sub=0x%x task=%s tid=0x%x pri=%d errno=0x%x\nfile=%s:%d  (mod=0x%x file=%d "
                         "line=%d) (%d %2.2d:%2.2d:%2.2d)\n%s\n",
                         levelName(level), LoggingManager::moduleName(moduleId, scratch, sizeof scratch),
                         (unsigned)subModule, taskName != nullptr ? taskName : "", (unsigned)taskId, priority,
                         (unsigned)errnoValue, file != nullptr ? file : "(unk)", line, (unsigned)(location >> 24),
                         (int)((location >> 16) & 0xff), (int)(location & 0xffff), (int)(t / 86400),
                         (int)((t / 3600) % 24), (int)(t / 60 - (t / 3600) * 60), (int)(t - (t / 60) * 60), text);
}

// Returns scratch in every case, with the registered name or, for 0 and unknown ids, the id in
// brackets, such as [0x2a].
const char *LoggingManager::moduleName(uint32_t moduleId, char *scratch, int size)
{
    const char *found = nullptr;
    lmModuleRegistry().mapIntSemTake();
    ModuleInfo *info =
        moduleId != 0 ? static_cast<ModuleInfo *>(lmModuleRegistry().sMapInt::base_lookup(moduleId)) : nullptr;
    if (info != nullptr) {
        // Copied while the semaphore is held, so the result does not depend on the registry entry
        // afterwards.
        snprintf(scratch, (size_t)size, "%s", info->name);
        found = scratch;
    }
    lmModuleRegistry().mapIntSemGive();
    if (found == nullptr)
        snprintf(scratch, (size_t)size, "[0x%x]", (unsigned)moduleId);
    return scratch;
}

// Takes over an entry that is in no queue; null is allowed. Up to kLmFreeMax entries are kept for
// lmLog to use again, and the others are deleted after the lock is released.
void LoggingManager::deleteLogInfo(LogInfo *entry)
{
    if (entry == nullptr)
        return;
    intLock();
    bool keep = lmFreeQueue().count < kLmFreeMax;
    if (keep)
        lmFreeQueue().add(entry, 0);
    intUnlock(0);
    if (!keep)
        delete entry;
}

// A fatal location found in the table gives 4096 plus its index. Otherwise the module byte and the
// cause are joined: location 0x15010757 with cause 9 gives 0x1509.
uint32_t lmErrorNumber(int level, uint32_t location, int cause)
{
    if (level == LM_LEVEL_FATAL)
        for (const FatalRow &row : kFatalRows)
            if (row.location == location)
                return 4096u + row.index;
    return (((location >> 24) << 8) + (uint32_t)cause) & 0xffffu;
}

// Builds one entry and handles it by level: a module test is formatted into logBuff and recycled,
// an error goes to the error history, and a fatal error wakes tTolmek and suspends the calling
// task. A fatal call therefore does not come back unless the caller is resumed.
void LoggingManager::lmLog(int level, uint32_t location, const char *file, int line, uint32_t moduleId,
                           uint32_t subModule, int cause, const char *format, va_list args)
{
    // Read before anything here can change errno: it is recorded in the entry and put back before
    // an error entry returns.
    int saved = errno;
    if (!bAlive)
        return;
    // Entry, exit and information entries are kept nowhere: they are not built at all.
    if (level != LM_LEVEL_ERROR && level != LM_LEVEL_FATAL && level != LM_LEVEL_MODTEST)
        return;

    intLock();
    // Recycled entries come first. They still hold old values, so the code below sets the fields
    // anew.
    LogInfo *entry = lmFreeQueue().pop();
    intUnlock(0);
    if (entry == nullptr)
        entry = new (std::nothrow) LogInfo;
    if (entry == nullptr) {
        errno = (int)0xbad00002u;
        taskSuspend(taskIdSelf());
        return;
    }

    if (format != nullptr) {
        if (vsnprintf(entry->text, sizeof entry->text, format, args) < 0)
            entry->text[0] = 0;
    } else {
        int at = boundedPrintf(entry->text, sizeof entry->text, "\n");
        // Without a format the arguments are taken as addresses and listed until a null one, for
        // at most 20 of them, or until the text is past 520 characters.
        for (int n = 1; n <= kArgWordsMax && at <= kNullFormatStop; n++) {
            void *address = va_arg(args, void *);
            if (address == nullptr)
                break;
            at += boundedPrintf(entry->text + at, (int)sizeof entry->text - at, "arg: %d, addr: 0x%8p\n", n, address);
            // The address is shown rounded down to 16 bytes: 0x1238 becomes 0x1230.
            at += boundedPrintf(entry->text + at, (int)sizeof entry->text - at,
                                "%8x: invalid ptr, may be a non-pointer argument\n",
                                (unsigned)((uintptr_t)address & ~(uintptr_t)15));
        }
    }

    struct timeval now;
    gettimeofday(&now, nullptr);
    entry->moduleId = moduleId;
    entry->subModule = subModule;
    entry->time = (uint32_t)now.tv_sec;
    entry->taskId = taskIdSelf();
    entry->priority = 0;
    taskPriorityGet(entry->taskId, &entry->priority);
    entry->taskName = taskName(entry->taskId);
    entry->level = level;
    entry->errnoValue = saved;
    entry->location = location;
    entry->line = line;
    if (file == nullptr) {
        entry->file = "(unk)";
    } else {
        // Cuts the directories but keeps the backslash: src\a.cpp becomes \a.cpp. The pointer is
        // stored, not the text, so file has to outlive the entry, as a __FILE__ string does.
        const char *slash = strrchr(file, '\\');
        entry->file = slash != nullptr ? slash : file;
    }

    uint32_t error = lmErrorNumber(level, location, cause);
    entry->errorNumber = error;

    if (level == LM_LEVEL_FATAL) {
        // Formatted first (the registry lookup takes its semaphore), then placed under the lock.
        char text[sizeof logBuff];
        int n = boundedPrintf(text, sizeof text, "\n%s: error=0x%x loc=0x%x (mod=0x%x file=0x%x line=%d)\n",
                              "FATAL ERROR", (unsigned)error, (unsigned)location, (unsigned)(location >> 24),
                              (unsigned)((location >> 16) & 0xff), (int)(location & 0xffff));
        // Steps back onto the heading's final line feed, because toString starts with one of its
        // own.
        int at = n > 0 ? n - 1 : 0;
        int length = at + entry->toString(text + at, (int)sizeof text - at);
        intLock();
        memcpy(logBuff, text, (size_t)length + 1);
        intUnlock(0);
        // Prints the local copy, outside the lock, so that another report changing logBuff cannot
        // mix into it.
        consoleWrite(text, length);
    }

    switch (level) {
    case LM_LEVEL_MODTEST:
        entry->toString(logBuff, sizeof logBuff);
        deleteLogInfo(entry);
        return;
    case LM_LEVEL_ERROR: {
        LogInfo *oldest = nullptr;
        intLock();
        lmErrorHistory().add(entry, 0);
        // Above the limit one entry leaves for each that comes in. It is recycled after the lock
        // is released; below the limit oldest stays null, which deleteLogInfo accepts.
        if (lmErrorHistory().count > kLmErrorHistoryMax)
            oldest = lmErrorHistory().pop();
        intUnlock(0);
        deleteLogInfo(oldest);
        errno = saved;
        return;
    }
    default: { // fatal
        bool kept = false;
        intLock();
        // Unlike the error history, this one does not make room: once it is full, the earlier
        // fatal errors stay and the new entry is recycled.
        if (lmFatalHistory().count < kLmFatalHistoryMax) {
            lmFatalHistory().add(entry, 0);
            kept = true;
        }
        intUnlock(0);
        if (!kept)
            deleteLogInfo(entry);
        LmPanicMsg msg = {(uint32_t)kLmPanicMarker, 0, 0, (uint32_t)taskIdSelf(), error, location, 0};
        // Sent before the task suspends itself, since nothing after that runs until it is resumed.
        panicSend(msg);
        // Stays as the task's errno while it is suspended; the saved value comes back if it is
        // resumed.
        errno = 0xdead;
        taskSuspend(taskIdSelf());
        errno = saved;
        return;
    }
    }
}

// Adds a name for moduleName to show. Returns -1 before construct and for an id already present;
// on success the registry holds the new ModuleInfo.
int LoggingManager::lmRegister(uint32_t moduleId, const char *name, LmModTestRoutine routine, int argument)
{
    if (!bAlive)
        return -1;
    if (moduleId != 0) {
        lmModuleRegistry().mapIntSemTake();
        bool present = lmModuleRegistry().sMapInt::base_lookup(moduleId) != nullptr;
        lmModuleRegistry().mapIntSemGive();
        if (present) {
            lmcLog(LM_LEVEL_ERROR, 0x15010864u, __FILE__, __LINE__, LM_MODULE_LOGGING, 0, 9,
                   "lmRegister: modId 0x%x, name='%s' already registered", (unsigned)moduleId,
                   name != nullptr ? name : "");
            // Set after lmcLog, because lmLog puts back the errno it found.
            errno = 0x03150001;
            return -1;
        }
    }
    // Id 0 may be registered any number of times; nothing looks it up.
    if (moduleId == 0)
        return 0;
    ModuleInfo *info = new (std::nothrow) ModuleInfo(name, routine, argument);
    if (info == nullptr)
        return -1;
    // A refused add leaves info with this function, so it is deleted here; the errno is the same
    // as for a duplicate.
    if (lmModuleRegistry().base_add(moduleId, info) == nullptr) {
        delete info;
        errno = 0x03150001;
        return -1;
    }
    return 0;
}

// Can be called again: it returns at once when alive, and after a failure it makes just the parts
// still missing. The order counts: the handle needs the device, and tTolmek waits on panicSem from
// its start.
int LoggingManager::construct()
{
    if (bAlive)
        return 0;
    if (device == nullptr)
        device = new (std::nothrow) LmDevice;
    if (bufTolmek == nullptr)
        bufTolmek = (char *)calloc(1, kLmCaptureSize);
    if (bufTolmek == nullptr) {
        errno = (int)0xaabbccddu;
        taskSuspend(taskIdSelf());
        return -1;
    }
    if (handle == nullptr)
        handle = new (std::nothrow) LmHandleInfo(device);
    if (panicSem == nullptr)
        panicSem = semBCreate(0, 0);
    if (panicSem != nullptr && tolmekTask == 0)
        tolmekTask = ezvTaskSpawn("tTolmek", 19, 0, 8192, lmTolmek, 0);
    // Must come before lmRegister, which refuses while it is false.
    bAlive = true;
    lmConnectModTests(&modTestCalls);
    lmRegister(LM_MODULE_LOGGING, "Logging Mgr", nullptr, 0);
    lmArchExcHookAdd(lmExceptionHandler);
    return 0;
}

// 0 passes on the first call alone, and that call uses up the chance whatever its value. 1 to 6
// are the behaviours lmTolmek has cases for.
int LoggingManager::lmValidateErrorBehavior(uint32_t value)
{
    static bool firstCall = true;
    bool first = firstCall;
    firstCall = false;
    if ((value == 0 && first) || (value >= 1 && value <= 6))
        return 0;
    errno = 0x03130015;
    return -1;
}

int LoggingManager::lmSetErrorBehavior(uint32_t value)
{
    if (lmValidateErrorBehavior(value) != 0)
        return -1;
    errorBehavior = value;
    return 0;
}

// Fills in card data, sets the default behaviour and prepares a default page with zero codes, so
// that one exists before the first error. A second call keeps the page buffer.
int LoggingManager::init()
{
    snprintf(basicDmInfo[0].text, sizeof basicDmInfo[0].text, "[Unavailable:0x%x]", (unsigned)errno);
    uint32_t cardId = 0;
    if (connections.readCardId != nullptr && connections.readCardId(&cardId) >= 0)
        basicDmInfo[1].value = cardId;
    if (errorBehavior == 0)
        errorBehavior = 3;
    if (sDefaultDiagPage == nullptr) {
        int a = defaultPageTextMax(kTextDefaultPage), b = defaultPageTextMax(kTextDefaultPageWireless);
        // Room for the longer of the two texts, because the network kind is read anew for each
        // page.
        int textMax = a > b ? a : b;
        // Null buffers make both functions return just their length, here for the longest form.
        // The 76 bytes on top are what the address, version and error lines can use.
        int size = lmAddDiagPgHeader(nullptr, 0, 1, 1, 1) + textMax + lmAddDiagPgTrailer(nullptr, 0, 1, 1) + 76;
        sDefaultDiagPage = (char *)calloc(1, (size_t)size);
        if (sDefaultDiagPage == nullptr)
            return -1;
        sDefaultDiagPageBufSize = size;
    }
    lmGenerateDefaultDiagPageData(0, 0);
    return 0;
}

// Builds the page in place and returns its length, or -1 when there is no buffer yet.
int LoggingManager::lmGenerateDefaultDiagPageData(uint32_t error, uint32_t location)
{
    char *page = sDefaultDiagPage;
    int size = sDefaultDiagPageBufSize;
    if (page == nullptr)
        return -1;
    uint32_t language = 0, flags = 0, extended = 0;
    formatValues(&language, &flags, &extended);
    int pjl = (int)(flags & 1);
    // A language other than 0 needs PJL and a value of at most 4.
    if (!pjl || language > 4)
        language = 0;
    page[0] = 0;
    int header = lmAddDiagPgHeader(page, size, pjl, extended != 0, 1);
    // Counts the header if it fitted whole; if not, the text starts at 0 and overwrites what was
    // written of it.
    int at = size > header ? header : 0;
    uint32_t kind = 0;
    bool read = connections.readNetworkType != nullptr && connections.readNetworkType(&kind) >= 0;
    int id = read && kind == kCardWireless ? kTextDefaultPageWireless : kTextDefaultPage;
    at += boundedPrintf(page + at, size - at, "%s", defaultPageText(id, (int)language));
    // The last line holds the codes in hex: error 0x1509 at 0x15010757 prints 1509 15010757.
    at += boundedPrintf(page + at, size - at, "\n\r\n\rHA: %s\n\rFWvers: %s\n\r%4.4x %8.8x\n\r", basicDmInfo[0].text,
                        basicDmInfo[2].text, (unsigned)error, (unsigned)location);
    int trailer = lmAddDiagPgTrailer(page + at, size - at, pjl, extended != 0);
    // The same test as in lmAddDiagPgTrailer: a trailer that was not written is not counted.
    if (size - at > trailer)
        at += trailer;
    sDefaultDiagPageLen = at;
    return at;
}

// Returns the full length even when buffer is null or too small, so it can be used to measure, but
// the result alone does not tell that the text was written. Without PJL the header is one plain
// text line.
int lmAddDiagPgHeader(char *buffer, int size, int pjl, int extended, int defaultPage)
{
    if (!pjl) {
        int n = 2 + (int)strlen("QV Netvora ASCII");
        if (buffer != nullptr && size > n)
            snprintf(buffer, (size_t)size, "\r\nQV Netvora ASCII");
        return n;
    }
    char a[400];
    int la = 0;
    if (extended) {
        la = snprintf(a, sizeof a,
                      "%s\x1b*z50X%s@PJL DEFAULT DIAGNOSTICS=OFF\n@PJL DEFAULT JOBCRCMODE=OFF\n@PJL DEFAULT "
                      "JOBMEDIA=ON\n@PJL SET SERVICEMODE=EXIT\n%s@PJL JOB\n@PJL RESET\n@PJL ENTER LANGUAGE=PCL\n",
                      kUel, kUel, kUel);
    } else {
        // The literal is split because the hex escape would take the E as another digit.
        la = snprintf(a, sizeof a,
                      "\x1b"
                      "E");
    }
    char b[100];
    // PCL page setup: the default page gets 6 lines and 10 characters per inch, the full page 8
    // and 14.
    int lb = snprintf(b, sizeof b,
                      "\x1b*rB\x1b"
                      "E\x1b&l0O\x1b(8U\x1b&k0G%s\x1b&s0C%s",
                      defaultPage ? "\x1b&l6D" : "\x1b&l8D", defaultPage ? "\x1b(s10H" : "\x1b(s14H");
    int total = la + lb;
    if (buffer != nullptr && size > la) {
        memcpy(buffer, a, (size_t)la + 1);
        if (size > total)
            memcpy(buffer + la, b, (size_t)lb + 1);
    }
    return total;
}

// Ends what the header began: an extended PJL job with EOJ, PCL alone with a reset, and plain text
// with a form feed. The returned length works as in lmAddDiagPgHeader.
int lmAddDiagPgTrailer(char *buffer, int size, int pjl, int extended)
{
    char t[64];
    int n;
    if (pjl && extended)
        n = snprintf(t, sizeof t,
                     "\x1b"
                     "E%s@PJL EOJ\n%s",
                     kUel, kUel);
    else if (pjl)
        n = snprintf(t, sizeof t,
                     "\x1b"
                     "E");
    else
        n = snprintf(t, sizeof t, "\x0c");
    if (buffer != nullptr && size > n)
        memcpy(buffer, t, (size_t)n + 1);
    return n;
}

void LoggingManager::packetOfDeath()
{
    // The socket is made once; if that fails, the next report tries again.
    if (udpSocket < 0) {
        udpSocket = socket(AF_INET, SOCK_DGRAM, 0);
        if (udpSocket < 0)
            return;
        // A TTL of 1 keeps the datagram on the local network.
        unsigned char ttl = 1;
        setsockopt(udpSocket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    }
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(LM_FATAL_PORT);
    inet_pton(AF_INET, LM_FATAL_GROUP, &to.sin_addr);
    // The text goes out without its NUL. The result is not looked at, so a failed send does not
    // hold up the report.
    sendto(udpSocket, logBuff, strlen(logBuff), 0, (struct sockaddr *)&to, sizeof to);
}

// Hands out the one handle and empties the capture. A second open gets null with errno 13, except
// during a panic, when the device is taken over from its holder.
LmHandleInfo *LoggingManager::lmOpen()
{
    intLock();
    if (bOpen && !bPanicking) {
        intUnlock(0);
        errno = 13;
        return nullptr;
    }
    bOpen = true;
    iBufTolmekLen = 0;
    if (bufTolmek != nullptr)
        bufTolmek[0] = 0;
    intUnlock(0);
    return handle;
}

// Returns the whole length even if a full capture dropped part of the text. A null context is
// reported as a fatal error, which suspends the caller.
int LoggingManager::lmDevWrite(LmHandleInfo *context, const char *buffer, int length)
{
    if (context == nullptr) {
        lmcLog(LM_LEVEL_FATAL, 0x15010757u, __FILE__, __LINE__, LM_MODULE_LOGGING, 0, 9,
               "::write with pDevContext == NULL");
        return -1;
    }
    if (context != handle) {
        lmcLog(LM_LEVEL_ERROR, 0x1501075cu, __FILE__, __LINE__, LM_MODULE_LOGGING, 0, 9, "0x%x, 0x%x",
               (unsigned)(uintptr_t)context, (unsigned)(uintptr_t)handle);
        return -1;
    }
    captureAppend(buffer, length);
    return length;
}

// Needs no open handle, unlike lmDevWrite, and returns 0 instead of the length.
int LoggingManager::lmWrite(int, const char *buffer, int length)
{
    captureAppend(buffer, length);
    return 0;
}

// Ends a session in one of two ways: in a panic the capture goes to the printer, otherwise the
// entries queued on the handle are recycled. A context other than the one handle is refused and
// leaves the device open.
int LoggingManager::lmDevClose(LmHandleInfo *context)
{
    if (context == nullptr) {
        lmcLog(LM_LEVEL_FATAL, 0x1501069cu, __FILE__, __LINE__, LM_MODULE_LOGGING, 0, 9,
               "lmClose with pDevContext == NULL");
        return -1;
    }
    if (context != handle) {
        lmcLog(LM_LEVEL_ERROR, 0x150106a2u, __FILE__, __LINE__, LM_MODULE_LOGGING, 0, 9, "0x%x, 0x%x",
               (unsigned)(uintptr_t)context, (unsigned)(uintptr_t)handle);
        return -1;
    }
    if (bPanicking) {
        int length = iBufTolmekLen;
        if (length > 0) {
            // Every line feed not preceded by a carriage return gets one.
            char *converted = (char *)malloc((size_t)length * 2 + 1);
            if (converted != nullptr) {
                int out = 0;
                for (int k = 0; k < length; k++) {
                    // The bytes a, LF, b, CR, LF grow from 5 to 6, as just the first line feed
                    // lacks its carriage return. At worst each byte is doubled, hence the size of
                    // the buffer.
                    if (bufTolmek[k] == '\n' && (k == 0 || bufTolmek[k - 1] != '\r'))
                        converted[out++] = '\r';
                    converted[out++] = bufTolmek[k];
                }
                converted[out] = 0;
                printException(converted, out);
                free(converted);
            } else {
                // Without memory the page goes out unconverted rather than not at all.
                printException(bufTolmek, length);
            }
        }
        iBufTolmekLen = 0;
        bufTolmek[0] = 0;
    } else {
        LogInfo *entry;
        for (;;) {
            intLock();
            // Popped one at a time under the lock and recycled outside it, as deleteLogInfo takes
            // the lock itself.
            entry = context->queue.pop();
            intUnlock(0);
            if (entry == nullptr)
                break;
            deleteLogInfo(entry);
        }
        context->pendingLength = context->pendingAt = 0;
    }
    bOpen = false;
    return 0;
}

VxwDeviceContext *LmDevice::open(const char *, int, int) { return LoggingManager::lmOpen(); }

// The cast holds because open hands out no other context than the LmHandleInfo from lmOpen.
int LmDevice::close(VxwDeviceContext *context)
{
    return LoggingManager::lmDevClose(static_cast<LmHandleInfo *>(context));
}

int LmDevice::read(VxwDeviceContext *context, unsigned char *buffer, unsigned int length)
{
    return LoggingManager::lmDevRead(static_cast<LmHandleInfo *>(context), (char *)buffer, (int)length);
}

int LmDevice::write(VxwDeviceContext *context, const unsigned char *buffer, unsigned int length)
{
    return LoggingManager::lmDevWrite(static_cast<LmHandleInfo *>(context), (const char *)buffer, (int)length);
}

int LmDevice::ioctl(VxwDeviceContext *context, int code, int argument)
{
    LmHandleInfo *lm = static_cast<LmHandleInfo *>(context);
    SEL_WAKEUP_NODE *node = (SEL_WAKEUP_NODE *)(intptr_t)argument;
    switch (code) {
    case SEL_FIOSELECT: {
        intLock();
        // Registered first, then checked: a reader that comes when entries are already queued is
        // woken at once instead of waiting for another.
        int type = handleSelect(lm, node);
        if (type == SELREAD && lm != nullptr && lm->queue.count > 0)
            wakeupReader(lm);
        intUnlock(0);
        return 0;
    }
    case SEL_FIOUNSELECT:
        intLock();
        handleUnselect(lm, node);
        intUnlock(0);
        return 0;
    default: return -1;
    }
}

// Reports a hardware exception without lmLog: there is no entry and no history, and the message
// carries error and location 0, which the default page then shows. logBuff is filled before the
// send because tTolmek copies it into the full page.
void LoggingManager::lmExceptionHandler(int task, int exception)
{
    int *taskErr = taskErrno(task);
    if (taskErr != nullptr)
        *taskErr = 0xbeef;
    snprintf(logBuff, sizeof logBuff, "\nFATAL ERROR: Task 0x%x (%s) caused hardware exception %d\n", (unsigned)task,
             taskName(task), exception);
    consoleWrite(logBuff, (int)strlen(logBuff));
    LmPanicMsg msg = {(uint32_t)kLmPanicMarker, 0, 0, (uint32_t)task, 0, 0, 0};
    panicSend(msg);
    taskSuspend(task);
    char led[16];
    snprintf(led, sizeof led, "ex%d", exception);
    lmArchLedString(led);
}

extern "C" {

// Returns 0 whatever became of the entry, so the result does not tell whether it was kept.
int lmcLog(int level, uint32_t location, const char *file, int line, uint32_t moduleId, int subModule, int cause,
           const char *format, ...)
{
    va_list args;
    va_start(args, format);
    LoggingManager::lmLog(level, location, file, line, moduleId, subModule, cause, format, args);
    va_end(args);
    return 0;
}

int lmcRegister(uint32_t moduleId, const char *name, LmModTestRoutine routine, int argument)
{
    return LoggingManager::lmRegister(moduleId, name, routine, argument);
}

int lmInit(void)
{
    utilInit();
    return LoggingManager::construct();
}

// Copies the table, so the caller's need not live on; null takes all services away. init reads the
// card id through it, so that row is filled only if the connection comes first.
void lmConnect(const LmConnections *connections)
{
    LoggingManager::connections = connections != nullptr ? *connections : LmConnections{};
}

// Hands out the live capture, not a copy: it is null before construct, and the next successful
// lmOpen empties it.
char *lmcWebShellResults(void) { return LoggingManager::bufTolmek; }

} // extern "C"
