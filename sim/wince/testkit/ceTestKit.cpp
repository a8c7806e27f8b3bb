/*
 * Gives the test binaries their main and their helpers for files, programs and disk images. main
 * makes a fresh folder, hands it to the CE layer, starts the layer's process side and only then
 * runs the tests. The path helpers map state names and CE paths to host paths, and the folder and
 * exFAT work goes through shell(). Fixture compares the layer's counts before and after each test.
 */
#include "ceTestKit.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "windows.h"

namespace cetest {
namespace {
std::string g_run;
}

const std::string &runFolder() { return g_run; }

std::string statePath(const std::string &name) { return CeSimStateFolder() + "/" + name; }

std::string readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool writeFile(const std::string &path, const std::string &content)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
    return bool(f);
}

std::vector<std::string> stateLines(const std::string &name)
{
    std::vector<std::string> out;
    std::istringstream s(readFile(statePath(name)));
    std::string l;
    while (std::getline(s, l))
        out.push_back(l);
    return out;
}

// "\bin\child.exe" becomes the root folder plus "/bin/child.exe"; a path without the leading
// backslash gets the slash added. The parent folders are made too, so callers can create the file
// at once.
static std::string hostOf(const std::string &cePath)
{
    std::string p = cePath;
    for (auto &c : p)
        if (c == '\\')
            c = '/';
    std::string host = CeSimRootFolder() + (p.empty() || p[0] != '/' ? "/" : "") + p;
    std::string dir = host.substr(0, host.rfind('/'));
    shell("mkdir -p '" + dir + "'");
    return host;
}

void placeProgram(const std::string &cePath, const std::string &hostProgram)
{
    std::string host = hostOf(cePath);
    // symlink() fails on an existing name, so an earlier entry goes first. A failed ASSERT leaves
    // only this function, not the calling test.
    unlink(host.c_str());
    ASSERT_EQ(symlink(hostProgram.c_str(), host.c_str()), 0) << host;
}

void placeScript(const std::string &cePath, const std::string &body)
{
    std::string host = hostOf(cePath);
    ASSERT_TRUE(writeFile(host, "#!/bin/dash\n" + body));
    chmod(host.c_str(), 0755);
}

int shell(const std::string &command)
{
    int r = system(command.c_str());
    // system() gives a wait status, not the exit code: exit 3 arrives as 768 and is unpacked to 3.
    // A shell ended by a signal gives -1.
    return r == -1 ? -1 : WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

int exfatVolume(const std::string &hostImage, uint64_t byteOffset, uint64_t bytes, const std::string &label,
                const std::string &hostFolder)
{
    // The volume is built and checked in a file of its own, then copied into the image, where
    // conv=notrunc keeps the bytes around it. dd counts in 512-byte blocks, so byteOffset has to
    // be a multiple of 512: 1048576 gives seek=2048. The first failing step stops the chain and
    // gives the status.
    std::string part = hostImage + ".exfat";
    return shell("rm -f '" + part + "' && truncate -s " + std::to_string(bytes) + " '" + part + "' && mkfs.exfat -L '" +
                 label + "' '" + part + "' >/dev/null && python3 " CE_EXFAT_TREE " '" + part + "' 0 '" + hostFolder +
                 "' && fsck.exfat -n '" + part + "' >/dev/null && dd if='" + part + "' of='" + hostImage +
                 "' bs=512 seek=" + std::to_string(byteOffset / 512) + " conv=notrunc status=none && rm -f '" + part +
                 "'");
}

int exfatCheck(const std::string &hostImage, uint64_t byteOffset, uint64_t bytes, const std::string &dumpFolder,
               std::string *report)
{
    // Works on a copy of the volume, so the image is only read. The report is fetched whatever the
    // status, so a failing check's lines reach the caller.
    std::string part = hostImage + ".check", out = hostImage + ".report";
    int st = shell("dd if='" + hostImage + "' of='" + part + "' bs=512 skip=" + std::to_string(byteOffset / 512) +
                   " count=" + std::to_string(bytes / 512) + " status=none && fsck.exfat -n '" + part + "' >'" + out +
                   "' 2>&1 && rm -rf '" + dumpFolder + "' && python3 " CE_EXFAT_CHECK " '" + part + "' 0 " +
                   (dumpFolder.empty() ? std::string() : "'" + dumpFolder + "'") + " >>'" + out + "' 2>&1");
    *report = readFile(out);
    unlink(part.c_str());
    unlink(out.c_str());
    return st;
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::u16string w(const std::string &s) { return CeSimUtf16(s); }

bool setMachineDword(const char16_t *key, const char16_t *name, uint32_t value)
{
    HKEY h = nullptr;
    DWORD disp = 0, v = value;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, 0, nullptr, &h, &disp) != ERROR_SUCCESS)
        return false;
    // The key is closed whether or not the value was set, or Fixture's key count would be off.
    bool ok = RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&v), sizeof v) == ERROR_SUCCESS;
    RegCloseKey(h);
    return ok;
}

void Fixture::SetUp()
{
    // Counts are compared with these, not with zero, so what was open before the test does not
    // matter. A derived SetUp has to call this one.
    handles_ = CeSimHandleCount();
    keys_ = CeSimKeyCount();
    threads_ = CeSimThreadCount();
}

void Fixture::TearDown()
{
    EXPECT_EQ(CeSimHandleCount(), handles_) << "handles left open";
    EXPECT_EQ(CeSimKeyCount(), keys_) << "registry keys left open";
    // Threads may need a moment to end, so this waits up to 5 s; handles and keys have to match at
    // once.
    EXPECT_TRUE(eventually([&] { return CeSimThreadCount() == threads_; })) << "layer threads still running";
}

} // namespace cetest

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const char *tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/cetest-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, zero-terminated buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) {
        perror("mkdtemp");
        return 1;
    }
    cetest::g_run = buf.data();
    CeSimSetRunFolder(cetest::g_run);
    CeSimProcessStart(argc, argv);
    int r = RUN_ALL_TESTS();
    const char *keep = getenv("CE_KEEP_RUN");
    if (keep && std::string(keep) == "1")
        printf("run folder kept: %s\n", cetest::g_run.c_str());
    else
        cetest::shell("rm -rf '" + cetest::g_run + "'");
    return r;
}
