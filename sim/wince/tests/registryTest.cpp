// HKEY_LOCAL_MACHINE: its calls, sharing between processes, concurrent writers, cuts and a
// damaged hive.
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "ceTestKit.h"
#include "windows.h"

namespace {

using cetest::w;

// The tests work below the key Test of HKEY_LOCAL_MACHINE, which SetUp and TearDown both delete,
// so a test must keep its keys there to leave nothing for the next one. The static helpers act on
// that hive from this process, while runChild starts a second program that opens the same hive, so
// a result can be checked from both sides.
class CeRegistry : public cetest::Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // The result is not checked, so a key that is not there fails nothing.
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Test");
        cetest::placeProgram("\\bin\\child.exe", CE_CHILD);
    }
    void TearDown() override
    {
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Test");
        Fixture::TearDown();
    }
    // Opens the key if it exists and makes it otherwise, with missing parents on the way. The
    // caller owns the handle and must close it. A failure is recorded but does not stop the test,
    // and the handle returned is then whatever the call left in k, null at first.
    static HKEY create(const std::u16string &path)
    {
        HKEY k = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &k,
                                  nullptr),
                  ERROR_SUCCESS);
        return k;
    }
    static LONG setDword(HKEY k, const WCHAR *name, DWORD v)
    {
        return RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4);
    }
    // Answers 0xDEAD both for a failed query and for a value that is not a REG_DWORD, so tests
    // store other numbers. The caller that needs the reason passes r, which gets the query's own
    // code.
    static DWORD getDword(HKEY k, const WCHAR *name, LONG *r = nullptr)
    {
        DWORD v = 0xDEAD, size = 4, type = 0;
        LONG e = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE *>(&v), &size);
        if (r)
            *r = e;
        return e == ERROR_SUCCESS && type == REG_DWORD ? v : 0xDEAD;
    }
    // Returns the child's exit code once it has ended, which is how the child hands back a value
    // or an error. 0xBAD0BAD0 means that it never started, 0xBAD1BAD1 that its code could not be
    // read.
    static DWORD runChild(const std::u16string &args)
    {
        // CreateProcessW takes a command line it may write to, so the text is copied to a buffer
        // of its own and terminated by hand.
        std::vector<WCHAR> cmd(args.begin(), args.end());
        cmd.push_back(0);
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(u"\\bin\\child.exe", cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                            &pi))
            return 0xBAD0BAD0;
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0xBAD1BAD1;
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        return code;
    }
};

