// Windows of the layer: window classes, message-only windows and the threads' message queues.
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ceInternal.h"

namespace cesim {
namespace {

struct Sent {
    MSG msg{};
    bool done = false;
    LRESULT result = 0;
    std::mutex m;
    std::condition_variable cv;
};

struct Queue {
    std::mutex m;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<Sent>> sent;
    DWORD tid = 0;
    bool quit = false;
    int quitCode = 0;
};

struct Window {
    WNDPROC proc = nullptr;
    std::shared_ptr<Queue> queue;
};

struct Class {
    std::u16string name;
    WNDPROC proc = nullptr;
    ATOM atom = 0;
};

std::mutex g_lock;
std::map<uintptr_t, Window> g_windows;
std::vector<Class> g_classes;
uintptr_t g_nextWindow = 0x20000;
ATOM g_nextAtom = 0xC000;
thread_local std::shared_ptr<Queue> t_queue;

std::shared_ptr<Queue> myQueue()
{
    if (!t_queue) {
        t_queue = std::make_shared<Queue>();
        t_queue->tid = GetCurrentThreadId();
    }
    return t_queue;
}

bool findWindow(HWND h, Window *w)
{
    std::lock_guard<std::mutex> l(g_lock);
    auto it = g_windows.find(reinterpret_cast<uintptr_t>(h));
    if (it == g_windows.end())
        return false;
    *w = it->second;
    return true;
}

bool matches(const MSG &m, HWND h, UINT lo, UINT hi)
{
    if (h && m.hwnd != h)
        return false;
    if (lo == 0 && hi == 0)
        return true;
    return m.message >= lo && m.message <= hi;
}

LRESULT callProc(const MSG &m)
{
    Window w;
    if (!findWindow(m.hwnd, &w) || !w.proc)
        return 0;
    return w.proc(m.hwnd, m.message, m.wParam, m.lParam);
}

// Handles the messages other threads sent to this thread's windows.
void handleSent(Queue &q)
{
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

// Takes a posted message; WM_QUIT once nothing else is queued.
bool takePosted(Queue &q, MSG *out, HWND h, UINT lo, UINT hi, bool remove)
{
    std::lock_guard<std::mutex> l(q.m);
    for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (matches(*it, h, lo, hi)) {
            *out = *it;
            if (remove)
                q.posted.erase(it);
            return true;
        }
    }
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

} // namespace

bool queueHasMessage()
{
    if (!t_queue)
        return false;
    std::lock_guard<std::mutex> l(t_queue->m);
    return !t_queue->posted.empty() || !t_queue->sent.empty() || t_queue->quit;
}

} // namespace cesim

using namespace cesim;

extern "C" {

ATOM RegisterClassW(const WNDCLASSW *wc)
{
    ensureStarted();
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
    g_classes.push_back({name, wc->lpfnWndProc, g_nextAtom++});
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
        if (compareFold(it->name, name) == 0) {
            g_classes.erase(it);
            return TRUE;
        }
    setError(ERROR_CANNOT_FIND_WND_CLASS);
    return FALSE;
}

HWND CreateWindowExW(DWORD ex, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int w, int h, HWND parent,
                     HMENU menu, HINSTANCE inst, LPVOID param)
{
    ensureStarted();
    if (!className) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    WNDPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> l(g_lock);
        uintptr_t v = reinterpret_cast<uintptr_t>(className);
        for (auto &c : g_classes)
            if (v < 0x10000 ? c.atom == v : compareFold(c.name, className) == 0)
                proc = c.proc;
    }
    if (!proc) {
        setError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    HWND hwnd;
    {
        std::lock_guard<std::mutex> l(g_lock);
        hwnd = reinterpret_cast<HWND>(g_nextWindow);
        g_nextWindow += 4;
        g_windows[reinterpret_cast<uintptr_t>(hwnd)] = Window{proc, myQueue()};
    }
    CREATESTRUCTW cs{param, inst, menu, parent, h, w, y, x, LONG(style), title, className, ex};
    if (proc(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        std::lock_guard<std::mutex> l(g_lock);
        g_windows.erase(reinterpret_cast<uintptr_t>(hwnd));
        setError(ERROR_GEN_FAILURE);
        return nullptr;
    }
    return hwnd;
}

BOOL DestroyWindow(HWND hwnd)
{
    Window w;
    if (!findWindow(hwnd, &w)) {
        setError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    w.proc(hwnd, WM_DESTROY, 0, 0);
    std::vector<std::shared_ptr<Sent>> orphans;
    {
        std::lock_guard<std::mutex> l(g_lock);
        g_windows.erase(reinterpret_cast<uintptr_t>(hwnd));
    }
    {
        std::lock_guard<std::mutex> l(w.queue->m);
        for (auto it = w.queue->sent.begin(); it != w.queue->sent.end();) {
            if ((*it)->msg.hwnd == hwnd) {
                orphans.push_back(*it);
                it = w.queue->sent.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &s : orphans) {
        std::lock_guard<std::mutex> l(s->m);
        s->done = true;
        s->cv.notify_all();
    }
    return TRUE;
}

BOOL IsWindow(HWND hwnd)
{
    Window w;
    return findWindow(hwnd, &w) ? TRUE : FALSE;
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM, LPARAM)
{
    if (msg == WM_CLOSE)
        DestroyWindow(hwnd);
    return 0;
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM w, LPARAM l)
{
    ensureStarted();
    std::shared_ptr<Queue> q;
    if (!hwnd) {
        q = myQueue();
    } else {
        Window win;
        if (!findWindow(hwnd, &win)) {
            setError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        q = win.queue;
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
    Window win;
    if (!findWindow(hwnd, &win)) {
        setError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (win.queue->tid == GetCurrentThreadId())
        return win.proc(hwnd, msg, w, l);
    auto s = std::make_shared<Sent>();
    s->msg.hwnd = hwnd;
    s->msg.message = msg;
    s->msg.wParam = w;
    s->msg.lParam = l;
    {
        std::lock_guard<std::mutex> lk(win.queue->m);
        win.queue->sent.push_back(s);
    }
    wakeWaiters();
    std::unique_lock<std::mutex> lk(s->m);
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
    for (;;) {
        handleSent(*q);
        if (takePosted(*q, msg, hwnd, lo, hi, true))
            return msg->message == WM_QUIT ? FALSE : TRUE;
        if (waitObjects(0, nullptr, false, INFINITE, queueHasMessage) == WAIT_FAILED)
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
    return takePosted(*q, msg, hwnd, lo, hi, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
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
        q->quit = true;
        q->quitCode = code;
    }
    wakeWaiters();
}

} // extern "C"
