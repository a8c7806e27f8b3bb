// Windows of the layer: window classes, windows with their text, style, place and z-order, the
// threads' message queues with painting, timers and keys.
#include <dirent.h>
#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ceInternal.h"

namespace cesim {

// One SendMessageW call from another thread, shared by the blocked sender and the target's queue,
// so whichever lets go last frees it. The target thread writes result and then done under m, and
// the sender sleeps on cv until done is set. If the window is destroyed first, done is set with
// result left at 0.
struct Sent {
    MSG msg{};
    bool done = false;
    LRESULT result = 0;
    std::mutex m;
    std::condition_variable cv;
};

// A timer is identified by hwnd and id together. due is an absolute platform tick count that may
// wrap, so it has to be compared by difference, not with < or >.
struct Timer {
    HWND hwnd;
    UINT id;
    DWORD period;
    DWORD due;
};

// Message state of one thread, made on first use by myQueue. Windows hold a shared pointer to the
// queue of the thread that made them, which is how other threads reach it. m guards the message
// lists, the timers and the quit flag; tid is set before the queue is shared.
struct Queue {
    std::mutex m;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<Sent>> sent;
    DWORD tid = 0;
    // Kept as a flag instead of a posted message, so WM_QUIT comes out after the posted messages
    // that match the caller's filter.
    bool quit = false;
    int quitCode = 0;
    std::vector<Timer> timers;
    HWND focus = nullptr;
    bool waiting = false; // the thread is blocked in GetMessageW with nothing to do
};

namespace {

struct Class {
    std::u16string name;
    WNDPROC proc = nullptr;
    ATOM atom = 0;
    bool system = false;
};

// Guards the window map, the z-order and the class list. It is not recursive: code that holds it
// must use findLocked or findWindowLocked, since findWindowData would lock it again and hang.
std::mutex g_lock;
std::map<uintptr_t, std::shared_ptr<WindowData>> g_windows;
std::vector<HWND> g_zorder; // top-level windows, the top first
std::vector<Class> g_classes;
// Handles rise by 4 per window and are not handed out again, so a stale handle finds nothing
// instead of a newer window.
uintptr_t g_nextWindow = 0x20000;
// Atoms stay below 0x10000, because classProc takes a smaller value for an atom and anything else
// for a pointer to a name.
ATOM g_nextAtom = 0xC000;
thread_local std::shared_ptr<Queue> t_queue;
std::atomic<unsigned> g_layoutSeq{1};
// Number of windows whose invalid flag is set. Code that changes the flag must adjust the count
// under g_lock, or queueHasMessage will miss paintings or search for them in vain.
std::atomic<int> g_paintPending{0};

std::shared_ptr<Queue> myQueue()
{
    if (!t_queue) {
        t_queue = std::make_shared<Queue>();
        t_queue->tid = GetCurrentThreadId();
    }
    return t_queue;
}

std::shared_ptr<WindowData> findLocked(HWND h)
{
    // The caller holds g_lock. An unknown or null handle gives a null pointer.
    auto it = g_windows.find(reinterpret_cast<uintptr_t>(h));
    return it == g_windows.end() ? nullptr : it->second;
}

bool matches(const MSG &m, HWND h, UINT lo, UINT hi)
{
    // The window filter is exact: messages for children of h do not match. A range of 0 to 0 lets
    // all messages through.
    if (h && m.hwnd != h)
        return false;
    if (lo == 0 && hi == 0)
        return true;
    return m.message >= lo && m.message <= hi;
}

LRESULT callProc(const MSG &m)
{
    // The window is looked up at delivery, so a message whose window has gone since it was queued
    // gives 0. The shared pointer keeps the data alive even if the procedure destroys its own
    // window.
    auto w = findWindowData(m.hwnd);
    if (!w || !w->proc)
        return 0;
    return w->proc(m.hwnd, m.message, m.wParam, m.lParam);
}

void handleSent(Queue &q)
{
    // Each entry is taken off the queue before its procedure runs, so a message loop inside that
    // procedure does not run it twice. The queue lock is released for the call, because the
    // procedure may post or send messages itself.
    for (;;) {
        std::shared_ptr<Sent> s;
        {
            std::lock_guard<std::mutex> l(q.m);
            if (q.sent.empty())
                return;
            s = q.sent.front();
            q.sent.pop_front();
        }
        LRESULT r = callProc(s->msg);
        std::lock_guard<std::mutex> l(s->m);
        s->result = r;
        s->done = true;
        s->cv.notify_all();
    }
}

bool takePosted(Queue &q, MSG *out, HWND h, UINT lo, UINT hi, bool remove)
{
    std::lock_guard<std::mutex> l(q.m);
    // Takes the oldest match; messages that the filter skips keep their place for a later call.
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (matches(*it, h, lo, hi)) {
            *out = *it;
            if (remove)
                q.posted.erase(it);
            return true;
        }
    }
    // Reached when no posted message matches. The quit message ignores the window and range
    // filters, and a look without removal leaves the flag set.
    if (q.quit) {
        *out = MSG{};
        out->message = WM_QUIT;
        out->wParam = WPARAM(q.quitCode);
        if (remove)
            q.quit = false;
        return true;
    }
    return false;
}

// A due timer of this thread as WM_TIMER.
bool takeTimer(Queue &q, MSG *out, HWND h, UINT lo, UINT hi)
{
    DWORD now = tickCount();
    std::lock_guard<std::mutex> l(q.m);
    for (auto &t : q.timers) {
        // True when due has passed, also across the wrap of the tick count: due 0xFFFFFFF0 and now
        // 0x10 differ by 0x20, so the timer fires. With now 100 and due 150 the difference wraps
        // to 0xFFFFFFCE and it does not.
        if (DWORD(now - t.due) < 0x80000000UL) {
            MSG m{};
            m.hwnd = t.hwnd;
            m.message = WM_TIMER;
            m.wParam = t.id;
            m.time = now;
            if (!matches(m, h, lo, hi))
                continue;
            // The next tick counts from now, so missed periods merge into one message: with period
            // 100 and due 1000, a timer taken at 1350 is next due at 1450. A timer that the filter
            // rejected above keeps its due time.
            t.due = now + t.period;
            *out = m;
            return true;
        }
    }
    return false;
}

// Platform milliseconds to the next timer of this thread (INFINITE when none).
DWORD nextTimer(Queue &q)
{
    DWORD now = tickCount(), best = INFINITE;
    std::lock_guard<std::mutex> l(q.m);
    for (auto &t : q.timers) {
        // An overdue timer counts as 0 instead of a huge wrapped value. With due 500, now 480
        // gives 20 and now 510 gives 0.
        DWORD left = DWORD(t.due - now) < 0x80000000UL ? DWORD(t.due - now) : 0;
        best = std::min(best, left);
    }
    return best;
}

// The first window of this thread that waits for painting, parents before children.
HWND invalidWindow(DWORD tid)
{
    std::lock_guard<std::mutex> l(g_lock);
    HWND best = nullptr;
    int bestDepth = 1 << 30;
    for (auto &kv : g_windows) {
        auto &w = *kv.second;
        if (!w.invalid || w.queue->tid != tid)
            continue;
        int depth = 0;
        // The depth is the number of ancestors: 0 for a top-level window, 1 for its child. The
        // smallest depth wins, so a parent's painting does not cover a child painted before it;
        // among equals the lowest handle is kept.
        for (auto p = w.parent; p; p = findLocked(p) ? findLocked(p)->parent : nullptr)
            ++depth;
        if (depth < bestDepth) {
            bestDepth = depth;
            best = reinterpret_cast<HWND>(kv.first);
        }
    }
    return best;
}

// ---- keys ----
std::mutex g_keyLock;
std::string g_keyFile;
// Bytes of the key file already consumed. Both this and g_held are guarded by g_keyLock.
size_t g_keyOffset = 0;
bool g_keyStarted = false;
// Process-wide key state as of the last key line handled, which can be ahead of the messages a
// thread has taken from its queue.
bool g_held[256];
// The keys held as the thread's last key message found them (GetKeyState's answer).
thread_local bool t_keyState = false;
thread_local bool t_held[256];

// Key messages carry the modifiers held when they were made (in pt, which they do not use).
constexpr LONG kKeyMark = 0x4B000000;

void takeKeyState(const MSG &m)
{
    // Key messages without the mark, such as those the program posts itself, leave the state
    // alone.
    if (m.message < WM_KEYDOWN || m.message > WM_SYSKEYUP || (m.pt.x & 0xFF000000) != kKeyMark)
        return;
    t_keyState = true;
    t_held[VK_CONTROL] = (m.pt.x & 1) != 0;
    t_held[VK_MENU] = (m.pt.x & 2) != 0;
    // Set after the modifiers, so a line for the control or alt key itself still shows that key as
    // held. Modifiers come from the prefixes of each line and do not carry over: the next key
    // message sets both again from its own bits.
    t_held[m.wParam & 0xFF] = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
}

const std::string &keyFile()
{
    // Settled on the first call and kept from then on. The callers hold g_keyLock, which also
    // guards this string.
    if (g_keyFile.empty()) {
        const char *k = getenv("WINCE_KEY_FILE");
        g_keyFile = k && *k ? k : statePath("keys");
    }
    return g_keyFile;
}

std::vector<std::pair<HWND, RECT>> visibleStackLocked();

// The focus window of the thread of the top visible window (topmost ones first).
HWND keyTarget()
{
    std::lock_guard<std::mutex> l(g_lock);
    // Returns in the first round, so just the topmost visible window counts. Its thread's focus
    // may be a child window; if no focus is set or that window is gone, the top-level window gets
    // the key.
    for (auto &kv : visibleStackLocked()) {
        auto w = findLocked(kv.first);
        return w->queue->focus && findLocked(w->queue->focus) ? w->queue->focus : kv.first;
    }
    return nullptr;
}

// Keys written before the first window was made are not this process's.
void startKeys()
{
    std::lock_guard<std::mutex> l(g_keyLock);
    // Later windows must not move the offset again, or key lines not yet read would be skipped.
    if (g_keyStarted)
        return;
    g_keyStarted = true;
    std::ifstream in(keyFile(), std::ios::binary | std::ios::ate);
    g_keyOffset = in ? size_t(in.tellg()) : 0;
}

// New lines of the key file become key messages (read by whichever loop waits first).
void pollKeys()
{
    std::vector<std::pair<bool, std::string>> lines;
    {
        std::lock_guard<std::mutex> l(g_keyLock);
        std::ifstream in(keyFile(), std::ios::binary);
        if (!in)
            return;
        in.seekg(0, std::ios::end);
        size_t size = size_t(in.tellg());
        // Nothing is read before startKeys has set the offset, nor while the file has not grown
        // past it.
        if (!g_keyStarted || size <= g_keyOffset)
            return;
        in.seekg(std::streamoff(g_keyOffset));
        std::string chunk(size - g_keyOffset, '\0');
        in.read(&chunk[0], std::streamsize(chunk.size()));
        // Consumes up to the last newline, so a half-written line waits for the next poll. From
        // "down 0x41\nup 0x" the offset moves by 10 and "up 0x" is read again once it is complete.
        size_t end = chunk.rfind('\n');
        if (end == std::string::npos)
            return;
        g_keyOffset += end + 1;
        size_t at = 0;
        // at stays within the part that ends in a newline, so find succeeds in each round.
        while (at <= end) {
            size_t nl = chunk.find('\n', at);
            std::string line = chunk.substr(at, nl - at);
            at = nl + 1;
            if (line.compare(0, 5, "down ") == 0)
                lines.push_back({true, line.substr(5)});
            else if (line.compare(0, 3, "up ") == 0)
                lines.push_back({false, line.substr(3)});
        }
    }
    // Runs after g_keyLock is released, as the loop takes that lock again for g_held.
    for (auto &kv : lines) {
        std::string k = kv.second;
        bool ctrl = false, alt = false;
        // Strips the prefixes in either order, so "ctrl+alt+0x41" and "alt+ctrl+0x41" mean the
        // same.
        for (;;) {
            if (k.compare(0, 5, "ctrl+") == 0) {
                ctrl = true;
                k = k.substr(5);
            } else if (k.compare(0, 4, "alt+") == 0) {
                alt = true;
                k = k.substr(4);
            } else {
                break;
            }
        }
        // Base 0 accepts decimal and 0x numbers, so "65" and "0x41" are the same key. Text that is
        // no number gives 0 and the line is dropped.
        unsigned long vk = strtoul(k.c_str(), nullptr, 0);
        if (vk == 0 || vk > 255)
            continue;
        // Looked up anew for each key, since windows can change between two lines. With no visible
        // window the key is lost, because its line is already consumed.
        HWND target = keyTarget();
        if (!target)
            continue;
        {
            std::lock_guard<std::mutex> l(g_keyLock);
            g_held[VK_CONTROL] = kv.first && ctrl;
            g_held[VK_MENU] = kv.first && alt;
            g_held[vk] = kv.first;
        }
        // Alt selects the SYS messages. "down alt+0x73" becomes WM_SYSKEYDOWN with wParam 0x73,
        // lParam 0x20000001 and pt.x 0x4B000002.
        UINT msg = kv.first ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
        auto w = findWindowData(target);
        if (!w)
            continue;
        MSG m{};
        m.hwnd = target;
        m.message = msg;
        m.wParam = WPARAM(vk);
        m.lParam = alt ? (1 | (1 << 29)) : 1;
        m.time = tickCount();
        // An "up" line carries no modifier bits, so after it the thread sees control and alt as
        // released.
        m.pt.x = kKeyMark | (kv.first && ctrl ? 1 : 0) | (kv.first && alt ? 2 : 0);
        {
            // The target's queue may belong to another thread than the one polling, hence its lock
            // here and the wake-up after it.
            std::lock_guard<std::mutex> l(w->queue->m);
            w->queue->posted.push_back(m);
        }
        wakeWaiters();
    }
}

// The entry of a live top-level window in DIR/wince/windows/.
std::string listEntry(HWND h)
{
    char name[64];
    // Process 412 with window 0x20000 gives "/412.20000". FindWindowW parses names by this
    // pattern, so the two must change together.
    snprintf(name, sizeof name, "/%d.%lx", int(getpid()), (unsigned long)reinterpret_cast<uintptr_t>(h));
    return stateFolder() + "/windows" + name;
}

// Messages other processes post to this process's windows arrive on DIR/wince/windows/PID.sock
// as four 32-bit words: window, message, wParam, lParam.
std::once_flag g_receiver;

sockaddr_un inboxOf(int pid)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string p = stateFolder() + "/windows/" + std::to_string(pid) + ".sock";
    // A path that does not fit leaves sun_path empty, which startReceiver checks before it binds.
    if (p.size() < sizeof a.sun_path)
        memcpy(a.sun_path, p.c_str(), p.size() + 1);
    return a;
}

