// Inside the Windows CE layer: what its files share.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ceSim.h"
#include "windows.h"

namespace cesim {

// ---- run folder (ceRun.cpp) ----
// Makes the run folder's CE root and state folder at the first call.
void ensureStarted();
const std::string &rootFolder(); // DIR/ce
const std::string &stateFolder(); // DIR/wince
std::string statePath(const char *name);

// ---- text (ceText.cpp) ----
char16_t fold(char16_t c); // case fold of ASCII and Latin-1 letters
bool equalFold(const char16_t *a, size_t na, const char16_t *b, size_t nb);
int compareFold(const std::u16string &a, const std::u16string &b);
std::string utf8(const char16_t *s, size_t n);
std::u16string utf16(const char *s, size_t n);
char16_t acpToWide(unsigned char c);
unsigned char wideToAcp(char16_t c, bool *unmapped);
// The platform's printf engine: the result in the format's width.
std::u16string formatWide(const char16_t *fmt, va_list ap);
std::string formatNarrow(const char *fmt, va_list ap);
// A JSON string literal of UTF-8 text (quotes included).
std::string jsonString(const std::string &utf8Text);
// Appends one line (or any text) with one write to a state file; false when it cannot.
bool appendState(const char *name, const std::string &text);

// ---- paths (cePath.cpp) ----
// Resolves a CE path under the root. forCreate: the last component may be missing and is then
// taken as spelled. Returns ERROR_SUCCESS or the error value.
DWORD resolvePath(const char16_t *cePath, bool forCreate, std::string *host);

// ---- clock (ceObjects.cpp) ----
double clockRate();
uint64_t monoNs();
DWORD tickCount();
// Host nanoseconds for a platform time-out in milliseconds (INFINITE: UINT64_MAX).
uint64_t hostNsFor(DWORD ms);
// A broken-down time as the platform's record (a leap second reads as 59).
void systemTimeOf(const struct tm &t, WORD milliseconds, SYSTEMTIME *out);

// ---- handles and waitable objects (ceObjects.cpp) ----
enum Kind {
    kEvent = 1,
    kSemaphore,
    kMutex,
    kThread,
    kProcess,
    kFile,
    kEventSource,
    kFind,
    kSnapshot,
    kRemoteProcess,
    kRemoteThread,
    kInstalledDevice,
    kFatFile,
    kDeviceSearch,
    kFileMapping,
    kMsgQueue
};

struct Object {
    explicit Object(int k) : kind(k) {}
    virtual ~Object() = default;
    // Called with the shared table locked. 0: not signalled; 1: signalled; 2: signalled and
    // abandoned (mutex). With take, the object is taken (auto-reset, count, ownership).
    virtual int poll(bool take) { return (void)take, 0; }
    virtual bool waitable() const { return false; }
    // Called with the table locked by CloseHandle: true leaves the handle open (the close succeeds).
    virtual bool keepOnClose() { return false; }
    const int kind;
};

HANDLE addHandle(std::shared_ptr<Object> obj);
std::shared_ptr<Object> findHandle(HANDLE h);
template <class T> std::shared_ptr<T> findHandleOf(HANDLE h, int kind)
{
    auto o = findHandle(h);
    if (!o || o->kind != kind)
        return nullptr;
    return std::static_pointer_cast<T>(o);
}
// Wakes every waiter of the run folder so that it looks again (after a local state change).
void wakeWaiters();
// The wait of WaitForMultipleObjects and MsgWaitForMultipleObjectsEx; queueReady, when given,
// is polled as the extra object number n.
DWORD waitObjects(DWORD n, const HANDLE *handles, bool all, DWORD ms, bool (*queueReady)());
// A mutex owner thread ended: its mutexes become abandoned.
void abandonMutexesOf(DWORD tid);
// A thread that TerminateThread asked to end ends here (the layer's waits call it with no lock
// held).
void terminationPoint();
// Called at process end: releases this process's objects and its slot.
void releaseProcessObjects();

// ---- threads (ceThreads.cpp) ----
// Live threads that the layer started (program threads and its own helpers).
extern std::atomic<size_t> g_liveThreads;

// ---- windows (ceWindows.cpp, ceUser.cpp, ceDialogs.cpp) ----
bool queueHasMessage();
// Whether another thread sent a message to a window of the calling thread.
bool queueHasSent();

struct Queue;
struct WindowData {
    WNDPROC proc = nullptr;
    std::shared_ptr<Queue> queue;
    std::u16string cls, text;
    DWORD style = 0, exStyle = 0;
    RECT rect{}; // screen pixels, or the parent's client pixels for a child
    HWND parent = nullptr;
    std::vector<HWND> children;
    int id = 0;
    bool visible = false;
    bool invalid = false, erase = false;
    RECT dirty{};
    LONG userData = 0, dlgUser = 0, msgResult = 0;
    HANDLE font = nullptr;
    // Dialogs.
    DLGPROC dlgProc = nullptr;
    bool dialog = false, ended = false;
    int endResult = 0;
    bool readOnly = false;
};

// Windows are guarded by windowLock(); findWindowData gives a reference that stays valid.
std::mutex &windowLock();
std::shared_ptr<WindowData> findWindowData(HWND h);
// The same with windowLock() held.
std::shared_ptr<WindowData> findWindowLocked(HWND h);
bool windowScreenRect(HWND h, RECT *r);
HWND topLevelOf(HWND h);
std::vector<std::pair<HWND, RECT>> visibleStack();
// Changes with every change of a top-level window's place, visibility or z-order.
unsigned layoutSequence();
void layoutChanged();
void invalidateWindow(HWND h, bool erase, const RECT *part);
bool validateWindow(HWND h, RECT *dirty, bool *erase);
HWND makeWindow(const std::u16string &cls, WNDPROC proc, LPCWSTR title, DWORD style, DWORD ex, int x, int y, int cx,
                int cy, HWND parent, int id);
void addSystemClass(const char16_t *name, WNDPROC proc);
void registerSystemClasses(); // "Dialog", "STATIC", "EDIT", "BUTTON" (ceDialogs.cpp)
void raiseWindow(HWND h, HWND after);
size_t keysRead();
// No message queued for the thread (of the window, or the caller) and none of its windows
// waits for painting.
bool threadIdle(HWND window);
// Windows of other processes that FindWindowW found (ceUser.cpp).
HWND noteForeignWindow(int pid, unsigned long value);
bool foreignWindowAlive(HWND h);
bool foreignWindowOf(HWND h, int *pid, unsigned long *value);
// Posts to a window of another process of the run folder (its inbox socket).
bool postToProcess(int pid, unsigned long value, UINT msg, WPARAM w, LPARAM l);

// ---- screen (ceGdi.cpp) ----
// After a painting: the screen goes to the panel picture.
void screenPainted();

// ---- storage (ceStorage.cpp) ----
// "DSK1:" and the like: a device name, opened by CreateFileW as the store of that device.
bool isDeviceName(const char16_t *name);
HANDLE openStoreDevice(const char16_t *name);
// The image of the listed store of a device name ("DSK1:").
bool storeImageOf(const char16_t *device, std::string *image);
// The disk driver's private requests on a store of `image` (ceDiskDriver.cpp): false when `code`
// is none of them, else true with *result the request's result.
bool diskDriverControl(const std::string &image, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                       LPDWORD returned, BOOL *result);
// The host descriptor of a file handle, -1 for any other handle.
int fileDescriptorOf(HANDLE h);
// A name of a device library (cedevices.h): true and *h set (INVALID_HANDLE_VALUE on failure).
bool openInstalledDevice(const char16_t *name, HANDLE *h);
BOOL installedDeviceControl(const std::shared_ptr<Object> &o, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                            DWORD outSize, LPDWORD returned);
// Device requests on file handles that are devices of the run folder (ceDevices.cpp). False
// with ERROR_INVALID_HANDLE for a handle that is none.
BOOL fileDeviceControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned);

