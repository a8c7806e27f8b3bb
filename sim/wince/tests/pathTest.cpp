// CE paths under the run folder's CE root: case, separators, refusals, and the file calls.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ceTestKit.h"
#include "windows.h"

namespace {

using cetest::w;

// Each test gets a small host tree with mixed-case names. The tests reach it through CE paths and
// compare with host paths built from root.
class CePath : public cetest::Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        root = CeSimRootFolder();
        // The folder dup holds both Foo and foo, which needs a host file system that tells case
        // apart. The bytes c3 84 are a capital A with diaeresis in UTF-8, for case matching beyond
        // ASCII.
        cetest::shell("mkdir -p '" + root + "/Windows' '" + root + "/MachineData/Log' '" + root + "/dup/Foo' '" + root +
                      "/dup/foo' '" + root + "/\xc3\x84rger'");
        cetest::writeFile(root + "/Windows/Explorer.exe", "x");
        cetest::writeFile(root + "/MachineData/Log/Boot.TXT", "log");
    }
    // Host path without a closing slash; expected paths are root plus a part that starts with a
    // slash, or plus nothing for the CE root itself.
    std::string root;
};

// An exact spelling wins over a match that ignores case, so \dup\foo gives foo, while \dup\FOO has
// no exact match and gives Foo. A missing last name is accepted and keeps its spelling, as with
// New.txt, but a missing folder, or a file used as one, gives ERROR_PATH_NOT_FOUND. A "." is
// dropped and a ".." is refused wherever it stands.
TEST_F(CePath, MixedCaseAndSeparatorsFindTheFile)
{
    struct Case {
        const char *ce;
        DWORD error;
        const char *host; // under the root
    } cases[] = {
        {"\\Windows\\Explorer.exe", ERROR_SUCCESS, "/Windows/Explorer.exe"},
        {"\\windows\\explorer.EXE", ERROR_SUCCESS, "/Windows/Explorer.exe"},
        {"/WINDOWS/explorer.exe", ERROR_SUCCESS, "/Windows/Explorer.exe"},
        {"windows\\\\explorer.exe", ERROR_SUCCESS, "/Windows/Explorer.exe"},
        {"\\machinedata\\LOG\\boot.txt", ERROR_SUCCESS, "/MachineData/Log/Boot.TXT"},
        {"\\.\\Windows\\.\\Explorer.exe", ERROR_SUCCESS, "/Windows/Explorer.exe"},
        {"\\", ERROR_SUCCESS, ""},
        {"\\dup\\foo", ERROR_SUCCESS, "/dup/foo"},
        {"\\dup\\FOO", ERROR_SUCCESS, "/dup/Foo"},
        {"\\\xc3\xa4RGER", ERROR_SUCCESS, "/\xc3\x84rger"},
        {"\\Windows\\New.txt", ERROR_SUCCESS, "/Windows/New.txt"},
        {"\\Windows\\..\\..\\etc\\passwd", ERROR_INVALID_NAME, nullptr},
        {"..", ERROR_INVALID_NAME, nullptr},
        {"\\Windows\\a*b", ERROR_INVALID_NAME, nullptr},
        {"\\Windows\\x:", ERROR_INVALID_NAME, nullptr},
        {"\\Nowhere\\x", ERROR_PATH_NOT_FOUND, nullptr},
        {"\\Windows\\Explorer.exe\\x", ERROR_PATH_NOT_FOUND, nullptr},
    };
    for (auto &c : cases) {
        // ERROR_SUCCESS is 0, so starting from 99 shows that the call writes the error on success
        // too.
        DWORD e = 99;
        std::string host = CeSimHostPath(w(c.ce).c_str(), &e);
        EXPECT_EQ(e, c.error) << c.ce;
        // Refused paths have no host name in the table; for them the error alone is checked.
        if (c.host) {
            EXPECT_EQ(host, root + c.host) << c.ce;
        }
    }
    // The backslash and MAX_PATH letters make a path one character longer than MAX_PATH.
    std::u16string tooLong = u"\\" + std::u16string(MAX_PATH, u'a');
    DWORD e = 0;
    EXPECT_EQ(CeSimHostPath(tooLong.c_str(), &e), "");
    EXPECT_EQ(e, DWORD(ERROR_FILENAME_EXCED_RANGE));
}

TEST_F(CePath, FileCallsWorkThroughMixedCase)
{
    EXPECT_EQ(GetFileAttributesW(u"\\WINDOWS"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(u"\\windows\\EXPLORER.EXE"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributesW(u"\\windows\\none.exe"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    // The error tells which part is missing: the file in a folder that exists, or the folder
    // itself.
    EXPECT_EQ(GetFileAttributesW(u"\\none\\none.exe"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));

    // The folders are found without regard to case, while the new file keeps the spelling given
    // here. CREATE_NEW then refuses notes.log, because a name that differs only in case counts as
    // the same file.
    HANDLE f = CreateFileW(u"\\MACHINEDATA\\log\\Notes.Log", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(f, "hello", 5, &n, nullptr));
    EXPECT_EQ(n, 5u);
    EXPECT_TRUE(CloseHandle(f));
    EXPECT_EQ(cetest::readFile(root + "/MachineData/Log/Notes.Log"), "hello") << "made in the folder's own spelling";
    EXPECT_EQ(CreateFileW(u"\\machinedata\\LOG\\notes.log", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));

    f = CreateFileW(u"\\machinedata\\LOG\\notes.log", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    char buf[16] = {0};
    EXPECT_TRUE(ReadFile(f, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "hello");
    EXPECT_EQ(GetFileSize(f, nullptr), 5u);
    // From offset 1 of "hello" a read of 2 gives "el" and leaves the pointer at 3. The next read
    // takes the last two bytes, and the one after it succeeds with a count of 0, which is how end
    // of file is told.
    EXPECT_EQ(SetFilePointer(f, 1, nullptr, FILE_BEGIN), 1u);
    EXPECT_TRUE(ReadFile(f, buf, 2, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "el");
    EXPECT_TRUE(ReadFile(f, buf, sizeof buf, &n, nullptr));
    EXPECT_TRUE(ReadFile(f, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 0u) << "end of file";
    CloseHandle(f);

    // A folder exists under this name but cannot be opened as a file, so the error is
    // ERROR_ACCESS_DENIED and not a "not found" one. DeleteFileW answers the same for a folder.
    EXPECT_EQ(CreateFileW(u"\\Windows", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(CreateDirectoryW(u"\\machinedata\\Dumps", nullptr));
    EXPECT_FALSE(CreateDirectoryW(u"\\MACHINEDATA\\dumps", nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(DeleteFileW(u"\\MachineData\\LOG\\NOTES.LOG"));
    EXPECT_FALSE(DeleteFileW(u"\\MachineData\\LOG\\NOTES.LOG"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(DeleteFileW(u"\\machinedata\\dumps"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    // CREATE_ALWAYS would make the file if the path were let through, so the host is checked as
    // well as the error.
    EXPECT_EQ(CreateFileW(u"\\..\\outside", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_NAME));
    struct stat st;
    EXPECT_NE(stat((cetest::runFolder() + "/outside").c_str(), &st), 0);
}

} // namespace