void startReceiver()
{
    // Runs once per process. A failed setup is not tried again, and the process then receives no
    // posts from others.
    std::call_once(g_receiver, [] {
        int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = inboxOf(getpid());
        // A socket file left by an earlier process with the same id would make bind fail.
        unlink(a.sun_path);
        if (fd < 0 || !a.sun_path[0] || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            if (fd >= 0)
                close(fd);
            return;
        }
        // A host thread (not one of the program's): it lives as long as the process.
        std::thread([fd] {
            uint32_t w[4];
            for (;;) {
                ssize_t n = recv(fd, w, sizeof w, 0);
                // Datagrams keep their boundaries, so a read yields one post; a shorter one is
                // ignored. PostMessageW then puts it in the queue of the thread that owns the
                // window.
                if (n == ssize_t(sizeof w))
                    PostMessageW(reinterpret_cast<HWND>(uintptr_t(w[0])), w[1], WPARAM(w[2]), LPARAM(w[3]));
                else if (n < 0 && errno != EINTR)
                    return;
            }
        }).detach();
    });
}

void listWindow(HWND h, const std::u16string &cls)
{
    // The order matters: the folder must exist before the socket and the entry are made in it, and
    // the receiver starts before the entry shows other processes that there is a window to post
    // to.
    mkdir((stateFolder() + "/windows").c_str(), 0755);
    startReceiver();
    std::ofstream(listEntry(h), std::ios::binary | std::ios::trunc) << utf8(cls.data(), cls.size());
}