// ---- processes (ceProcess.cpp) ----
// The exit code of a process object as GetExitCodeProcess gives it.
BOOL processExitCode(Object *process, DWORD *code);

// Start time (clock ticks since boot) of a live process, 0 when it is gone or a zombie.
uint64_t processStartTime(int pid);

// ---- tool help and error reporting (ceToolhelp.cpp, ceErrorReport.cpp) ----
// Records this process as a CE program (DIR/wince/processes/PID) for the snapshots.
void registerProcess(const std::u16string &image);
// Removes the record at the program's end (a killed program's is removed by the next snapshot).
void unregisterProcess();
struct ProcessRecord {
    DWORD pid = 0, parent = 0;
    std::u16string exe; // the image's file name
};
// The live CE programs of the run folder, in process-id order (stale records are removed).
std::vector<ProcessRecord> liveProcesses();
// Thread ids of a live process, in ascending order.
std::vector<DWORD> threadsOf(DWORD pid);
// Installs the handler that writes this process's thread dumps on request.
void installDumpHandler();

// ---- debugging (ceDebug.cpp) ----
// Threads of a debugged process: ResumeThread and the priority query (false: not such a handle).
bool remoteThreadResume(HANDLE h, DWORD *previous);
bool remoteThreadPriority(HANDLE h, int *priority);
// A CE thread priority (0..255) as the host's nice value of the thread and back: the eight
// levels 248..255 are nice -3..4, a real-time priority (below 248) nice -4, which reads back
// as 247.
int niceOfCePriority(int priority);
int cePriorityOfNice(int nice);
// Tells a debugger of this process about a debug string (OutputDebugStringW).
void debugStringNote(const void *text, size_t chars, bool unicode);
// Tells a debugger of this process that its modules changed (LoadLibraryW, FreeLibrary).
void debugModulesNote();
// The host file's status of a file handle (ceFiles.cpp); 0, or -1.
int hostFileTimes(HANDLE h, struct stat *st);

