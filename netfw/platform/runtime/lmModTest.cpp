// The logging manager's module tests for the debug console: the registry listing, the dump of
// kept entries through "/dev/lm", the comma tokens and the saved program counter.
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <new>

#include "lmManager.h"
#include "vslPlatform.h"
#include "vslTaskLib.h"

namespace {

// Lists the registered modules with their kept error and fatal counts, and prints kept log entries
// as text. A dump opens the log device, has copies of the matching entries put on the open
// handle's queue, and reads the device until it yields nothing more; lmDevRead turns the queued
// copies into text. The histories themselves are only read, so a dump can be repeated. Queue
// access is bracketed by intLock and intUnlock, while allocation and formatting stay outside the
// lock.
const char kSystemInfo[] = "System Info";
const int kDumpPiece = 300;

// strtok_r's position, one per thread, so tokenizing in one thread does not disturb another's.
__thread char *t_tokens;

int keptOf(QueueLogInfo &queue, uint32_t moduleId)
{
    int n = 0;
    intLock();
    for (QueueEntry *e = queue.head; e != nullptr; e = e->next)
        if (static_cast<LogInfo *>(e)->moduleId == moduleId)
            n++;
    intUnlock(0);
    return n;
}

// Copies member by member and leaves the queue link alone; a whole-object assignment would also
// overwrite the link inherited from QueueEntry.
void copyEntry(LogInfo *to, const LogInfo &from)
{
    to->moduleId = from.moduleId;
    to->subModule = from.subModule;
    memcpy(to->text, from.text, sizeof to->text);
    to->time = from.time;
    to->taskId = from.taskId;
    to->priority = from.priority;
    to->taskName = from.taskName;
    to->level = from.level;
    to->file = from.file;
    to->line = from.line;
    to->location = from.location;
    to->errnoValue = from.errnoValue;
    to->errorNumber = from.errorNumber;
}

// Copies of one queue's entries of the module (all: of every module), oldest first, appended to
// the handle's queue. The copies are taken before the queue is locked.
int queueCopies(QueueLogInfo &kept, uint32_t moduleId, bool all, QueueLogInfo &unread)
{
    // Caps the copies taken from one queue at kLmErrorHistoryMax + 1.
    LogInfo *spare[kLmErrorHistoryMax + 1];
    int have = 0;
    for (; have < (int)(sizeof spare / sizeof spare[0]); have++) {
        intLock();
        LogInfo *entry = lmFreeQueue().pop();
        intUnlock(0);
        if (entry == nullptr)
            entry = new (std::nothrow) LogInfo;
        // Running out of memory shortens the dump instead of failing it: with 3 spares and 5
        // matching entries, the 3 nearest the head are copied.
        if (entry == nullptr)
            break;
        spare[have] = entry;
    }
    int used = 0;
    intLock();
    for (QueueEntry *e = kept.head; e != nullptr && used < have; e = e->next) {
        LogInfo *entry = static_cast<LogInfo *>(e);
        if (!all && entry->moduleId != moduleId)
            continue;
        copyEntry(spare[used], *entry);
        // The handle's queue is changed under the same lock that lmDevRead pops under.
        unread.add(spare[used++], 0);
    }
    intUnlock(0);
    for (int k = used; k < have; k++)
        LoggingManager::deleteLogInfo(spare[k]);
    return used;
}

ModuleInfo *findModule(const char *name)
{
    MapInt &registry = lmModuleRegistry();
    ModuleInfo *found = nullptr;
    for (sListEntry *e = registry.base_getFirst(); e != nullptr; e = registry.base_getNext()) {
        ModuleInfo *info = static_cast<ModuleInfo *>(e);
        if (strcmp(info->name, name) == 0) {
            found = info;
            // Leaving the walk before base_getNext returns null needs this call to end the
            // iteration.
            registry.doneIterating();
            break;
        }
    }
    return found;
}

int modTestDump(const char *title);

int dumpTask(int, int, int, int, int, int, int, int, int, int)
{
    modTestDump(kSystemInfo);
    return 0;
}

} // namespace

// Error entries are queued ahead of fatal ones, so the output is in age order within each history,
// not across both.
int LoggingManager::lmQueueKeptEntries(uint32_t moduleId, bool all)
{
    if (handle == nullptr)
        return 0;
    int n = queueCopies(lmErrorHistory(), moduleId, all, handle->queue);
    return n + queueCopies(lmFatalHistory(), moduleId, all, handle->queue);
}

