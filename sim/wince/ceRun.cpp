// The run folder of the layer and the per-thread last error.
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <mutex>
#include <string>

#include "ceInternal.h"

namespace cesim {
namespace {

// Sets up the run folder once per process, on first use, and keeps a last error code per thread.
// The folder comes from CeSimSetRunFolder, else from WINCE_RUN_DIR, else a default. Once g_started
// is set the paths stay fixed, which is why references to them can be handed out without the lock.
std::mutex g_lock;
bool g_started;
std::string g_dir, g_root, g_state;
thread_local DWORD t_lastError;

bool makeFolders(const std::string &path)
{
    std::string p;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        p = path.substr(0, j);
        // Creates each prefix in turn: /a/b gives /a, then /a/b. An existing folder is no failure.
        if (!p.empty() && mkdir(p.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        i = j + 1;
    }
    return true;
}

// Needs g_lock held; it is not recursive, so this must not call ensureStarted().
void startLocked()
{
    if (g_started)
        return;
    if (g_dir.empty()) {
        const char *d = getenv("WINCE_RUN_DIR");
        g_dir = d && *d ? d : "./run-state";
    }
    while (g_dir.size() > 1 && g_dir.back() == '/')
        g_dir.pop_back();
    g_root = g_dir + "/ce";
    g_state = g_dir + "/wince";
    makeFolders(g_root);
    makeFolders(g_state + "/registry");
    g_started = true;
}

} // namespace

void ensureStarted()
{
    std::lock_guard<std::mutex> l(g_lock);
    startLocked();
}

const std::string &rootFolder()
{
    ensureStarted();
    return g_root;
}

const std::string &stateFolder()
{
    ensureStarted();
    return g_state;
}

std::string statePath(const char *name) { return stateFolder() + "/" + name; }

void setError(DWORD e) { t_lastError = e; }

} // namespace cesim

using namespace cesim;

extern "C" DWORD GetLastError(void) { return t_lastError; }
extern "C" void SetLastError(DWORD e) { t_lastError = e; }

int CeSimSetRunFolder(const std::string &dir)
{
    std::lock_guard<std::mutex> l(g_lock);
    if (g_started)
        return dir == g_dir ? 0 : -1;
    g_dir = dir;
    // Child processes inherit the variable and so use the same folder.
    setenv("WINCE_RUN_DIR", dir.c_str(), 1);
    return 0;
}

const std::string &CeSimRunFolder()
{
    ensureStarted();
    return g_dir;
}

std::string CeSimRootFolder() { return rootFolder(); }
std::string CeSimStateFolder() { return stateFolder(); }

bool CeSimAppendState(const std::string &name, const std::string &text) { return appendState(name.c_str(), text); }
std::string CeSimJsonString(const std::string &s) { return jsonString(s); }