// Signal 0 tests for existence without sending anything, and EPERM means the process exists but
// belongs to another user. Zero and negative ids are refused because kill would address process
// groups with them.
bool pidAlive(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

// Painting of one window: erase, WM_PAINT (which a window procedure may leave to BeginPaint).
void paintWindow(HWND h)
{
    auto w = findWindowData(h);
    if (!w)
        return;
    bool shown = true;
    // One hidden ancestor is enough to hide the window, whatever its own visible flag says.
    for (HWND p = h; p && shown;) {
        auto pw = findWindowData(p);
        shown = pw && pw->visible;
        p = pw ? pw->parent : nullptr;
    }
    // A hidden window is validated without painting. If it stayed invalid, GetMessageW would find
    // it again in each round and never get to wait.
    if (!shown) {
        RECT r;
        bool e;
        validateWindow(h, &r, &e);
        return;
    }
    // WM_PAINT goes straight to the procedure and is not put in the queue, so message loops do not
    // see it.
    w->proc(h, WM_PAINT, 0, 0);
    bool still;
    {
        std::lock_guard<std::mutex> l(g_lock);
        // If the procedure destroyed the window, DestroyWindow has cleared this flag, so no
        // default painting is tried on a dead handle.
        still = w->invalid;
    }
    if (still) {
        // A procedure that did not paint: the default painting validates it.
        PAINTSTRUCT ps;
        BeginPaint(h, &ps);
        EndPaint(h, &ps);
    }
}

} // namespace

