// The executor's state, shared by the executor and the platform web server start.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "ShellProcess.h"
#include "windows.h"

namespace QV {
namespace PlatformWebServer {
class Server;
class ModuleLoader;
} // namespace PlatformWebServer
} // namespace QV

struct ExecutorState {
    // The tables are changed by the thread that reads the lists and searched by the window's
    // thread while the boot runs: one lock for both.
    std::mutex tables;
    ProcessList preboot{u"PreBoot"};
    ProcessList boot{u"Boot"};
    HWND window = nullptr;
    DWORD threadId = 0;
    HANDLE thread = nullptr;
    HANDLE wait = INVALID_HANDLE_VALUE;
    HANDLE crashEvent = nullptr;
    QV::PlatformWebServer::Server *server = nullptr;
    QV::PlatformWebServer::ModuleLoader *loader = nullptr;
    // StartServices: its event, its start-up threads (StopServices waits for them) and the
    // Winsock starts they made.
    HANDLE startEvent = nullptr;
    std::vector<HANDLE> startupThreads;
    std::atomic<int> winsockStarts{0};
};
