// ToolHelp snapshots of CE programs, and the file calls the dump tool relies on: searches,
// folder removal, copies and sharing.
#include <dlfcn.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ceTestKit.h"
#include "cedebug.h"
#include "tlhelp32.h"
#include "windows.h"

namespace {

using cetest::w;

std::vector<PROCESSENTRY32W> processes()
{
    std::vector<PROCESSENTRY32W> out;
    HANDLE s = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS | TH32CS_SNAPNOHEAPS, 0);
    EXPECT_NE(s, INVALID_HANDLE_VALUE);
    PROCESSENTRY32W e;
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(s, &e); ok; ok = Process32NextW(s, &e))
        out.push_back(e);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
    CloseToolhelp32Snapshot(s);
    return out;
}

const PROCESSENTRY32W *find(const std::vector<PROCESSENTRY32W> &ps, DWORD pid)
{
    for (const auto &p : ps)
        if (p.th32ProcessID == pid)
            return &p;
    return nullptr;
}

using CeToolhelp = cetest::Fixture;

TEST_F(CeToolhelp, ProgramsThreadsAndModules)
{
    cetest::placeProgram("\\Windows\\Holder.exe", CE_CHILD);
    std::u16string cmd = u"hold ToolhelpHeld 600000";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(
        CreateProcessW(u"\\Windows\\Holder.exe", &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    ASSERT_TRUE(cetest::eventually([&] { return find(processes(), pi.dwProcessId) != nullptr; }, 20000));
    std::vector<PROCESSENTRY32W> ps = processes();
    const PROCESSENTRY32W *child = find(ps, pi.dwProcessId);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(CeSimUtf8(child->szExeFile), "Holder.exe") << "the image's file name";
    EXPECT_EQ(child->th32ParentProcessID, GetCurrentProcessId());
    EXPECT_NE(find(ps, GetCurrentProcessId()), nullptr) << "the test program started through the entry too";
    EXPECT_TRUE(std::is_sorted(ps.begin(), ps.end(), [](const PROCESSENTRY32W &a, const PROCESSENTRY32W &b) {
        return a.th32ProcessID < b.th32ProcessID;
    }));

    // Threads: a new thread of this process is among them.
    HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD tid = 0;
    HANDLE t = CreateThread(
        nullptr, 0, [](LPVOID e) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(e), INFINITE); }, stop, 0,
        &tid);
    HANDLE s = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 te;
    te.dwSize = sizeof te;
    std::vector<DWORD> mine;
    for (BOOL ok = Thread32First(s, &te); ok; ok = Thread32Next(s, &te))
        if (te.th32OwnerProcessID == GetCurrentProcessId())
            mine.push_back(te.th32ThreadID);
    CloseHandle(s);
    EXPECT_NE(std::find(mine.begin(), mine.end(), tid), mine.end());
    EXPECT_NE(std::find(mine.begin(), mine.end(), GetCurrentThreadId()), mine.end());
    SetEvent(stop);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    CloseHandle(stop);

    // Modules of the child: its image first, then the layer.
    s = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pi.dwProcessId);
    ASSERT_NE(s, INVALID_HANDLE_VALUE);
    MODULEENTRY32W me;
    me.dwSize = sizeof me;
    std::vector<std::string> mods;
    for (BOOL ok = Module32FirstW(s, &me); ok; ok = Module32NextW(s, &me))
        mods.push_back(CeSimUtf8(me.szModule));
    CloseHandle(s);
    ASSERT_FALSE(mods.empty());
    EXPECT_EQ(mods[0], "Holder.exe");
    EXPECT_NE(std::find(mods.begin(), mods.end(), "libwince.so"), mods.end());

    // A killed program is no longer listed.
    kill(pid_t(pi.dwProcessId), SIGKILL);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(find(processes(), pi.dwProcessId), nullptr);
    EXPECT_EQ(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pi.dwProcessId), INVALID_HANDLE_VALUE);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);

    // A program that ends removes its record.
    cmd = u"exit 0";
    ASSERT_TRUE(
        CreateProcessW(u"\\Windows\\Holder.exe", &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    EXPECT_EQ(cetest::readFile(cetest::statePath("processes/" + std::to_string(pi.dwProcessId))), "");
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);

    // The kernel "nk.exe": listed last, without threads; its one module is the layer library
    // where this process maps it, from its lowest mapping.
    ps = processes();
    ASSERT_FALSE(ps.empty());
    EXPECT_EQ(ps.back().th32ProcessID, DWORD(CE_KERNEL_PROCESS_ID));
    EXPECT_EQ(CeSimUtf8(ps.back().szExeFile), "nk.exe");
    EXPECT_EQ(ps.back().cntThreads, 0u);
    s = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, CE_KERNEL_PROCESS_ID);
    ASSERT_NE(s, INVALID_HANDLE_VALUE);
    std::vector<MODULEENTRY32W> kernel;
    for (BOOL ok = Module32FirstW(s, &me); ok; ok = Module32NextW(s, &me))
        kernel.push_back(me);
    CloseHandle(s);
    Dl_info layer;
    ASSERT_TRUE(dladdr(reinterpret_cast<void *>(&CreateToolhelp32Snapshot), &layer));
    ASSERT_EQ(kernel.size(), 1u);
    EXPECT_EQ(CeSimUtf8(kernel[0].szModule), "nk.exe");
    EXPECT_EQ(uintptr_t(kernel[0].modBaseAddr), uintptr_t(layer.dli_fbase));
    EXPECT_GT(kernel[0].modBaseSize, 0u);
    EXPECT_EQ(OpenProcess(PROCESS_VM_READ, FALSE, CE_KERNEL_PROCESS_ID), nullptr);

    // Bad flags and record sizes.
    EXPECT_EQ(CreateToolhelp32Snapshot(TH32CS_SNAPHEAPLIST | TH32CS_SNAPPROCESS, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(CreateToolhelp32Snapshot(TH32CS_SNAPNOHEAPS, 0), INVALID_HANDLE_VALUE);
    s = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W pe;
    pe.dwSize = 12;
    EXPECT_FALSE(Process32FirstW(s, &pe));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(CloseToolhelp32Snapshot(s));
}

class CeFiles : public cetest::Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        cetest::shell("rm -rf '" + CeSimRootFolder() + "/Files' && mkdir -p '" + CeSimRootFolder() +
                      "/Files/Sub/Deeper'");
        for (const char *f : {"Files/a.kdmp", "Files/B.KDMP", "Files/c.txt", "Files/Sub/d.kdmp"})
            cetest::writeFile(CeSimRootFolder() + "/" + f, f);
    }
    static std::vector<std::string> search(const std::u16string &pattern)
    {
        std::vector<std::string> out;
        WIN32_FIND_DATAW d;
        HANDLE h = FindFirstFileW(pattern.c_str(), &d);
        if (h == INVALID_HANDLE_VALUE)
            return {"error " + std::to_string(GetLastError())};
        do
            out.push_back(CeSimUtf8(d.cFileName) + (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? "/" : "") +
                          (d.nFileSizeLow ? " " + std::to_string(d.nFileSizeLow) : ""));
        while (FindNextFileW(h, &d));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
        EXPECT_TRUE(FindClose(h));
        return out;
    }
};