bool postToProcess(int pid, unsigned long value, UINT msg, WPARAM w, LPARAM l)
{
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = inboxOf(pid);
    // The layout must match what the receiver thread reads. Each value is cut to 32 bits.
    uint32_t words[4] = {uint32_t(value), uint32_t(msg), uint32_t(w), uint32_t(l)};
    // Success means that the datagram was handed to the other process's socket, not that the
    // window exists there.
    bool ok = fd >= 0 &&
              sendto(fd, words, sizeof words, 0, reinterpret_cast<sockaddr *>(&a), sizeof a) == ssize_t(sizeof words);
    if (fd >= 0)
        close(fd);
    if (!ok)
        setError(ERROR_INVALID_WINDOW_HANDLE);
    return ok;
}

std::shared_ptr<WindowData> findWindowData(HWND h)
{
    std::lock_guard<std::mutex> l(g_lock);
    return findLocked(h);
}

// Lets callers elsewhere hold the lock over several steps; under it they must use
// findWindowLocked.
std::mutex &windowLock() { return g_lock; }
std::shared_ptr<WindowData> findWindowLocked(HWND h) { return findLocked(h); }

bool windowScreenRect(HWND h, RECT *r)
{
    std::lock_guard<std::mutex> l(g_lock);
    auto w = findLocked(h);
    if (!w)
        return false;
    RECT out = w->rect;
    // A child's rectangle is relative to its parent, so each ancestor's left and top are added to
    // both corners, which keeps the size. A child at (10,20,60,40) in a parent at (100,50) gives
    // (110,70,160,90).
    for (HWND p = w->parent; p;) {
        auto pw = findLocked(p);
        if (!pw)
            break;
        out.left += pw->rect.left;
        out.right += pw->rect.left;
        out.top += pw->rect.top;
        out.bottom += pw->rect.top;
        p = pw->parent;
    }
    *r = out;
    return true;
}

HWND topLevelOf(HWND h)
{
    std::lock_guard<std::mutex> l(g_lock);
    for (;;) {
        auto w = findLocked(h);
        // A top-level window is its own answer, and an unknown handle comes back unchanged.
        if (!w || !w->parent)
            return h;
        h = w->parent;
    }
}

// The top-level windows from the top down (topmost ones first), visible ones only.
namespace {
std::vector<std::pair<HWND, RECT>> visibleStackLocked()
{
    // Splitting into two lists keeps the z-order within each group: with A, B and C from the top
    // and B topmost, the result is B, A, C.
    std::vector<std::pair<HWND, RECT>> top, rest;
    for (HWND h : g_zorder) {
        auto w = findLocked(h);
        if (!w || !w->visible)
            continue;
        (w->exStyle & WS_EX_TOPMOST ? top : rest).push_back({h, w->rect});
    }
    top.insert(top.end(), rest.begin(), rest.end());
    return top;
}
} // namespace

std::vector<std::pair<HWND, RECT>> visibleStack()
{
    std::lock_guard<std::mutex> l(g_lock);
    return visibleStackLocked();
}