TEST_F(CeRegistry, KeysAndValuesBehaveAsOnThePlatform)
{
    HKEY k = nullptr;
    DWORD disp = 0;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Test\\Shell\\General", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disp),
        ERROR_SUCCESS);
    EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
    HKEY again = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"TEST\\shell\\GENERAL\\", 0, nullptr, 0, 0, nullptr, &again, &disp),
              ERROR_SUCCESS);
    EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY) << "names without regard to case, a trailing backslash ignored";
    EXPECT_EQ(setDword(k, u"LastGroup", 7), ERROR_SUCCESS);
    // Written through one handle and read through the other, under a name in another case.
    EXPECT_EQ(getDword(again, u"lastgroup"), 7u);
    RegCloseKey(again);

    // Sizes: a null buffer asks for the size, a short one gets ERROR_MORE_DATA and the size.
    const WCHAR text[] = u"\\bin\\app.exe"; // stored with its terminator
    // The size is in bytes: 12 characters and the terminator make 13 units of 2 bytes, 26 in all.
    ASSERT_EQ(RegSetValueExW(k, u"Program", 0, REG_SZ, reinterpret_cast<const BYTE *>(text), sizeof text),
              ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExW(k, u"Program", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, DWORD(sizeof text));
    BYTE small[4];
    // The size is both input and output, so it is set again before each query. Here 4 bytes are
    // offered for 26.
    size = sizeof small;
    EXPECT_EQ(RegQueryValueExW(k, u"Program", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, DWORD(sizeof text));
    // Data without a terminator comes back as stored.
    ASSERT_EQ(RegSetValueExW(k, u"Raw", 0, REG_SZ, reinterpret_cast<const BYTE *>(u"ab"), 4), ERROR_SUCCESS);
    // The marks show how far the query writes: 4 bytes fill raw[0] and raw[1], and raw[2] must
    // keep its mark, so no terminator was added.
    WCHAR raw[4] = {u'#', u'#', u'#', u'#'};
    size = sizeof raw;
    EXPECT_EQ(RegQueryValueExW(k, u"Raw", nullptr, &type, reinterpret_cast<BYTE *>(raw), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(raw[2], u'#');
    LONG r;
    getDword(k, u"Missing", &r);
    EXPECT_EQ(r, ERROR_FILE_NOT_FOUND);
    // Removing Raw also leaves exactly two values for the enumeration below, which expects index 2
    // to be past the end.
    EXPECT_EQ(RegDeleteValueW(k, u"raw"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(k, u"raw"), ERROR_FILE_NOT_FOUND);

    // Values enumerate in creation order, sub-keys by name.
    WCHAR name[64];
    // Counted in characters, not bytes, and overwritten by the call, hence the reset before each
    // enumeration.
    DWORD n = 64;
    ASSERT_EQ(RegEnumValueW(k, 0, name, &n, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(CeSimUtf8(name), "LastGroup");
    n = 64;
    ASSERT_EQ(RegEnumValueW(k, 1, name, &n, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(CeSimUtf8(name), "Program");
    n = 64;
    EXPECT_EQ(RegEnumValueW(k, 2, name, &n, nullptr, &type, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    for (auto sub : {u"b", u"C", u"a"})
        RegCloseKey(create(std::u16string(u"Test\\Shell\\Boot\\") + sub));
    HKEY boot = create(u"Test\\Shell\\Boot");
    std::string order;
    // Creation order would give "bCa" and plain character codes "Cab", so "abC" proves a sort that
    // ignores case.
    for (DWORD i = 0;; ++i) {
        n = 64;
        if (RegEnumKeyExW(boot, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        order += CeSimUtf8(name);
    }
    EXPECT_EQ(order, "abC");
    // One character has no room for "a" and its terminator.
    n = 1;
    EXPECT_EQ(RegEnumKeyExW(boot, 0, name, &n, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

    // Deleting a key deletes its sub-tree; handles to it report the key deleted.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"test\\SHELL"), ERROR_SUCCESS);
    // k is still open on Test\Shell\General, below the key just deleted, so the query must fail
    // with its own code and not with that of a missing value.
    getDword(k, u"LastGroup", &r);
    EXPECT_EQ(r, ERROR_KEY_DELETED);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Test\\Shell\\Boot\\a", 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
    RegCloseKey(boot);
    RegCloseKey(k);
    EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
}

TEST_F(CeRegistry, RefusesWhatPassesItsBounds)
{
    HKEY k = create(u"Test\\Bounds");
    HKEY out = nullptr;
    // The three sizes refused are 256 characters for a key name, 16384 for a value name and
    // 1048577 bytes of data. The largest sizes that pass are not tried here.
    std::u16string longName(256, u'k');
    EXPECT_EQ(RegCreateKeyExW(k, longName.c_str(), 0, nullptr, 0, 0, nullptr, &out, nullptr), ERROR_INVALID_PARAMETER);
    std::u16string longValue(16384, u'v');
    DWORD v = 1;
    EXPECT_EQ(RegSetValueExW(k, longValue.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE *>(&v), 4),
              ERROR_INVALID_PARAMETER);
    std::vector<BYTE> big((1 << 20) + 1);
    EXPECT_EQ(RegSetValueExW(k, u"Big", 0, REG_BINARY, big.data(), DWORD(big.size())), ERROR_INVALID_PARAMETER);
    // Null data with a length of 4 is refused before anything could be read from it.
    EXPECT_EQ(RegSetValueExW(k, u"Null", 0, REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Test", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
    // A made-up handle must bring an error back, not a crash.
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x12345)), ERROR_INVALID_HANDLE);
    RegCloseKey(k);
}

TEST_F(CeRegistry, OneProcessReadsWhatAnotherWrote)
{
    HKEY k = create(u"Test\\Shared");
    EXPECT_EQ(setDword(k, u"FromParent", 0x1234), ERROR_SUCCESS);
    // The child's exit code is the value it read, while this process still holds the key open.
    EXPECT_EQ(runChild(u"regget Test\\SHARED fromparent"), 0x1234u);
    LONG r;
    // Reading v5 before it exists makes this process look at the hive first, so the later read
    // cannot succeed on an old view of it.
    getDword(k, u"v5", &r);
    EXPECT_EQ(r, ERROR_FILE_NOT_FOUND);
    // The arguments after the key are the first number and the count: 5 1 writes the single value
    // v5, holding 5.
    EXPECT_EQ(runChild(u"regloop Test\\Shared 5 1"), 0u);
    EXPECT_EQ(getDword(k, u"v5"), 5u) << "the child's write is seen by the parent's next read";
    RegCloseKey(k);
}

TEST_F(CeRegistry, ConcurrentWritersLoseNothing)
{
    const int writers = 4, each = 60;
    std::vector<PROCESS_INFORMATION> pis(writers);
    for (int i = 0; i < writers; ++i) {
        // Each child gets its own range, 0 to 59, 60 to 119 and so on, so no two write the same
        // name. A value can then be missing only because one writer's update undid another's.
        std::u16string cmd = w("regloop Test\\Many " + std::to_string(i * each) + " " + std::to_string(each));
        std::vector<WCHAR> c(cmd.begin(), cmd.end());
        c.push_back(0);
        ASSERT_TRUE(CreateProcessW(u"\\bin\\child.exe", c.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                                   &pis[i]));
    }
    for (auto &pi : pis) {
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 1;
        EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
        EXPECT_EQ(code, 0u);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    HKEY k = create(u"Test\\Many");
    // A lost value reads as 0xDEAD, which is 57005 and far above the highest number written, 239.
    for (int i = 0; i < writers * each; ++i)
        EXPECT_EQ(getDword(k, w("v" + std::to_string(i)).c_str()), DWORD(i)) << i;
    RegCloseKey(k);
}

TEST_F(CeRegistry, AKilledWriterNeverTearsTheHive)
{
    // A fixed seed gives the same row of delays in every run, though where the cut falls in the
    // child's work still varies.
    std::mt19937 rng(66);
    for (int round = 0; round < 12; ++round) {
        // Made here before the child starts, so the open after the cut succeeds even if the child
        // was killed before its first write.
        RegCloseKey(create(u"Test\\Cut"));
        std::u16string cmd = w("regloop Test\\Cut 0 100000");
        std::vector<WCHAR> c(cmd.begin(), cmd.end());
        c.push_back(0);
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(
            CreateProcessW(u"\\bin\\child.exe", c.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
        // Between 5 and 44 ms, meant to end long before 100000 writes do.
        cetest::sleepMs(5 + int(rng() % 40));
        kill(pid_t(pi.dwProcessId), SIGKILL);
        WaitForSingleObject(pi.hProcess, INFINITE);
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
        // The high bit with signal 9, SIGKILL, in the low bits. A child that had finished by
        // itself would give another code and fail the round.
        EXPECT_EQ(code, 0x80000009u);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        // Every write before the cut is there, in order, and nothing after a gap.
        HKEY k = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Test\\Cut", 0, KEY_READ, &k), ERROR_SUCCESS) << round;
        DWORD count = 0;
        WCHAR name[64];
        // Values enumerate in creation order, so index and name must agree: v0, v1, v3 would fail
        // at index 2. The loop leaves count as the number of values that survived.
        for (;; ++count) {
            DWORD n = 64;
            if (RegEnumValueW(k, count, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            EXPECT_EQ(CeSimUtf8(name), "v" + std::to_string(count));
        }
        if (count) {
            // The last value is the one nearest the cut, so its data is checked as well as its
            // name.
            EXPECT_EQ(getDword(k, w("v" + std::to_string(count - 1)).c_str()), count - 1);
        }
        RegCloseKey(k);
        // Without this the next round would find the old values and count them as its own.
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Test\\Cut");
    }
}

TEST_F(CeRegistry, ADamagedHiveIsRefusedAndKept)
{
    HKEY k = create(u"Test\\Damage");
    EXPECT_EQ(setDword(k, u"Keep", 1), ERROR_SUCCESS);
    RegCloseKey(k);
    const std::string hive = cetest::statePath("registry/HKLM.hv");
    // Kept both as the source of the damaged copies and to restore the hive at the end.
    const std::string good = cetest::readFile(hive);
    // With at least 41 bytes, the cut to 24 below is sure to remove some of the body.
    ASSERT_GT(good.size(), 40u);
    struct Damage {
        const char *what;
        std::string bytes;
    } damages[] = {
        {"flipped body byte",
         [&] {
             std::string b = good;
             // Changes one bit and leaves the length alone, so a check of sizes would not notice
             // it.
             b[b.size() - 3] ^= 0x40;
             return b;
         }()},
        {"cut short", good.substr(0, good.size() - 5)},
        {"header only", good.substr(0, 24)},
        {"not a hive", std::string("hello world, not a hive at all")},
    };
    // A fresh process reads the damaged file: it refuses to read and to write.
    for (auto &d : damages) {
        ASSERT_TRUE(cetest::writeFile(hive, d.bytes));
        // The high bits set an error apart from a value that was read, which would be 1 here.
        EXPECT_EQ(runChild(u"regget Test\\Damage Keep"), DWORD(0x7FFE0000 | ERROR_BADDB)) << d.what;
        EXPECT_EQ(runChild(u"regloop Test\\New 0 1"), 104u) << d.what;
        EXPECT_EQ(cetest::readFile(hive), d.bytes) << d.what << ": never written over";
    }
    // This process has the hive it last read; the damage of a new file is found here too.
    ASSERT_TRUE(cetest::writeFile(hive + ".new", "not a hive at all, not even its header"));
    // The rename puts a different file under the hive's name, instead of changing the bytes of the
    // one this process has read.
    ASSERT_EQ(rename((hive + ".new").c_str(), hive.c_str()), 0);
    HKEY out = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Test\\Damage", 0, KEY_READ, &out), ERROR_BADDB);
    ASSERT_TRUE(cetest::writeFile(hive, good));
    k = create(u"Test\\Damage");
    // create would also succeed on an empty hive; the old value shows that the restored contents
    // are in use.
    EXPECT_EQ(getDword(k, u"Keep"), 1u);
    RegCloseKey(k);
}

} // namespace