char *LoggingManager::firstToken(char *text) { return strtok_r(text, ",", &t_tokens); }

// Continues the text given to firstToken on the same thread. "a, b,,c" yields "a", "b", "c":
// leading blanks are dropped and empty fields skipped, but a field of blanks alone comes back as
// an empty string.
char *LoggingManager::nextToken()
{
    char *token = strtok_r(nullptr, ",", &t_tokens);
    while (token != nullptr && (*token == ' ' || *token == '\t'))
        token++;
    return token;
}

uint32_t LoggingManager::lmPCGet(int task)
{
    LmTaskRegs registers;
    memset(&registers, 0, sizeof registers);
    taskRegsGet(task, &registers);
    return registers.pc;
}

// Fills the buffer across entry boundaries and keeps the unread rest in the context. With a
// 500-character entry and reads of 300, the first read returns 300 and the second starts with the
// remaining 200. Returns 0 once nothing is pending or queued.
int LoggingManager::lmDevRead(LmHandleInfo *context, char *buffer, int length)
{
    if (context == nullptr || buffer == nullptr || length <= 0)
        return 0;
    int n = 0;
    while (n < length) {
        if (context->pendingAt == context->pendingLength) {
            intLock();
            LogInfo *entry = context->queue.pop();
            intUnlock(0);
            if (entry == nullptr)
                break;
            context->pendingLength = entry->toString(context->pending, (int)sizeof context->pending);
            context->pendingAt = 0;
            // The text now lives in pending, so the entry can go before it is fully read.
            deleteLogInfo(entry);
        }
        int take = context->pendingLength - context->pendingAt;
        if (take > length - n)
            take = length - n;
        memcpy(buffer + n, context->pending + context->pendingAt, (size_t)take);
        context->pendingAt += take;
        n += take;
    }
    return n;
}

namespace {

int modTestList()
{
    MapInt &registry = lmModuleRegistry();
    int modules = 0;
    for (sListEntry *e = registry.base_getFirst(); e != nullptr; e = registry.base_getNext()) {
        ModuleInfo *info = static_cast<ModuleInfo *>(e);
        uint32_t id = (uint32_t)(uintptr_t)info->getMEKey();
        taskPrintf("0x%08x %-18s errors %d fatal %d\n", (unsigned)id, info->name, keptOf(lmErrorHistory(), id),
                   keptOf(lmFatalHistory(), id));
        modules++;
    }
    taskPrintf("%d modules\n", modules);
    return 0;
}

void modInfoDone() { lmModuleRegistry().doneIterating(); }

int modTestDump(const char *title)
{
    if (title == nullptr)
        return -1;
    bool all = strcmp(title, kSystemInfo) == 0;
    uint32_t moduleId = 0;
    if (!all) {
        ModuleInfo *info = findModule(title);
        if (info == nullptr) {
            taskPrintf("Unrecognized command(%.*s)\n", 64, title);
            return -1;
        }
        moduleId = (uint32_t)(uintptr_t)info->getMEKey();
    }
    // The capture belongs to the fatal-error procedure while it runs.
    if (LoggingManager::bPanicking)
        return -1;
    int fd = open("/dev/lm", O_RDONLY, 0);
    if (fd < 0)
        return -1;
    // Must come after open, since the copies need a handle to hang on, and before the first read,
    // which would otherwise find an empty queue.
    LoggingManager::lmQueueKeptEntries(moduleId, all);
    char piece[kDumpPiece];
    int n;
    while ((n = (int)read(fd, piece, sizeof piece)) > 0)
        taskWriteToStdout(piece, n);
    close(fd);
    return 0;
}

// The full dump runs in its own task, so 0 then means only that the task was started; a single
// module is dumped in the caller's task and returns that result.
int modTestConsole(const char *name)
{
    if (name == nullptr)
        return -1;
    if (strcmp(name, kSystemInfo) == 0)
        return taskSpawn("modTestDump", 60, 0, 8192, dumpTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1 ? -1 : 0;
    return modTestDump(name);
}

} // namespace

// Filled by position: the dump and console functions share a signature, so swapping them would
// still compile.
const LmModTestCalls LoggingManager::modTestCalls = {modTestList, modTestDump, modTestConsole, modInfoDone};