static void setWaiting(Queue &q, bool waiting)
{
    std::lock_guard<std::mutex> l(q.m);
    q.waiting = waiting;
}

// A null window asks about the calling thread, which needs no waiting flag since it is running
// this code. An unknown window counts as not idle.
bool threadIdle(HWND window)
{
    std::shared_ptr<Queue> q;
    if (window) {
        auto w = findWindowData(window);
        if (!w)
            return false;
        q = w->queue;
    } else {
        q = myQueue();
    }
    {
        std::lock_guard<std::mutex> l(q->m);
        if (!q->posted.empty() || !q->sent.empty())
            return false;
        // Another thread is idle only once it waits for messages: a message it took, or a
        // window it validated and is still painting, leaves its queue empty meanwhile.
        if (q->tid != GetCurrentThreadId() && !q->waiting)
            return false;
    }
    // The queue lock is released by now, so it is not held while invalidWindow takes g_lock.
    return invalidWindow(q->tid) == nullptr;
}

size_t keysRead()
{
    // The offset moves when lines are read, which is before their messages are posted.
    std::lock_guard<std::mutex> l(g_keyLock);
    return g_keyOffset;
}

unsigned layoutSequence() { return g_layoutSeq.load(); }
void layoutChanged() { ++g_layoutSeq; }

// The wake-up test of the wait in GetMessageW. Timers are left out because the wait's timeout
// covers them.
bool queueHasMessage()
{
    if (!t_queue)
        return false;
    {
        std::lock_guard<std::mutex> l(t_queue->m);
        if (!t_queue->posted.empty() || !t_queue->sent.empty() || t_queue->quit)
            return true;
    }
    // The counter spares the walk over the windows when nothing in the process needs painting.
    return g_paintPending.load() > 0 && invalidWindow(t_queue->tid);
}

bool queueHasSent()
{
    if (!t_queue)
        return false;
    std::lock_guard<std::mutex> l(t_queue->m);
    return !t_queue->sent.empty();
}

void invalidateWindow(HWND h, bool erase, const RECT *part)
{
    // Descendants are invalidated too, by an explicit list instead of recursion, as g_lock is held
    // throughout. part applies to h alone.
    std::vector<HWND> todo{h};
    {
        std::lock_guard<std::mutex> l(g_lock);
        while (!todo.empty()) {
            HWND c = todo.back();
            todo.pop_back();
            auto w = findLocked(c);
            if (!w)
                continue;
            // Relative to the window's own top left corner, unlike w->rect.
            RECT r{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
            if (c == h && part) {
                r = *part;
            } else if (c != h) {
                // A child repaints whole.
            }
            if (!w->invalid) {
                w->dirty = r;
                w->invalid = true;
                ++g_paintPending;
            } else {
                // Grows to the box around both areas: (0,0,10,10) with (20,5,30,15) gives
                // (0,0,30,15).
                w->dirty.left = std::min(w->dirty.left, r.left);
                w->dirty.top = std::min(w->dirty.top, r.top);
                w->dirty.right = std::max(w->dirty.right, r.right);
                w->dirty.bottom = std::max(w->dirty.bottom, r.bottom);
            }
            // A request to erase sticks until the window is validated, even if later calls do not
            // ask for it.
            w->erase = w->erase || erase;
            for (HWND k : w->children)
                todo.push_back(k);
        }
    }
    wakeWaiters();
}

// Marks the window painted and gives what its painting covers.
bool validateWindow(HWND h, RECT *dirty, bool *erase)
{
    std::lock_guard<std::mutex> l(g_lock);
    auto w = findLocked(h);
    // An unknown window leaves both outputs untouched. A window that is already valid gives an
    // empty rectangle and still returns true.
    if (!w)
        return false;
    if (w->invalid) {
        *dirty = w->dirty;
        *erase = w->erase;
        w->invalid = false;
        w->erase = false;
        --g_paintPending;
    } else {
        *dirty = RECT{0, 0, 0, 0};
        *erase = false;
    }
    return true;
}

HWND makeWindow(const std::u16string &cls, WNDPROC proc, LPCWSTR title, DWORD style, DWORD ex, int x, int y, int cx,
                int cy, HWND parent, int id)
{
    startKeys();
    auto w = std::make_shared<WindowData>();
    w->proc = proc;
    // The window belongs to the calling thread for good: its messages, timers and painting run
    // there.
    w->queue = myQueue();
    w->cls = cls;
    w->text = title ? std::u16string(title) : std::u16string();
    w->style = style;
    w->exStyle = ex;
    // Negative sizes become 0, so right and bottom do not fall below left and top.
    w->rect = RECT{x, y, x + std::max(cx, 0), y + std::max(cy, 0)};
    w->id = id;
    w->visible = (style & WS_VISIBLE) != 0;
    HWND hwnd;
    {
        std::lock_guard<std::mutex> l(g_lock);
        hwnd = reinterpret_cast<HWND>(g_nextWindow);
        g_nextWindow += 4;
        // HWND_MESSAGE or an unknown parent leaves w->parent null, and the window joins the
        // z-order at the top.
        auto pw = parent && parent != HWND_MESSAGE ? findLocked(parent) : nullptr;
        if (pw) {
            w->parent = parent;
            pw->children.push_back(hwnd);
        } else {
            g_zorder.insert(g_zorder.begin(), hwnd);
        }
        g_windows[reinterpret_cast<uintptr_t>(hwnd)] = w;
    }
    // Message-only windows are not shown to other processes. The entry is written after g_lock is
    // released, so the file work does not hold up other threads.
    if (!w->parent && parent != HWND_MESSAGE)
        listWindow(hwnd, cls);
    layoutChanged();
    return hwnd;
}

WNDPROC classProc(LPCWSTR className, std::u16string *name)
{
    std::lock_guard<std::mutex> l(g_lock);
    // A value below 0x10000 is an atom and must not be read as a string. name receives the
    // spelling used at registration, also when the caller passed an atom.
    uintptr_t v = reinterpret_cast<uintptr_t>(className);
    for (auto &c : g_classes)
        if (v < 0x10000 ? c.atom == v : compareFold(c.name, className) == 0) {
            *name = c.name;
            return c.proc;
        }
    return nullptr;
}

void addSystemClass(const char16_t *name, WNDPROC proc)
{
    std::lock_guard<std::mutex> l(g_lock);
    // A name that is already registered is left as it is, so repeated calls add nothing.
    for (auto &c : g_classes)
        if (compareFold(c.name, name) == 0)
            return;
    g_classes.push_back({name, proc, g_nextAtom++, true});
}

void raiseWindow(HWND h, HWND after)
{
    std::lock_guard<std::mutex> l(g_lock);
    // Children are not in the z-order, so for them this does nothing.
    auto it = std::find(g_zorder.begin(), g_zorder.end(), h);
    if (it == g_zorder.end())
        return;
    g_zorder.erase(it);
    // Any other value of after, including a specific window, puts h at the top of the order.
    // visibleStack still places topmost windows above it.
    if (after == HWND_BOTTOM)
        g_zorder.push_back(h);
    else
        g_zorder.insert(g_zorder.begin(), h);
}

} // namespace cesim

