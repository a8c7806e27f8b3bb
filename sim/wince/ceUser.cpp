// Window text, place, style and visibility; the desktop, the work area and the start-up sequence.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "ceInternal.h"
#include "winsock2.h"

#define LOBYTE_OF(w) ((BYTE)((w)&0xFF))
#define HIBYTE_OF(w) ((BYTE)(((w) >> 8) & 0xFF))

namespace cesim {
namespace {

std::mutex g_foreignLock;
struct Foreign {
    int pid;
    unsigned long value; // the window's handle in its process
};
std::map<uintptr_t, Foreign> g_foreign;
uintptr_t g_nextForeign = 0x40000000;
std::atomic<int> g_cursor{0};
RECT g_workArea{0, 0, 0, 0};
bool g_workAreaSet = false;

bool alive(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

template <class F> auto withWindow(HWND h, F f) -> decltype(f(*findWindowData(h)))
{
    auto w = findWindowData(h);
    if (!w) {
        setError(ERROR_INVALID_WINDOW_HANDLE);
        return decltype(f(*w))();
    }
    std::lock_guard<std::mutex> l(windowLock());
    return f(*w);
}

// Text into a buffer of max characters, cut and terminated; the characters stored.
int copyOut(const std::u16string &text, LPWSTR out, int max)
{
    if (!out || max <= 0)
        return 0;
    int n = std::min<int>(int(text.size()), max - 1);
    std::copy(text.begin(), text.begin() + n, out);
    out[n] = 0;
    return n;
}

void afterMove(HWND h, bool topLevel, bool wasVisible)
{
    if (topLevel) {
        layoutChanged();
        if (wasVisible)
            for (auto &kv : visibleStack())
                invalidateWindow(kv.first, true, nullptr);
    }
    invalidateWindow(h, true, nullptr);
    if (auto w = findWindowData(h))
        if (w->parent)
            invalidateWindow(w->parent, true, nullptr);
}

} // namespace

HWND noteForeignWindow(int pid, unsigned long value)
{
    std::lock_guard<std::mutex> l(g_foreignLock);
    for (auto &kv : g_foreign)
        if (kv.second.pid == pid && kv.second.value == value)
            return reinterpret_cast<HWND>(kv.first);
    uintptr_t h = g_nextForeign;
    g_nextForeign += 4;
    g_foreign[h] = Foreign{pid, value};
    return reinterpret_cast<HWND>(h);
}

bool foreignWindowOf(HWND h, int *pid, unsigned long *value)
{
    std::lock_guard<std::mutex> l(g_foreignLock);
    auto it = g_foreign.find(reinterpret_cast<uintptr_t>(h));
    if (it == g_foreign.end() || !alive(it->second.pid))
        return false;
    *pid = it->second.pid;
    *value = it->second.value;
    return true;
}

bool foreignWindowAlive(HWND h)
{
    int pid;
    unsigned long value;
    return foreignWindowOf(h, &pid, &value);
}

} // namespace cesim

using namespace cesim;

int CeSimCursorCount() { return g_cursor.load(); }
size_t CeSimKeysRead() { return keysRead(); }
bool CeSimIdle() { return threadIdle(nullptr); }
bool CeSimWindowIdle(HWND window) { return threadIdle(window); }

namespace {
std::atomic<int> g_winsock{0};
}

int CeSimWinsockStarts() { return g_winsock.load(); }

extern "C" int WSAStartup(WORD version, LPWSADATA data)
{
    if (LOBYTE_OF(version) < 1 || (LOBYTE_OF(version) == 1 && HIBYTE_OF(version) < 1))
        return WSAVERNOTSUPPORTED;
    if (data) {
        *data = WSADATA{};
        data->wVersion = version;
        data->wHighVersion = MAKEWORD(2, 2);
    }
    ++g_winsock;
    signal(SIGPIPE, SIG_IGN); // a send to a peer that has gone fails instead
    return 0;
}

extern "C" int WSACleanup(void)
{
    int n = g_winsock.load();
    while (n > 0 && !g_winsock.compare_exchange_weak(n, n - 1)) {}
    if (n <= 0) {
        setError(WSANOTINITIALISED);
        return -1;
    }
    return 0;
}

extern "C" {

BOOL SetWindowTextW(HWND h, LPCWSTR text)
{
    BOOL ok = withWindow(h, [&](WindowData &w) {
        w.text = text ? std::u16string(text) : std::u16string();
        return TRUE;
    });
    if (ok)
        invalidateWindow(h, true, nullptr);
    return ok;
}

int GetWindowTextW(HWND h, LPWSTR out, int max)
{
    return withWindow(h, [&](WindowData &w) { return copyOut(w.text, out, max); });
}

int GetWindowTextLengthW(HWND h)
{
    return withWindow(h, [&](WindowData &w) { return int(w.text.size()); });
}

int GetClassNameW(HWND h, LPWSTR out, int max)
{
    return withWindow(h, [&](WindowData &w) { return copyOut(w.cls, out, max); });
}

HWND GetDlgItem(HWND dlg, int id)
{
    std::lock_guard<std::mutex> l(windowLock());
    auto w = findWindowLocked(dlg);
    if (!w) {
        setError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    for (HWND c : w->children) {
        auto cw = findWindowLocked(c);
        if (cw && cw->id == id)
            return c;
    }
    setError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

int GetDlgCtrlID(HWND h)
{
    return withWindow(h, [&](WindowData &w) { return w.id; });
}

BOOL SetDlgItemTextW(HWND dlg, int id, LPCWSTR text)
{
    HWND c = GetDlgItem(dlg, id);
    return c ? SetWindowTextW(c, text) : FALSE;
}

HWND GetParent(HWND h)
{
    return withWindow(h, [&](WindowData &w) { return w.parent; });
}

BOOL SetWindowPos(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags)
{
    bool topLevel = false, wasVisible = false, moved = false;
    BOOL ok = withWindow(h, [&](WindowData &w) {
        topLevel = !w.parent;
        wasVisible = w.visible;
        if (!(flags & SWP_NOMOVE)) {
            LONG wd = w.rect.right - w.rect.left, ht = w.rect.bottom - w.rect.top;
            w.rect = RECT{x, y, x + wd, y + ht};
            moved = true;
        }
        if (!(flags & SWP_NOSIZE)) {
            w.rect.right = w.rect.left + std::max(cx, 0);
            w.rect.bottom = w.rect.top + std::max(cy, 0);
            moved = true;
        }
        if (!(flags & SWP_NOZORDER)) {
            if (after == HWND_TOPMOST)
                w.exStyle |= WS_EX_TOPMOST;
            else if (after == HWND_NOTOPMOST)
                w.exStyle &= ~WS_EX_TOPMOST;
        }
        if (flags & SWP_SHOWWINDOW) {
            w.visible = true;
            w.style |= WS_VISIBLE;
        }
        if (flags & SWP_HIDEWINDOW) {
            w.visible = false;
            w.style &= ~WS_VISIBLE;
        }
        return TRUE;
    });
    if (!ok)
        return FALSE;
    if (topLevel && !(flags & SWP_NOZORDER))
        raiseWindow(h, after == HWND_BOTTOM ? HWND_BOTTOM : HWND_TOP);
    if (moved || !(flags & SWP_NOZORDER) || (flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)))
        afterMove(h, topLevel, wasVisible);
    return TRUE;
}

BOOL MoveWindow(HWND h, int x, int y, int cx, int cy, BOOL)
{
    return SetWindowPos(h, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL GetWindowRect(HWND h, LPRECT r)
{
    if (!r || !windowScreenRect(h, r)) {
        setError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL GetClientRect(HWND h, LPRECT r)
{
    return withWindow(h, [&](WindowData &w) {
        if (!r)
            return FALSE;
        *r = RECT{0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top};
        return TRUE;
    });
}

BOOL ShowWindow(HWND h, int cmd)
{
    bool was = false, topLevel = false;
    BOOL ok = withWindow(h, [&](WindowData &w) {
        was = w.visible;
        topLevel = !w.parent;
        w.visible = cmd != SW_HIDE;
        if (w.visible)
            w.style |= WS_VISIBLE;
        else
            w.style &= ~WS_VISIBLE;
        return TRUE;
    });
    if (!ok)
        return FALSE;
    bool now = cmd != SW_HIDE;
    if (now != was) {
        SendMessageW(h, WM_SHOWWINDOW, now ? TRUE : FALSE, 0);
        afterMove(h, topLevel, true);
    }
    return was ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND h)
{
    return withWindow(h, [&](WindowData &w) { return w.visible ? TRUE : FALSE; });
}

LONG GetWindowLongW(HWND h, int index)
{
    return withWindow(h, [&](WindowData &w) -> LONG {
        switch (index) {
        case GWL_STYLE: return LONG(w.style);
        case GWL_EXSTYLE: return LONG(w.exStyle);
        case GWL_USERDATA: return w.userData;
        case GWL_ID: return w.id;
        case DWL_USER: return w.dlgUser;
        case DWL_MSGRESULT: return w.msgResult;
        }
        return 0;
    });
}

LONG SetWindowLongW(HWND h, int index, LONG value)
{
    bool redraw = false;
    LONG old = withWindow(h, [&](WindowData &w) -> LONG {
        LONG prev = 0;
        switch (index) {
        case GWL_STYLE:
            prev = LONG(w.style);
            w.style = DWORD(value);
            w.visible = (w.style & WS_VISIBLE) != 0;
            redraw = true;
            break;
        case GWL_EXSTYLE:
            prev = LONG(w.exStyle);
            w.exStyle = DWORD(value);
            break;
        case GWL_USERDATA:
            prev = w.userData;
            w.userData = value;
            break;
        case GWL_ID:
            prev = w.id;
            w.id = value;
            break;
        case DWL_USER:
            prev = w.dlgUser;
            w.dlgUser = value;
            break;
        case DWL_MSGRESULT:
            prev = w.msgResult;
            w.msgResult = value;
            break;
        }
        return prev;
    });
    if (redraw) {
        layoutChanged();
        invalidateWindow(h, true, nullptr);
    }
    return old;
}

BOOL InvalidateRect(HWND h, LPCRECT r, BOOL erase)
{
    if (!findWindowData(h)) {
        setError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    invalidateWindow(h, erase != FALSE, r);
    return TRUE;
}

BOOL UpdateWindow(HWND h) { return findWindowData(h) ? TRUE : FALSE; }

HWND GetDesktopWindow(void) { return nullptr; }

int ShowCursor(BOOL show) { return show ? ++g_cursor : --g_cursor; }

int GetSystemMetrics(int index)
{
    HDC dc = GetDC(nullptr);
    int v = index == SM_CXSCREEN ? GetDeviceCaps(dc, HORZRES) : index == SM_CYSCREEN ? GetDeviceCaps(dc, VERTRES) : 0;
    ReleaseDC(nullptr, dc);
    return v;
}

BOOL SystemParametersInfoW(UINT action, UINT, PVOID p, UINT)
{
    if (!p) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (action == SPI_SETWORKAREA) {
        g_workArea = *static_cast<RECT *>(p);
        g_workAreaSet = true;
        return TRUE;
    }
    if (action == SPI_GETWORKAREA) {
        if (!g_workAreaSet)
            g_workArea = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        *static_cast<RECT *>(p) = g_workArea;
        return TRUE;
    }
    setError(ERROR_NOT_SUPPORTED);
    return FALSE;
}

HICON LoadIconW(HINSTANCE, LPCWSTR name) { return reinterpret_cast<HICON>(0x1C000000u | (uintptr_t(name) & 0xFFFF)); }
HCURSOR LoadCursorW(HINSTANCE, LPCWSTR) { return reinterpret_cast<HCURSOR>(0x1D000001u); }
HINSTANCE GetModuleHandleW(LPCWSTR) { return reinterpret_cast<HINSTANCE>(0x10000); }

BOOL RegisterDesktop(HWND h)
{
    if (!findWindowData(h)) {
        setError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    std::string path = stateFolder() + "/windows";
    mkdir(path.c_str(), 0755);
    path += "/desktop";
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) {
        if (fd >= 0)
            close(fd);
        setError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    char buf[32] = {0};
    ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
    int holder = n > 0 ? atoi(buf) : 0;
    BOOL ok = TRUE;
    if (holder != 0 && holder != getpid() && alive(holder)) {
        setError(ERROR_ALREADY_EXISTS);
        ok = FALSE;
    } else {
        int len = snprintf(buf, sizeof buf, "%d\n", int(getpid()));
        ok = ftruncate(fd, 0) == 0 && pwrite(fd, buf, size_t(len), 0) == len ? TRUE : FALSE;
        if (!ok)
            setError(ERROR_WRITE_FAULT);
    }
    close(fd);
    return ok;
}

void SignalStarted(DWORD seq)
{
    char line[96];
    snprintf(line, sizeof line, "{\"tick\":%lu,\"pid\":%d,\"seq\":%lu}\n", GetTickCount(), int(getpid()), seq);
    appendState("startup.jsonl", line);
}

int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    long long p = (long long)a * b;
    // Rounded half away from zero.
    long long q = (p >= 0) == (c > 0) ? (llabs(p) + llabs(c) / 2) / llabs(c) : -((llabs(p) + llabs(c) / 2) / llabs(c));
    return int(q);
}

} // extern "C"