TEST_F(CeFiles, Searches)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(search(u"\\files\\*.*"), (V{"B.KDMP 12", "Sub/", "a.kdmp 12", "c.txt 11"}));
    EXPECT_EQ(search(u"\\FILES\\*.kdmp"), (V{"B.KDMP 12", "a.kdmp 12"}));
    EXPECT_EQ(search(u"\\Files\\?.TXT"), (V{"c.txt 11"}));
    EXPECT_EQ(search(u"\\Files\\Sub\\*"), (V{"Deeper/", "d.kdmp 16"}));
    EXPECT_EQ(search(u"\\Files\\*.none"), (V{"error 2"}));
    EXPECT_EQ(search(u"\\Files\\Missing\\*.*"), (V{"error 3"}));
}

TEST_F(CeFiles, RemoveAndCopy)
{
    EXPECT_FALSE(RemoveDirectoryW(u"\\Files\\Sub"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DIR_NOT_EMPTY));
    EXPECT_TRUE(RemoveDirectoryW(u"\\Files\\Sub\\Deeper"));
    EXPECT_TRUE(CopyFileW(u"\\Files\\a.kdmp", u"\\Files\\copy.kdmp", TRUE));
    EXPECT_EQ(cetest::readFile(CeSimRootFolder() + "/Files/copy.kdmp"), "Files/a.kdmp");
    EXPECT_FALSE(CopyFileW(u"\\Files\\c.txt", u"\\Files\\copy.kdmp", TRUE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
    EXPECT_TRUE(CopyFileW(u"\\Files\\c.txt", u"\\Files\\copy.kdmp", FALSE));
    EXPECT_EQ(cetest::readFile(CeSimRootFolder() + "/Files/copy.kdmp"), "Files/c.txt") << "replaced whole";
    EXPECT_FALSE(CopyFileW(u"\\Files\\none", u"\\Files\\x", FALSE));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(CeFiles, Sharing)
{
    const struct {
        DWORD first, second;
        bool opens;
    } cases[] = {{0, 0, false},
                 {0, FILE_SHARE_READ, false},
                 {FILE_SHARE_READ, 0, false},
                 {FILE_SHARE_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
                 {FILE_SHARE_WRITE, FILE_SHARE_READ, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        HANDLE a = CreateFileW(u"\\Files\\a.kdmp", GENERIC_READ, c.first, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(a, INVALID_HANDLE_VALUE);
        HANDLE b = CreateFileW(u"\\Files\\a.kdmp", GENERIC_WRITE, c.second, nullptr, TRUNCATE_EXISTING, 0, nullptr);
        EXPECT_EQ(b != INVALID_HANDLE_VALUE, c.opens);
        if (b == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
            EXPECT_EQ(GetFileSize(a, nullptr), 12u) << "a refused open truncates nothing";
        } else {
            CloseHandle(b);
            cetest::writeFile(CeSimRootFolder() + "/Files/a.kdmp", "Files/a.kdmp");
        }
        EXPECT_FALSE(DeleteFileW(u"\\Files\\a.kdmp")) << "an open file stays";
        EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
        EXPECT_FALSE(CopyFileW(u"\\Files\\c.txt", u"\\Files\\a.kdmp", FALSE) && c.first == 0);
        CloseHandle(a);
        cetest::writeFile(CeSimRootFolder() + "/Files/a.kdmp", "Files/a.kdmp");
    }
    EXPECT_TRUE(DeleteFileW(u"\\Files\\a.kdmp"));
}

} // namespace