using namespace cesim;

extern "C" {

ATOM RegisterClassW(const WNDCLASSW *wc)
{
    ensureStarted();
    // The system classes are registered first, so a program's class with one of their names is
    // refused as a duplicate.
    registerSystemClasses();
    // Names may have up to 256 characters. Counting stops at 257, so a longer string is not read
    // to its end.
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc || wcsnlen(wc->lpszClassName, 257) > 256) {
        setError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string name(wc->lpszClassName);
    std::lock_guard<std::mutex> l(g_lock);
    for (auto &c : g_classes)
        if (compareFold(c.name, name) == 0) {
            setError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
    g_classes.push_back({name, wc->lpfnWndProc, g_nextAtom++, false});
    return g_classes.back().atom;
}

BOOL UnregisterClassW(LPCWSTR name, HINSTANCE)
{
    if (!name) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> l(g_lock);
    for (auto it = g_classes.begin(); it != g_classes.end(); ++it)
        if (!it->system && compareFold(it->name, name) == 0) {
            g_classes.erase(it);
            return TRUE;
        }
    setError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
}

BOOL GetClassInfoW(HINSTANCE, LPCWSTR name, WNDCLASSW *wc)
{
    ensureStarted();
    registerSystemClasses();
    std::u16string found;
    WNDPROC proc = name && wc ? classProc(name, &found) : nullptr;
    if (!proc) {
        setError(ERROR_CANNOT_FIND_WND_CLASS);
        return FALSE;
    }
    *wc = WNDCLASSW{};
    wc->lpfnWndProc = proc;
    wc->cbWndExtra = 32;
    wc->lpszClassName = name;
    return TRUE;
}

HWND CreateWindowExW(DWORD ex, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int w, int h, HWND parent,
                     HMENU menu, HINSTANCE inst, LPVOID param)
{
    ensureStarted();
    registerSystemClasses();
    if (!className) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::u16string cls;
    WNDPROC proc = classProc(className, &cls);
    if (!proc) {
        setError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    // The window is registered before WM_CREATE, so the procedure can already use its handle. The
    // menu argument doubles as the window's id.
    HWND hwnd = makeWindow(cls, proc, title, style, ex, x, y, w, h, parent, int(reinterpret_cast<uintptr_t>(menu)));
    // The structure has height before width and y before x, the reverse of this function's
    // parameters.
    CREATESTRUCTW cs{param, inst, menu, parent, h, w, y, x, LONG(style), title, className, ex};
    if (proc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        // Set after DestroyWindow, whose own steps could otherwise replace the error code.
        setError(ERROR_GEN_FAILURE);
        return nullptr;
    }
    if (style & WS_VISIBLE)
        invalidateWindow(hwnd, true, nullptr);
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd)
{
    auto w = findWindowData(hwnd);
    if (!w) {
        setError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::vector<HWND> children;
    {
        std::lock_guard<std::mutex> l(g_lock);
        // A copy, because destroying a child removes it from w->children. The children are gone by
        // the time the parent gets WM_DESTROY.
        children = w->children;
    }
    for (HWND c : children)
        DestroyWindow(c);
    // The window is still in the map here, so its procedure can use the handle for a last time.
    w->proc(hwnd, WM_DESTROY, 0, 0);
    std::vector<std::shared_ptr<Sent>> orphans;
    {
        std::lock_guard<std::mutex> l(g_lock);
        // Keeps the count of waiting paintings right for a window that will not be painted any
        // more.
        if (w->invalid)
            --g_paintPending;
        w->invalid = false;
        g_windows.erase(reinterpret_cast<uintptr_t>(hwnd));
        g_zorder.erase(std::remove(g_zorder.begin(), g_zorder.end(), hwnd), g_zorder.end());
        if (auto pw = findLocked(w->parent))
            pw->children.erase(std::remove(pw->children.begin(), pw->children.end(), hwnd), pw->children.end());
    }
    if (!w->parent)
        unlink(listEntry(hwnd).c_str());
    {
        std::lock_guard<std::mutex> l(w->queue->m);
        // Sent messages that can no longer be handled are pulled out so that their senders do not
        // wait forever; SendMessageW then returns 0. Posted ones stay queued, and callProc drops
        // them when the window is not found.
        for (auto it = w->queue->sent.begin(); it != w->queue->sent.end();) {
            if ((*it)->msg.hwnd == hwnd) {
                orphans.push_back(*it);
                it = w->queue->sent.erase(it);
            } else {
                ++it;
            }
        }
        w->queue->timers.erase(std::remove_if(w->queue->timers.begin(), w->queue->timers.end(),
                                              [&](const Timer &t) { return t.hwnd == hwnd; }),
                               w->queue->timers.end());
        if (w->queue->focus == hwnd)
            w->queue->focus = nullptr;
    }
    for (auto &s : orphans) {
        std::lock_guard<std::mutex> l(s->m);
        s->done = true;
        s->cv.notify_all();
    }
    layoutChanged();
    // What lay beneath a visible top-level window is uncovered now, so the remaining visible
    // windows are repainted whole.
    if (w->visible && !w->parent)
        for (auto &kv : visibleStack())
            invalidateWindow(kv.first, true, nullptr);
    return TRUE;
}

BOOL IsWindow(HWND hwnd)
{
    if (findWindowData(hwnd))
        return TRUE;
    return foreignWindowAlive(hwnd) ? TRUE : FALSE;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM, LPARAM)
{
    // WM_PAINT falls through to 0 with the window still invalid, and paintWindow then does the
    // default painting.
    if (msg == WM_CLOSE)
        DestroyWindow(hwnd);
    if (msg == WM_ERASEBKGND)
        return 1;
    return 0;
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    ensureStarted();
    std::shared_ptr<Queue> q;
    // Without a window the message goes to the calling thread's own queue.
    if (!hwnd) {
        q = myQueue();
    } else {
        auto win = findWindowData(hwnd);
        if (!win) {
            int pid = 0;
            unsigned long value = 0;
            // A handle that belongs to another process is sent over that process's socket instead
            // of a local queue.
            if (foreignWindowOf(hwnd, &pid, &value))
                return postToProcess(pid, value, msg, w, l) ? TRUE : FALSE;
            setError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        q = win->queue;
    }
    MSG m{};
    m.hwnd = hwnd;
    m.message = msg;
    m.wParam = w;
    m.lParam = l;
    m.time = GetTickCount();
    {
        std::lock_guard<std::mutex> lk(q->m);
        q->posted.push_back(m);
    }
    wakeWaiters();
    return TRUE;
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    auto win = findWindowData(hwnd);
    if (!win) {
        setError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // On the owning thread the procedure is called directly; queueing would make the thread wait
    // for itself.
    if (win->queue->tid == GetCurrentThreadId())
        return win->proc(hwnd, msg, w, l);
    auto s = std::make_shared<Sent>();
    s->msg.hwnd = hwnd;
    s->msg.message = msg;
    s->msg.wParam = w;
    s->msg.lParam = l;
    {
        std::lock_guard<std::mutex> lk(win->queue->m);
        win->queue->sent.push_back(s);
    }
    wakeWaiters();
    std::unique_lock<std::mutex> lk(s->m);
    // The target serves the message when it next calls GetMessageW or PeekMessageW. done is
    // checked under the lock, so an answer that arrives before the wait starts is not missed.
    s->cv.wait(lk, [&] { return s->done; });
    return s->result;
}

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT lo, UINT hi)
{
    if (!msg) {
        setError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    auto q = myQueue();
    // The order sets the priority: sent messages, then keys and posted messages, then painting,
    // then timers. Painting is done here without returning, and the loop starts over because a
    // procedure may have queued something.
    for (;;) {
        handleSent(*q);
        pollKeys();
        if (takePosted(*q, msg, hwnd, lo, hi, true)) {
            takeKeyState(*msg);
            return msg->message == WM_QUIT ? FALSE : TRUE;
        }
        if (HWND p = invalidWindow(q->tid)) {
            paintWindow(p);
            continue;
        }
        if (takeTimer(*q, msg, hwnd, lo, hi))
            return TRUE;
        screenPainted();
        // Keys are read between waits: wait at most about 20 ms of the host.
        DWORD ms = std::min<DWORD>(nextTimer(*q), DWORD(std::max(1.0, 20.0 * clockRate())));
        // The flag covers just the wait, so threadIdle does not take a thread busy with a message
        // for an idle one. The timeout above is in platform time: at a clock rate of 2 it is at
        // most 40 ms, at 0.01 it is 1 ms, and a nearer timer shortens it.
        setWaiting(*q, true);
        DWORD r = waitObjects(0, nullptr, false, ms, queueHasMessage);
        setWaiting(*q, false);
        if (r == WAIT_FAILED)
            return -1;
    }
}

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT lo, UINT hi, UINT remove)
{
    if (!msg) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto q = myQueue();
    handleSent(*q);
    // This request is for sent messages alone, which handleSent has just served.
    if ((remove & 0xFFFF0000U) == PM_QS_SENDMESSAGE)
        return FALSE;
    pollKeys();
    if (takePosted(*q, msg, hwnd, lo, hi, (remove & PM_REMOVE) != 0)) {
        // A message that is just looked at stays queued, so the thread's key state does not change
        // yet.
        if (remove & PM_REMOVE)
            takeKeyState(*msg);
        return TRUE;
    }
    if (HWND p = invalidWindow(q->tid)) {
        // Paints one window per call, then checks whether its procedure posted anything.
        paintWindow(p);
        return takePosted(*q, msg, hwnd, lo, hi, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
    }
    // takeTimer moves the due time on, so without PM_REMOVE a mere look would use up the tick.
    if ((remove & PM_REMOVE) && takeTimer(*q, msg, hwnd, lo, hi))
        return TRUE;
    screenPainted();
    return FALSE;
}

BOOL TranslateMessage(const MSG *) { return FALSE; }

LRESULT DispatchMessageW(const MSG *msg)
{
    if (!msg || !msg->hwnd)
        return 0;
    return callProc(*msg);
}

void PostQuitMessage(int code)
{
    auto q = myQueue();
    {
        std::lock_guard<std::mutex> l(q->m);
        // A repeated call replaces the code and still yields a single WM_QUIT.
        q->quit = true;
        q->quitCode = code;
    }
    wakeWaiters();
}

UINT SetTimer(HWND hwnd, UINT id, UINT ms, TIMERPROC)
{
    auto w = findWindowData(hwnd);
    if (!w) {
        setError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::lock_guard<std::mutex> l(w->queue->m);
    auto &ts = w->queue->timers;
    // Setting a timer that exists replaces it and starts its period afresh.
    ts.erase(std::remove_if(ts.begin(), ts.end(), [&](const Timer &t) { return t.hwnd == hwnd && t.id == id; }),
             ts.end());
    // A period of 0 becomes 1 ms.
    ts.push_back({hwnd, id, DWORD(std::max(ms, 1U)), tickCount() + std::max(ms, 1U)});
    return id ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT id)
{
    auto w = findWindowData(hwnd);
    if (!w)
        return FALSE;
    std::lock_guard<std::mutex> l(w->queue->m);
    auto &ts = w->queue->timers;
    size_t n = ts.size();
    ts.erase(std::remove_if(ts.begin(), ts.end(), [&](const Timer &t) { return t.hwnd == hwnd && t.id == id; }),
             ts.end());
    return ts.size() != n ? TRUE : FALSE;
}

HWND SetFocus(HWND hwnd)
{
    auto q = myQueue();
    std::lock_guard<std::mutex> l(q->m);
    HWND old = q->focus;
    // Stored without a check; keyTarget tests whether the window still exists before it uses it.
    q->focus = hwnd;
    return old;
}

HWND GetFocus(void)
{
    auto q = myQueue();
    std::lock_guard<std::mutex> l(q->m);
    return q->focus;
}

short GetKeyState(int vk)
{
    if (vk < 0 || vk > 255)
        return 0;
    // Once the thread has taken a key message, the answer is the state as of that message, not
    // keys read since. Before that, the process-wide state is used.
    if (t_keyState)
        return t_held[vk] ? short(0x8000) : 0;
    std::lock_guard<std::mutex> l(g_keyLock);
    return g_held[vk] ? short(0x8000) : 0;
}

HWND FindWindowW(LPCWSTR cls, LPCWSTR title)
{
    ensureStarted();
    {
        std::lock_guard<std::mutex> l(g_lock);
        // This process's windows come first, from the top down and including hidden ones. Class
        // names ignore case, titles must match exactly.
        for (HWND h : g_zorder) {
            auto w = findLocked(h);
            if (w && (!cls || compareFold(w->cls, cls) == 0) && (!title || w->text == title))
                return h;
        }
    }
    // The entry files hold just the class name, so a search with a title cannot be answered from
    // them.
    if (cls && !title) {
        // Windows of the other processes of the run folder.
        std::string folder = stateFolder() + "/windows";
        if (DIR *d = opendir(folder.c_str())) {
            HWND found = nullptr;
            while (dirent *e = readdir(d)) {
                int pid = 0;
                unsigned long hv = 0;
                // Names such as "412.sock" yield one number instead of two and are skipped, as are
                // entries left behind by processes that have ended.
                if (sscanf(e->d_name, "%d.%lx", &pid, &hv) != 2 || pid == getpid() || !pidAlive(pid))
                    continue;
                std::ifstream in(folder + "/" + e->d_name, std::ios::binary);
                std::string name((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                std::u16string wname = utf16(name.data(), name.size());
                if (compareFold(wname, cls) == 0) {
                    found = noteForeignWindow(pid, hv);
                    // Leaves the loop instead of returning, so that closedir still runs.
                    break;
                }
            }
            closedir(d);
            if (found)
                return found;
        }
    }
    setError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

} // extern "C"
