// ToolHelp snapshots: the CE programs of the run folder (DIR/wince/processes/PID, written at a
// program's start) with their threads and modules as /proc shows them.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ceInternal.h"
#include "tlhelp32.h"

namespace cesim {
namespace {

bool g_registered;
const char16_t kKernelImage[] = u"nk.exe";

std::string processFolder() { return statePath("processes"); }

bool readText(const std::string &path, std::string *out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char buf[4096];
    size_t n = fread(buf, 1, sizeof buf, f);
    fclose(f);
    out->assign(buf, n);
    return true;
}

struct Module {
    std::string path;
    uint32_t base = 0, end = 0;
    bool executable = false;
};

// Files mapped executable by a process, the image first, then in address order.
std::vector<Module> modulesOf(DWORD pid)
{
    std::vector<Module> out;
    char exe[4096];
    std::string self = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = readlink(self.c_str(), exe, sizeof exe - 1);
    std::string image = n > 0 ? std::string(exe, size_t(n)) : std::string();
    FILE *f = fopen(("/proc/" + std::to_string(pid) + "/maps").c_str(), "r");
    if (!f)
        return out;
    char line[4352];
    while (fgets(line, sizeof line, f)) {
        unsigned long lo = 0, hi = 0;
        char perms[8] = {0};
        int at = 0;
        if (sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &lo, &hi, perms, &at) < 3 || !at)
            continue;
        std::string path = line + at;
        while (!path.empty() && (path.back() == '\n' || path.back() == ' '))
            path.pop_back();
        if (path.empty() || path[0] != '/')
            continue;
        // A module spans every mapping of its file, from the lowest (its load address) on.
        auto it = std::find_if(out.begin(), out.end(), [&](const Module &m) { return m.path == path; });
        if (it == out.end())
            it = out.insert(out.end(), Module{path, uint32_t(lo), uint32_t(hi)});
        it->base = std::min(it->base, uint32_t(lo));
        it->end = std::max(it->end, uint32_t(hi));
        it->executable = it->executable || strchr(perms, 'x') || path == image;
    }
    fclose(f);
    out.erase(std::remove_if(out.begin(), out.end(), [](const Module &m) { return !m.executable; }), out.end());
    std::sort(out.begin(), out.end(), [](const Module &a, const Module &b) { return a.base < b.base; });
    auto img = std::find_if(out.begin(), out.end(), [&](const Module &m) { return m.path == image; });
    if (img != out.end())
        std::rotate(out.begin(), img, img + 1);
    return out;
}

// The layer library as this process maps it: the kernel's one module.
std::vector<Module> kernelModules()
{
    std::vector<Module> out;
    Dl_info info;
    char real[4096];
    if (!dladdr(reinterpret_cast<void *>(&CreateToolhelp32Snapshot), &info) || !info.dli_fname ||
        !realpath(info.dli_fname, real))
        return out;
    for (const Module &m : modulesOf(DWORD(getpid())))
        if (m.path == real)
            out.push_back(m);
    return out;
}

struct SnapshotObj : Object {
    SnapshotObj() : Object(kSnapshot) {}
    std::vector<PROCESSENTRY32W> processes;
    std::vector<THREADENTRY32> threads;
    std::vector<MODULEENTRY32W> modules;
    size_t nextProcess = 0, nextThread = 0, nextModule = 0;
};

void copyWide(WCHAR *dst, size_t cap, const std::u16string &s)
{
    size_t n = std::min(s.size(), cap - 1);
    memcpy(dst, s.data(), n * sizeof(WCHAR));
    dst[n] = 0;
}

std::shared_ptr<SnapshotObj> snapshot(HANDLE h)
{
    auto s = findHandleOf<SnapshotObj>(h, kSnapshot);
    if (!s)
        setError(ERROR_INVALID_HANDLE);
    return s;
}

template <class T>
BOOL walk(HANDLE h, T *entry, bool first, std::vector<T> SnapshotObj::*list, size_t SnapshotObj::*next)
{
    auto s = snapshot(h);
    if (!s)
        return FALSE;
    if (!entry || entry->dwSize != sizeof(T)) {
        setError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (first)
        (*s).*next = 0;
    if ((*s).*next >= ((*s).*list).size()) {
        setError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *entry = ((*s).*list)[((*s).*next)++];
    return TRUE;
}

} // namespace

void registerProcess(const std::u16string &image)
{
    ensureStarted();
    std::string folder = processFolder();
    mkdir(folder.c_str(), 0755);
    size_t sep = image.find_last_of(u"\\/");
    std::u16string exe = sep == std::u16string::npos ? image : image.substr(sep + 1);
    std::string text = std::to_string(processStartTime(getpid())) + " " + std::to_string(getppid()) + "\n" +
                       utf8(exe.data(), exe.size()) + "\n";
    std::string path = folder + "/" + std::to_string(getpid());
    std::string tmp = path + ".new";
    FILE *f = fopen(tmp.c_str(), "wb");
    if (!f)
        return;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = fclose(f) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0)
        unlink(tmp.c_str());
    else
        g_registered = true;
}

void unregisterProcess()
{
    if (g_registered)
        unlink((processFolder() + "/" + std::to_string(getpid())).c_str());
}

std::vector<ProcessRecord> liveProcesses()
{
    std::vector<ProcessRecord> out;
    std::string folder = processFolder();
    DIR *d = opendir(folder.c_str());
    if (!d)
        return out;
    std::vector<DWORD> pids;
    while (struct dirent *e = readdir(d)) {
        char *end = nullptr;
        unsigned long pid = strtoul(e->d_name, &end, 10);
        if (e->d_name[0] >= '0' && e->d_name[0] <= '9' && end && !*end && pid)
            pids.push_back(DWORD(pid));
    }
    closedir(d);
    std::sort(pids.begin(), pids.end());
    for (DWORD pid : pids) {
        std::string path = folder + "/" + std::to_string(pid), text;
        if (!readText(path, &text))
            continue;
        unsigned long long start = 0;
        unsigned long parent = 0;
        size_t nl = text.find('\n');
        if (nl == std::string::npos || sscanf(text.c_str(), "%llu %lu", &start, &parent) != 2)
            continue;
        if (processStartTime(int(pid)) != start) {
            unlink(path.c_str()); // ended; its id may already be another process's
            continue;
        }
        std::string exe = text.substr(nl + 1);
        if (!exe.empty() && exe.back() == '\n')
            exe.pop_back();
        ProcessRecord r;
        r.pid = pid;
        r.parent = DWORD(parent);
        r.exe = utf16(exe.data(), exe.size());
        out.push_back(r);
    }
    return out;
}

std::vector<DWORD> threadsOf(DWORD pid)
{
    std::vector<DWORD> out;
    DIR *d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!d)
        return out;
    while (struct dirent *e = readdir(d)) {
        unsigned long tid = strtoul(e->d_name, nullptr, 10);
        if (tid)
            out.push_back(DWORD(tid));
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace cesim

using namespace cesim;

extern "C" {

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD pid)
{
    const DWORD known = TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD | TH32CS_SNAPMODULE | TH32CS_SNAPNOHEAPS;
    if ((flags & ~known) || !(flags & (TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD | TH32CS_SNAPMODULE))) {
        setError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto s = std::make_shared<SnapshotObj>();
    std::vector<ProcessRecord> procs = liveProcesses();
    for (const ProcessRecord &p : procs) {
        std::vector<DWORD> tids = threadsOf(p.pid);
        if (flags & TH32CS_SNAPPROCESS) {
            PROCESSENTRY32W e;
            memset(&e, 0, sizeof e);
            e.dwSize = sizeof e;
            e.cntUsage = 1;
            e.th32ProcessID = p.pid;
            e.cntThreads = DWORD(tids.size());
            e.th32ParentProcessID = p.parent;
            e.pcPriClassBase = THREAD_PRIORITY_NORMAL;
            copyWide(e.szExeFile, MAX_PATH, p.exe);
            s->processes.push_back(e);
        }
        if (flags & TH32CS_SNAPTHREAD)
            for (DWORD tid : tids) {
                THREADENTRY32 t;
                memset(&t, 0, sizeof t);
                t.dwSize = sizeof t;
                t.cntUsage = 1;
                t.th32ThreadID = tid;
                t.th32OwnerProcessID = p.pid;
                t.tpBasePri = THREAD_PRIORITY_NORMAL;
                t.th32CurrentProcessID = p.pid;
                s->threads.push_back(t);
            }
    }
    if (flags & TH32CS_SNAPPROCESS) {
        PROCESSENTRY32W e;
        memset(&e, 0, sizeof e);
        e.dwSize = sizeof e;
        e.cntUsage = 1;
        e.th32ProcessID = CE_KERNEL_PROCESS_ID;
        e.pcPriClassBase = THREAD_PRIORITY_NORMAL;
        copyWide(e.szExeFile, MAX_PATH, kKernelImage);
        s->processes.push_back(e);
    }
    if (flags & TH32CS_SNAPMODULE) {
        DWORD target = pid ? pid : DWORD(getpid());
        auto p = std::find_if(procs.begin(), procs.end(), [&](const ProcessRecord &r) { return r.pid == target; });
        if (target == CE_KERNEL_PROCESS_ID)
            p = procs.insert(procs.end(), ProcessRecord{CE_KERNEL_PROCESS_ID, 0, kKernelImage});
        if (p == procs.end()) {
            setError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        std::vector<Module> mods = target == CE_KERNEL_PROCESS_ID ? kernelModules() : modulesOf(target);
        for (size_t i = 0; i < mods.size(); ++i) {
            MODULEENTRY32W m;
            memset(&m, 0, sizeof m);
            m.dwSize = sizeof m;
            m.th32ModuleID = DWORD(i + 1);
            m.th32ProcessID = target;
            m.GlblcntUsage = m.ProccntUsage = 1;
            m.modBaseAddr = reinterpret_cast<BYTE *>(uintptr_t(mods[i].base));
            m.modBaseSize = mods[i].end - mods[i].base;
            m.hModule = reinterpret_cast<HMODULE>(uintptr_t(mods[i].base));
            const std::string &path = mods[i].path;
            std::string base = path.substr(path.rfind('/') + 1);
            std::u16string name = i == 0 ? p->exe : utf16(base.data(), base.size());
            copyWide(m.szModule, MAX_MODULE_NAME32 + 1, name);
            copyWide(m.szExePath, MAX_PATH, utf16(path.data(), path.size()));
            s->modules.push_back(m);
        }
    }
    HANDLE h = addHandle(s);
    if (!h)
        return INVALID_HANDLE_VALUE;
    setError(ERROR_SUCCESS);
    return h;
}

BOOL CloseToolhelp32Snapshot(HANDLE h)
{
    if (!snapshot(h))
        return FALSE;
    return CloseHandle(h);
}

BOOL Process32FirstW(HANDLE h, LPPROCESSENTRY32W e)
{
    return walk(h, e, true, &SnapshotObj::processes, &SnapshotObj::nextProcess);
}
BOOL Process32NextW(HANDLE h, LPPROCESSENTRY32W e)
{
    return walk(h, e, false, &SnapshotObj::processes, &SnapshotObj::nextProcess);
}
BOOL Thread32First(HANDLE h, LPTHREADENTRY32 e)
{
    return walk(h, e, true, &SnapshotObj::threads, &SnapshotObj::nextThread);
}
BOOL Thread32Next(HANDLE h, LPTHREADENTRY32 e)
{
    return walk(h, e, false, &SnapshotObj::threads, &SnapshotObj::nextThread);
}
BOOL Module32FirstW(HANDLE h, LPMODULEENTRY32W e)
{
    return walk(h, e, true, &SnapshotObj::modules, &SnapshotObj::nextModule);
}
BOOL Module32NextW(HANDLE h, LPMODULEENTRY32W e)
{
    return walk(h, e, false, &SnapshotObj::modules, &SnapshotObj::nextModule);
}

} // extern "C"
