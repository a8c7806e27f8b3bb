// The platform web server's start and stop.
#include <exception>
#include <new>

#include "ExecutorState.h"
#include "QvPlatformOS.h"
#include "QvPlatformWebServer.h"
#include "ShellExecutive.h"
#include "winsock2.h"

namespace {

using QV::PlatformWebServer::ModuleLoader;
using QV::PlatformWebServer::Server;

void dropObjects(ExecutorState *s)
{
    delete s->loader;
    s->loader = nullptr;
    delete s->server;
    s->server = nullptr;
}

bool startServer(ExecutorState *s, const WCHAR *path)
{
    DWORD attributes = path ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
    if (!path || s->server || s->loader || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetEvent(s->startEvent);
        return false;
    }
    try {
        s->server = new Server;
        s->loader = new ModuleLoader(path, *s->server);
        SetEvent(s->startEvent);
        s->loader->attach();
        s->server->start();
        return true;
    } catch (const std::exception &) {
        dropObjects(s);
        return false;
    }
}

DWORD startupThread(LPVOID param)
{
    auto *s = static_cast<ExecutorState *>(param);
    WSADATA data;
    if (WSAStartup(0x0202, &data) == 0)
        ++s->winsockStarts;
    WCHAR base[MAX_PATH];
    if (GetLibraryBasePath(base, MAX_PATH) < 1)
        return 0;
    std::u16string path = ShellExecutive::ConfigPath(base);
    if (!startServer(s, path.c_str()))
        NKDbgPrintfW(u"QvShell: failed to start platform web server\r\n");
    return 0;
}

} // namespace

std::u16string ShellExecutive::ConfigPath(const WCHAR *basePath)
{
    std::u16string p(basePath, wcsnlen(basePath, MAX_PATH - 1));
    if (p.empty() || p.back() != u'\\')
        p += u'\\';
    p += u"QV.Platform.WebServer.config";
    if (p.size() > MAX_PATH - 1)
        p.resize(MAX_PATH - 1);
    return p;
}

void ShellExecutive::StartServices()
{
    if (!m_state)
        return;
    if (m_state->startEvent)
        CloseHandle(m_state->startEvent);
    m_state->startEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE t = CreateThread(nullptr, 0, startupThread, m_state, 0, nullptr);
    if (!t)
        return;
    if (WaitForSingleObject(m_state->startEvent, 10000) != WAIT_OBJECT_0)
        NKDbgPrintfW(u"WARNING: Shell failed to wait for the boot web startup thread to signal startup!\n");
    // The thread may still run: StopServices waits for it.
    m_state->startupThreads.push_back(t);
}

void ShellExecutive::StopServices()
{
    if (!m_state)
        return;
    for (HANDLE t : m_state->startupThreads) {
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
    }
    m_state->startupThreads.clear();
    dropObjects(m_state);
    for (int n = m_state->winsockStarts.exchange(0); n > 0; --n)
        WSACleanup();
    if (m_state->startEvent) {
        CloseHandle(m_state->startEvent);
        m_state->startEvent = nullptr;
    }
}

QV::PlatformWebServer::Server *ShellExecutive::WebServer() const { return m_state ? m_state->server : nullptr; }