// Thread-local last error.
void setError(DWORD e);

// ---- FAT folders (ceFatFolders.cpp) ----
// "\NAME\..." where NAME is a mounted FAT32 or exFAT partition of a listed store is served by
// the FAT volume code. The calls returning int give -1 for a path that is no FAT folder (the caller then
// serves it), 0 for a failure with the error set, 1 for success.
bool isFatFolderPath(const char16_t *cePath);
HANDLE fatCreateFile(const char16_t *cePath, DWORD access, DWORD share, DWORD disp);
bool isFatFile(HANDLE h);
BOOL fatReadFile(HANDLE h, void *buf, DWORD n, DWORD *got);
BOOL fatWriteFile(HANDLE h, const void *buf, DWORD n, DWORD *put);
DWORD fatSetFilePointer(HANDLE h, LONG lo, LONG *hi, DWORD method);
DWORD fatGetFileSize(HANDLE h, DWORD *hi);
BOOL fatFlush(HANDLE h);
int fatListFolder(const char16_t *folder, const char16_t *pattern, bool (*match)(const char16_t *, const char16_t *),
                  std::vector<WIN32_FIND_DATAW> *out);
// *served false: no FAT folder.
DWORD fatAttributes(const char16_t *cePath, bool *served);
int fatCreateDirectory(const char16_t *cePath);
int fatMoveFile(const char16_t *from, const char16_t *to);
int fatDeleteFile(const char16_t *cePath);
// RemoveDirectoryW in a FAT folder: -1 when the path is no FAT folder's, else the result.
int fatRemoveDirectory(const char16_t *cePath);
BOOL fatSetEndOfFile(HANDLE h);
// GetFileTime of a FAT or exFAT file: its entry's local stamps as UTC file times.
BOOL fatGetFileTime(HANDLE h, FILETIME *created, FILETIME *accessed, FILETIME *written);
// CopyFileW through the file calls, for a FAT folder at either end (ceFileEnds.cpp).
BOOL copyByHandles(const char16_t *from, const char16_t *to, BOOL failIfExists);
// The listed store image and sector range of the mounted partition of that name (ceStorage.cpp).
bool mountedPartitionRange(const char16_t *name, size_t len, std::string *image, uint64_t *start, uint64_t *count);
// Every write to a store's image, at a byte offset: WINCE_STORE_CUT=N ends the process in place
// of the N-th sector written (a sector is written whole or not at all); false on a host failure.
// A write through a descriptor of openStoreImage wakes the store's disk (diskWritten).
bool storeWrite(int fd, uint64_t offset, const void *buf, size_t bytes);
// A store image opened for reading and writing (-1 on failure), known to storeWrite until
// closeStoreImage closes it.
int openStoreImage(const std::string &image);
void closeStoreImage(int fd);
// A write reached the store of `image`: a disk that power-save put in D3 or D4 is at D0 again
// (ceDiskDriver.cpp).
void diskWritten(const std::string &image);

} // namespace cesim
