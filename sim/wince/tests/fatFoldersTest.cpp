// Mounted FAT32 and exFAT partitions as folders: files, folders, search and renames through the
// file calls, read back from the image by mtools (FAT32) and a new mount (exFAT), checked by
// fsck.fat and fsck.exfat; FAT12 and FAT16 partitions read.
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "ceTestKit.h"
#include "cedebug.h"
#include "storemgr.h"

using namespace cetest;

namespace {

// Gives each test a new 96 MiB disk image with two partitions, which the simulated system serves
// as the folders \Part00 and \Part01. The first holds an empty FAT32 volume. The second has no
// volume until a test writes one.
class FatFolders : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        image = runFolder() + "/disk.img";
        // A .parts file from an earlier run would not belong to the new image. It may not exist,
        // so the result is ignored.
        unlink((image + ".parts").c_str());
        // The partitions are given in 512-byte sectors, and the tests repeat these numbers in
        // other units. The first starts at 2048, which is 1 MiB or byte 1048576, and is 81920
        // long, which is 40 MiB or the 40960 KiB passed to mkfs.fat. The second starts at 86016,
        // which is 42 MiB, and is 10240 long, which is 5 MiB. Change one place and the offsets in
        // the tests have to follow.
        ASSERT_EQ(shell("rm -f '" + image + "' && truncate -s 96M '" + image +
                        "' && printf 'label: dos\\nstart=2048, size=81920, type=c\\nstart=86016, size=10240, "
                        "type=7\\n' | sfdisk -q '" +
                        image + "' && mkfs.fat -F 32 --offset 2048 -n USBDISK '" + image + "' 40960 >/dev/null 2>&1"),
                  0);
        // Fields are separated by tabs. The first is the name that OpenStore takes in the last
        // test, and the second is the image just made.
        ASSERT_TRUE(writeFile(statePath("stores.list"), "DSK1:\tdisk.img\tUSB Disk\t0x1\t0x0\tModel U\tSN2\n"));
    }
    // Returns the command's status and hands back its output, so that a failed check can print
    // what the tool said. In a chain joined by && the redirection applies to the last command, so
    // that one's text is what arrives in out.
    int tool(const std::string &cmd, std::string *out)
    {
        std::string f = runFolder() + "/tool.txt";
        int st = shell("MTOOLS_SKIP_CHECK=1 " + cmd + " >'" + f + "' 2>&1");
        *out = readFile(f);
        return st;
    }
    std::string image;
};

bool put(const char16_t *path, const std::string &text, DWORD disp = CREATE_ALWAYS)
{
    HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, disp, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DWORD n = 0;
    // A short write counts as a failure even if WriteFile reports success. Empty text passes with
    // n = 0 and leaves an empty file.
    bool ok = WriteFile(h, text.data(), (DWORD)text.size(), &n, nullptr) && n == text.size();
    // Some callers read GetLastError() after a false result, so the error set by WriteFile has to
    // outlast this close.
    CloseHandle(h);
    return ok;
}

std::string get(const char16_t *path)
{
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A marker text keeps a file that cannot be opened apart from an empty file, which gives an
    // empty string.
    if (h == INVALID_HANDLE_VALUE)
        return "(none)";
    std::string out;
    // 1000 is no multiple of the 512-byte sector, so reads of a longer file start and end inside
    // sectors: the second one covers bytes 1000 to 1999 and crosses 1024 and 1536.
    char buf[1000];
    DWORD n;
    // A successful read of 0 bytes is the end of the file. A failed read ends the loop too, and
    // the shortened text then fails the caller's comparison.
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n)
        out.append(buf, n);
    CloseHandle(h);
    return out;
}

// The written time of a file, in seconds since 1970.
int64_t writtenAt(const char16_t *path)
{
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    FILETIME written{};
    bool ok = h != INVALID_HANDLE_VALUE && GetFileTime(h, nullptr, nullptr, &written);
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    // With -1 for a failure, the callers' range and equality checks fail, since they expect a
    // present-day time.
    if (!ok)
        return -1;
    // A FILETIME counts steps of 100 ns since 1601, split into two 32-bit halves. Dividing by
    // 10,000,000 gives whole seconds, and 11644473600 is the number of seconds from 1601 to 1970,
    // so a stamp of exactly that many seconds comes out as 0.
    uint64_t units = uint64_t(written.dwHighDateTime) << 32 | written.dwLowDateTime;
    return int64_t(units / 10000000ull) - 11644473600ll;
}

// A file's size and 64 bytes read after a seek to each position: the data's.
void expectSeeks(const char16_t *path, const std::string &data, std::initializer_list<DWORD> positions)
{
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << CeSimUtf8(path);
    EXPECT_EQ(GetFileSize(h, nullptr), DWORD(data.size()));
    for (DWORD at : positions) {
        char buf[64];
        DWORD n = 0;
        // SetFilePointer returns the new position, so this also checks that the seek landed where
        // it was asked to.
        ASSERT_EQ(SetFilePointer(h, LONG(at), nullptr, FILE_BEGIN), at);
        ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
        // Near the end both sides are cut short alike: with 20000 bytes of data, position 19990
        // gives 10 bytes. A position must not lie beyond the data, or substr throws.
        EXPECT_EQ(std::string(buf, n), data.substr(at, 64)) << at;
    }
    CloseHandle(h);
}

// The two missing-name errors on a volume: a missing file in its folder, a missing folder, and
// a file on the way.
void expectMissing(const std::u16string &volume, const std::u16string &folder, const std::u16string &file)
{
    // The third path uses a file as if it were a folder. This counts as a missing folder on the
    // way, not as a missing file.
    struct Case {
        std::u16string path;
        DWORD error;
    } missing[] = {{volume + u"\\" + folder + u"\\missing.txt", ERROR_FILE_NOT_FOUND},
                   {volume + u"\\nowhere\\missing.txt", ERROR_PATH_NOT_FOUND},
                   {volume + u"\\" + folder + u"\\" + file + u"\\missing.txt", ERROR_PATH_NOT_FOUND}};
    for (const auto &c : missing) {
        EXPECT_EQ(GetFileAttributesW(c.path.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), c.error) << CeSimUtf8(c.path.c_str());
    }
}

TEST_F(FatFolders, FilesAndFoldersLandOnTheVolume)
{
    ASSERT_TRUE(CreateDirectoryW(u"\\Part00\\Logs", nullptr));
    EXPECT_FALSE(CreateDirectoryW(u"\\Part00\\Logs", nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    ASSERT_TRUE(CreateDirectoryW(u"\\Part00\\Logs\\Engine Events", nullptr));
    std::string big(5000, 'q');
    ASSERT_TRUE(put(u"\\Part00\\Logs\\Engine Events\\first event log.txt", big));
    time_t before = time(nullptr);
    ASSERT_TRUE(put(u"\\Part00\\Logs\\boot.txt", "boot line\r\n"));
    // CREATE_NEW has to fail on the existing file without touching it, which the read on the next
    // line confirms. That read also spells the path in other cases.
    EXPECT_FALSE(put(u"\\Part00\\Logs\\boot.txt", "again", CREATE_NEW));
    EXPECT_EQ(get(u"\\part00\\logs\\BOOT.TXT"), "boot line\r\n");
    // the entry's stamp (two-second steps) from the host's clock around the write
    time_t after = time(nullptr);
    int64_t written = writtenAt(u"\\Part00\\Logs\\boot.txt");
    // FAT keeps the write time in steps of two seconds, so a file written at second 7 can carry
    // second 6. The margin keeps the check from failing on that rounding.
    EXPECT_GE(written, int64_t(before) - 2);
    EXPECT_LE(written, int64_t(after) + 2);
    EXPECT_EQ(get(u"\\Part00\\Logs\\Engine Events\\first event log.txt"), big);
    EXPECT_EQ(GetFileAttributesW(u"\\Part00\\Logs"), DWORD(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(GetFileAttributesW(u"\\Part00\\Logs\\missing"), INVALID_FILE_ATTRIBUTES);

    HANDLE h =
        CreateFileW(u"\\Part00\\Logs\\boot.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(h, nullptr), 11u);
    // The 11 is the length of the text with its carriage return and line feed. Writing from there
    // appends, since OPEN_EXISTING keeps the content.
    EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), 11u);
    DWORD n;
    ASSERT_TRUE(WriteFile(h, "more", 4, &n, nullptr));
    CloseHandle(h);

    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW(u"\\Part00\\Logs\\*", &fd);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    std::vector<std::u16string> names;
    // FindFirstFileW has already delivered the first entry, so the name is taken before the next
    // one is asked for.
    do
        names.push_back(fd.cFileName);
    while (FindNextFileW(f, &fd));
    FindClose(f);
    // Compared as a vector, so the order counts as well. The folder's own "." and ".." entries
    // must not show up.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Engine Events", u"boot.txt"}));
    EXPECT_EQ(FindFirstFileW(u"\\Part00\\Nowhere\\*", &fd), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));

    // renames keep the bytes; an existing target is refused
    ASSERT_TRUE(put(u"\\Part00\\QvLogs.zip", "old"));
    // The refused move has to leave both files as they were: the source is moved again below, and
    // mtype later reads the target.
    EXPECT_FALSE(MoveFileW(u"\\Part00\\QvLogs.zip", u"\\Part00\\Logs\\boot.txt"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    ASSERT_TRUE(MoveFileW(u"\\Part00\\QvLogs.zip", u"\\Part00\\QvLogs_old.zip"));
    EXPECT_EQ(get(u"\\Part00\\QvLogs_old.zip"), "old");
    EXPECT_EQ(GetFileAttributesW(u"\\Part00\\QvLogs.zip"), INVALID_FILE_ATTRIBUTES);

    // mtools takes the byte offset of a volume inside an image after @@. 1048576 is the first
    // partition's start, 2048 sectors of 512 bytes.
    std::string out, at = "'" + image + "@@1048576'";
    // The volume is still mounted at this point, so mtools finds the text only if the file calls
    // have already brought it into the image.
    ASSERT_EQ(tool("mtype -i " + at + " ::/Logs/boot.txt", &out), 0) << out;
    EXPECT_EQ(out, "boot line\r\nmore");
    ASSERT_EQ(tool("mtype -i " + at + " '::/Logs/Engine Events/first event log.txt'", &out), 0) << out;
    EXPECT_EQ(out, big);
    ASSERT_EQ(tool("mtype -i " + at + " ::/QvLogs_old.zip", &out), 0) << out;
    EXPECT_EQ(out, "old");
    // fsck.fat expects a volume to start at the first byte of its file, so the 40 MiB after the
    // first 1 MiB are copied out. With -n it reports problems without repairing them.
    ASSERT_EQ(tool("dd if='" + image + "' of='" + runFolder() +
                       "/part' bs=1M skip=1 count=40 status=none && fsck.fat -n '" + runFolder() + "/part'",
                   &out),
              0)
        << out;
}

// A missing name gives the platform's two errors alike on a FAT folder and on the root folder:
// ERROR_PATH_NOT_FOUND when a folder on the way is missing or is a file, ERROR_FILE_NOT_FOUND
// when only the last name is.
TEST_F(FatFolders, MissingFoldersAndMissingFilesGiveTheirOwnErrors)
{
    struct Call {
        const char *name;
        // A plain function pointer is enough because the lambdas below capture nothing.
        BOOL (*run)(const std::u16string &path);
    };
    const Call calls[] = {
        {"open",
         [](const std::u16string &p) -> BOOL {
             HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
             // Closes the handle if the open succeeds against expectation, so a failing check
             // leaves no open handle behind.
             return h != INVALID_HANDLE_VALUE && CloseHandle(h);
         }},
        {"attributes",
         [](const std::u16string &p) -> BOOL { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }},
        {"delete", [](const std::u16string &p) -> BOOL { return DeleteFileW(p.c_str()); }},
        {"move from",
         [](const std::u16string &p) -> BOOL {
             // The target lies directly in the volume's root, so the error can only stem from the
             // source. The search starts at 1 to pass over the leading backslash:
             // \Part00\Logs\missing.txt gives \Part00\moved.txt.
             return MoveFileW(p.c_str(), (p.substr(0, p.find(u'\\', 1)) + u"\\moved.txt").c_str());
         }},
    };
    // One FAT volume and one ordinary folder of the root folder, which must answer alike.
    const std::u16string roots[] = {u"\\Part00", u"\\Host"};
    // The folder may be left over from an earlier run, which is as good as making it now.
    ASSERT_TRUE(CreateDirectoryW(u"\\Host", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    for (const auto &root : roots) {
        ASSERT_TRUE(CreateDirectoryW((root + u"\\Logs").c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        ASSERT_TRUE(put((root + u"\\Logs\\boot.txt").c_str(), "boot"));
        struct Case {
            std::u16string path;
            DWORD error;
        } cases[] = {
            {root + u"\\Logs\\missing.txt", ERROR_FILE_NOT_FOUND},
            {root + u"\\Nowhere\\missing.txt", ERROR_PATH_NOT_FOUND},
            {root + u"\\Logs\\Nowhere\\Deeper\\missing.txt", ERROR_PATH_NOT_FOUND},
            {root + u"\\Logs\\boot.txt\\missing.txt", ERROR_PATH_NOT_FOUND},
        };
        for (const auto &call : calls)
            for (const auto &c : cases) {
                // Without this, the right error left by the previous call would hide a call that
                // sets none.
                SetLastError(0);
                EXPECT_FALSE(call.run(c.path)) << call.name << " " << CeSimUtf8(c.path.c_str());
                EXPECT_EQ(GetLastError(), c.error) << call.name << " " << CeSimUtf8(c.path.c_str());
            }
        // creating in a missing folder, and a move into one
        EXPECT_FALSE(put((root + u"\\Nowhere\\new.txt").c_str(), "x"));
        // put returns as soon as its open fails, so the error read here is the one from
        // CreateFileW.
        EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND)) << CeSimUtf8(root.c_str());
        EXPECT_FALSE(CreateDirectoryW((root + u"\\Nowhere\\New").c_str(), nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND)) << CeSimUtf8(root.c_str());
        EXPECT_FALSE(MoveFileW((root + u"\\Logs\\boot.txt").c_str(), (root + u"\\Nowhere\\boot.txt").c_str()));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND)) << CeSimUtf8(root.c_str());
        // The failed move must not have taken the file away from its old place.
        EXPECT_EQ(get((root + u"\\Logs\\boot.txt").c_str()), "boot");
    }
}

// An exFAT partition is read as a folder: names without regard to case, FAT chains and
// contiguous streams, seeks back and forth; the tree's files are changed as fsck.exfat passes.
TEST_F(FatFolders, ExFatPartitionsAreReadAndChanged)
{
    std::string src = runFolder() + "/src";
    std::string big, chunk;
    // The term i * 7 alone repeats after 256 bytes, so all sectors would look the same. The slow i
    // / 251 shifts the pattern: byte 0 is 0, while byte 512 is (3584 + 2) & 0xFF = 2. A read from
    // the wrong sector therefore shows.
    for (int i = 0; i < 20000; ++i)
        big.push_back(char((i * 7 + i / 251) & 0xFF));
    for (int i = 0; i < 9000; ++i)
        chunk.push_back(char('a' + i % 26));
    ASSERT_EQ(shell("rm -rf '" + src + "' && mkdir -p '" + src + "/log/engine/old' '" + src + "/log/empty'"), 0);
    ASSERT_TRUE(writeFile(src + "/log/boot.txt", "boot line\r\n"));
    ASSERT_TRUE(writeFile(src + "/log/engine/big.frag.bin", big));
    ASSERT_TRUE(writeFile(src + "/log/engine/old/e1.txt", chunk));
    ASSERT_TRUE(writeFile(src + "/log/zero.txt", ""));
    ASSERT_TRUE(writeFile(src + "/log/A rather long name for a log file.txt", "long"));
    // The volume goes into the second partition, which starts at sector 86016 and is 5 MiB long.
    // This has to come before the first access to \Part01 below.
    ASSERT_EQ(exfatVolume(image, 86016ull * 512, 5 << 20, "MachineData", src), 0);

    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW(u"\\Part01\\log\\*", &fd);
    ASSERT_NE(f, INVALID_HANDLE_VALUE) << GetLastError();
    // A map, because the order of the entries is not part of this check, unlike in the FAT32 test
    // above.
    std::map<std::u16string, DWORD> names;
    do
        names[fd.cFileName] = fd.dwFileAttributes;
    while (FindNextFileW(f, &fd));
    FindClose(f);
    EXPECT_EQ(names, (std::map<std::u16string, DWORD>{{u"A rather long name for a log file.txt", FILE_ATTRIBUTE_NORMAL},
                                                      {u"boot.txt", FILE_ATTRIBUTE_NORMAL},
                                                      {u"empty", FILE_ATTRIBUTE_DIRECTORY},
                                                      {u"engine", FILE_ATTRIBUTE_DIRECTORY},
                                                      {u"zero.txt", FILE_ATTRIBUTE_NORMAL}}));
    // An empty folder has nothing to find and gives ERROR_FILE_NOT_FOUND. A folder that is itself
    // missing gives ERROR_PATH_NOT_FOUND instead.
    EXPECT_EQ(FindFirstFileW(u"\\Part01\\log\\empty\\*", &fd), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));

    EXPECT_EQ(get(u"\\PART01\\Log\\BOOT.TXT"), "boot line\r\n");
    EXPECT_EQ(get(u"\\Part01\\log\\engine\\BIG.frag.bin"), big);
    EXPECT_EQ(get(u"\\Part01\\log\\engine\\old\\e1.txt"), chunk);
    // The empty string means that the file was opened and has no bytes. A missing one would read
    // as "(none)".
    EXPECT_EQ(get(u"\\Part01\\log\\zero.txt"), "");
    EXPECT_EQ(get(u"\\Part01\\log\\a rather long name for a log file.txt"), "long");
    EXPECT_EQ(GetFileAttributesW(u"\\Part01\\log\\engine"), DWORD(FILE_ATTRIBUTE_DIRECTORY));
    struct tm stamp = {};
    stamp.tm_year = 2026 - 1900;
    stamp.tm_mon = 11;
    stamp.tm_mday = 31;
    stamp.tm_hour = 12;
    // A negative value lets mktime work out from the host's rules whether summer time applies. The
    // other fields are taken as local time.
    stamp.tm_isdst = -1;
    EXPECT_EQ(writtenAt(u"\\Part01\\log\\boot.txt"), int64_t(mktime(&stamp)));

    // seeks back and forth through the chained file
    expectSeeks(u"\\Part01\\log\\engine\\big.frag.bin", big, {12000u, 100u, 16380u, 4095u, 19990u});
    expectMissing(u"\\Part01", u"log", u"boot.txt");

    // changes to the tree's files: the chained file grows, a contiguous one is cut, one goes
    ASSERT_TRUE(put(u"\\Part01\\log\\boot.txt", "new boot\r\n"));
    HANDLE h =
        CreateFileW(u"\\Part01\\log\\engine\\big.frag.bin", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    // The write position has to be exactly the old size, so that the 9000 bytes of chunk follow
    // the 20000 already there.
    ASSERT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), 20000u);
    ASSERT_TRUE(WriteFile(h, chunk.data(), DWORD(chunk.size()), &n, nullptr));
    CloseHandle(h);
    // The file goes first, as a folder that still has entries cannot be removed.
    ASSERT_TRUE(DeleteFileW(u"\\Part01\\log\\engine\\old\\e1.txt"));
    ASSERT_TRUE(RemoveDirectoryW(u"\\Part01\\log\\engine\\old"));
    EXPECT_EQ(get(u"\\Part01\\log\\boot.txt"), "new boot\r\n");
    EXPECT_EQ(get(u"\\Part01\\log\\engine\\big.frag.bin"), big + chunk);
    EXPECT_EQ(GetFileAttributesW(u"\\Part01\\log\\engine\\old"), INVALID_FILE_ATTRIBUTES);
    std::string report;
    EXPECT_EQ(exfatCheck(image, 86016ull * 512, 5 << 20, "", &report), 0) << report;
}

// Each change through the file calls leaves an exFAT volume that fsck.exfat passes, clean and
// with its percent in use, on mkfs.exfat volumes with large and small clusters (a small one
// makes folders grow and files take many clusters); what was written reads back in a new mount.
TEST_F(FatFolders, ExFatChangesPassFsckExfat)
{
    // The steps are run in the order of the table and build on one another: later ones append to,
    // cut, rename or delete what earlier ones made. Moving a step means going through the ones
    // after it.
    struct Step {
        const char *what;
        std::function<bool()> run;
    };
    std::map<std::u16string, std::string> files; // what the volume must hold at the end
    // Records the text only after the write succeeded, so the final comparison does not expect a
    // file that could not be written. Steps that change a file in another way update the map
    // themselves.
    auto write = [&files](const char16_t *path, const std::string &text, DWORD disp = CREATE_ALWAYS) {
        if (!put(path, text, disp))
            return false;
        files[path] = text;
        return true;
    };
    std::string k5(5000, 'x'), k3(3000, 'y'), name100(100, 'n');
    for (int i = 0; i < 5000; ++i)
        k5[i] = char('A' + i % 23);
    // An exFAT name entry holds 15 characters, so these 104 take seven entries.
    const std::u16string longName = u"\\Part01\\" + std::u16string(name100.begin(), name100.end()) + u".txt";
    const Step steps[] = {
        {"empty file", [&] { return write(u"\\Part01\\empty.txt", ""); }},
        {"file over clusters", [&] { return write(u"\\Part01\\five.bin", k5); }},
        {"folders",
         [&] {
             // The && keeps the order: the parent folder, its subfolder, then the file inside.
             return CreateDirectoryW(u"\\Part01\\Logs", nullptr) &&
                    CreateDirectoryW(u"\\Part01\\Logs\\Engine Events", nullptr) &&
                    write(u"\\Part01\\Logs\\Engine Events\\first.txt", "first");
         }},
        {"existing name in another case",
         [&] { return !put(u"\\Part01\\FIVE.BIN", "no", CREATE_NEW) && GetLastError() == ERROR_FILE_EXISTS; }},
        {"append, the next cluster free",
         [&] {
             HANDLE h = CreateFileW(u"\\Part01\\five.bin", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
             DWORD n = 0;
             // SetFilePointer has to return the old size of 5000, which also shows that the
             // earlier steps left the file at its full length.
             bool ok = h != INVALID_HANDLE_VALUE && SetFilePointer(h, 0, nullptr, FILE_END) == 5000 &&
                       WriteFile(h, k3.data(), DWORD(k3.size()), &n, nullptr) && n == k3.size();
             CloseHandle(h);
             files[u"\\Part01\\five.bin"] = k5 + k3;
             return ok;
         }},
        {"append, the next cluster taken: a FAT chain",
         [&] {
             // b.bin is made right after a.bin so that it takes the cluster behind it. When a.bin
             // then grows to 5001 bytes, ten clusters of 512, it has to continue beyond b.bin and
             // can no longer be stored as one contiguous run.
             if (!write(u"\\Part01\\a.bin", "a") || !write(u"\\Part01\\b.bin", "b"))
                 return false;
             HANDLE h = CreateFileW(u"\\Part01\\a.bin", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
             DWORD n = 0;
             bool ok = h != INVALID_HANDLE_VALUE && SetFilePointer(h, 0, nullptr, FILE_END) == 1 &&
                       WriteFile(h, k5.data(), DWORD(k5.size()), &n, nullptr) && n == k5.size();
             CloseHandle(h);
             files[u"\\Part01\\a.bin"] = "a" + k5;
             return ok;
         }},
        {"cut, then cut to nothing",
         [&] {
             HANDLE h = CreateFileW(u"\\Part01\\five.bin", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
             // SetEndOfFile cuts at the current position. 700 is no multiple of 512, so the last
             // cluster that is kept is partly used.
             bool ok = h != INVALID_HANDLE_VALUE && SetFilePointer(h, 700, nullptr, FILE_BEGIN) == 700 &&
                       SetEndOfFile(h) && GetFileSize(h, nullptr) == 700;
             CloseHandle(h);
             files[u"\\Part01\\five.bin"] = k5.substr(0, 700);
             // A newly opened handle stands at position 0, so SetEndOfFile without a seek cuts the
             // file to nothing.
             h = CreateFileW(u"\\Part01\\a.bin", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
             ok = ok && h != INVALID_HANDLE_VALUE && SetEndOfFile(h) && GetFileSize(h, nullptr) == 0;
             CloseHandle(h);
             files[u"\\Part01\\a.bin"] = "";
             return ok;
         }},
        {"grown past its written bytes, then written after a gap",
         [&] {
             HANDLE h = CreateFileW(u"\\Part01\\b.bin", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
             DWORD n = 0;
             // The file holds 1 byte, is set to 6000 without any write, and then gets 3 bytes at
             // 9000. Both the grown part and the gap were never written and have to read as zeros.
             bool ok = h != INVALID_HANDLE_VALUE && SetFilePointer(h, 6000, nullptr, FILE_BEGIN) == 6000 &&
                       SetEndOfFile(h) && SetFilePointer(h, 9000, nullptr, FILE_BEGIN) == 9000 &&
                       WriteFile(h, "end", 3, &n, nullptr) && n == 3;
             CloseHandle(h);
             // The sizes add up as 1 + 8999 = 9000 bytes before the text, and 9003 in all.
             files[u"\\Part01\\b.bin"] = "b" + std::string(8999, '\0') + "end";
             return ok;
         }},
        {"renames: in the folder, into another, a long name",
         [&] {
             // b.bin is renamed twice and ends up in Logs. The last move has to fail because
             // LOGS\C.BIN is the same name in another case.
             bool ok = MoveFileW(u"\\Part01\\b.bin", u"\\Part01\\c.bin") &&
                       MoveFileW(u"\\Part01\\c.bin", u"\\Part01\\Logs\\c.bin") &&
                       MoveFileW(u"\\Part01\\empty.txt", longName.c_str()) &&
                       !MoveFileW(u"\\Part01\\five.bin", u"\\Part01\\LOGS\\C.BIN");
             // The expected text is copied to the new name before the old entry is erased.
             files[u"\\Part01\\Logs\\c.bin"] = files[u"\\Part01\\b.bin"];
             files.erase(u"\\Part01\\b.bin");
             files[longName] = "";
             files.erase(u"\\Part01\\empty.txt");
             return ok;
         }},
        {"a name beyond ASCII",
         [&] { return write(u"\\Part01\\Caf\u00e9.txt", "cafe") && get(u"\\Part01\\CAF\u00c9.TXT") == "cafe"; }},
        {"a folder over clusters",
         [&] {
             // The names have 17 or 18 characters, so a file takes four 32-byte entries: the file
             // entry, its stream entry and two for the name. Forty files need 40 * 128 = 5120
             // bytes, more than one cluster of 512 or 4096 bytes.
             bool ok = CreateDirectoryW(u"\\Part01\\Many", nullptr);
             for (int i = 0; ok && i < 40; ++i)
                 ok = write((u"\\Part01\\Many\\file number " + CeSimUtf16(std::to_string(i).c_str()) + u".txt").c_str(),
                            std::to_string(i));
             return ok;
         }},
        {"deletes",
         [&] {
             // Logs still holds a folder and c.bin at this point, so removing it has to fail with
             // ERROR_DIR_NOT_EMPTY. Engine Events is empty once its file is gone.
             bool ok = DeleteFileW(u"\\Part01\\Logs\\Engine Events\\first.txt") &&
                       !RemoveDirectoryW(u"\\Part01\\Logs") && GetLastError() == ERROR_DIR_NOT_EMPTY &&
                       RemoveDirectoryW(u"\\Part01\\Logs\\Engine Events");
             files.erase(u"\\Part01\\Logs\\Engine Events\\first.txt");
             // Every second file is deleted, which leaves unused entries between the 20 that must
             // still be found.
             for (int i = 0; ok && i < 40; i += 2) {
                 std::u16string p = u"\\Part01\\Many\\file number " + CeSimUtf16(std::to_string(i).c_str()) + u".txt";
                 ok = DeleteFileW(p.c_str());
                 files.erase(p);
             }
             return ok;
         }},
        {"a file larger than the free space",
         [&] {
             // 6 MiB cannot fit in the 5 MiB partition, whatever the other files take.
             std::string huge(6 << 20, 'h');
             bool ok = !put(u"\\Part01\\huge.bin", huge) && GetLastError() == ERROR_DISK_FULL;
             // The delete stands first so that it runs even if the write gave the wrong result.
             // The part of the file that did fit would otherwise take the space and turn up in the
             // final comparison.
             return DeleteFileW(u"\\Part01\\huge.bin") && ok;
         }},
    };
    const char *formats[] = {"", "-c 512"};
    for (const char *format : formats) {
        SCOPED_TRACE(format);
        // The volume is made anew for each format, so the expected files start from nothing as
        // well.
        files.clear();
        // The volume is made in a file of its own and copied to sector 86016. conv=notrunc keeps
        // the rest of the image, with the partition table and the first partition, in place.
        ASSERT_EQ(shell("rm -f '" + image + ".exfat' && truncate -s 5M '" + image + ".exfat' && mkfs.exfat " + format +
                        " '" + image + ".exfat' >/dev/null && dd if='" + image + ".exfat' of='" + image +
                        "' bs=512 seek=86016 conv=notrunc status=none"),
                  0);
        std::string dump = runFolder() + "/tree", report;
        for (const auto &step : steps) {
            EXPECT_TRUE(step.run()) << step.what << ": " << GetLastError();
            // Checked after every step, so that damage is reported with the step that caused it.
            // After the last step the dump folder holds the final tree, which is compared below.
            EXPECT_EQ(exfatCheck(image, 86016ull * 512, 5 << 20, dump, &report), 0) << step.what << "\n" << report;
        }
        // read back by the engine in a new mount and by the checker's own reader
        std::map<std::string, std::string> dumped, wanted;
        // Keys are paths relative to the dump folder, with a leading slash. Folders are passed
        // over, so the comparison covers files and their contents.
        for (const auto &e : std::filesystem::recursive_directory_iterator(dump))
            if (e.is_regular_file())
                dumped[e.path().string().substr(dump.size())] = readFile(e.path().string());
        for (const auto &f : files) {
            EXPECT_EQ(get(f.first.c_str()), f.second) << CeSimUtf8(f.first.c_str());
            // Brings the path into the form of the dump's keys: \Part01\Logs\c.bin loses its first
            // 7 characters and becomes /Logs/c.bin.
            std::string host = CeSimUtf8(f.first.c_str()).substr(strlen("\\Part01"));
            std::replace(host.begin(), host.end(), '\\', '/');
            wanted[host] = f.second;
        }
        EXPECT_EQ(dumped, wanted);
    }
}

// The names of a folder's entries, as FindFirstFileW lists them.
std::map<std::u16string, DWORD> listing(const std::u16string &folder)
{
    std::map<std::u16string, DWORD> names;
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW((folder + u"\\*").c_str(), &fd);
    // A folder without entries and one that cannot be listed both give an empty map, so callers
    // compare against what they expect to find.
    if (f == INVALID_HANDLE_VALUE)
        return names;
    do
        names[fd.cFileName] = fd.dwFileAttributes;
    while (FindNextFileW(f, &fd));
    FindClose(f);
    return names;
}

// FAT12, FAT16 and FAT32 volumes that mkfs.fat made and mtools filled are read alike: the fixed
// root folder of FAT12/16 to its last slot, long names, folders, a file whose clusters were
// split by a delete, seeks, stamps and the two missing-name errors. FAT12 and FAT16 volumes
// are read only: every change fails with ERROR_ACCESS_DENIED and not a byte of the image moves.
TEST_F(FatFolders, Fat12AndFat16PartitionsAreReadLikeFat32)
{
    struct Kind {
        // The number of clusters decides the FAT type, so sizes and -s belong together. 8192 KiB
        // in clusters of 8 sectors are at most 2048 clusters, below FAT12's limit of 4085. With
        // one sector each they are about 16,000, within FAT16's range. The -r value is the number
        // of slots in the fixed root folder.
        const char *name, *format, *blocks; // mkfs.fat's arguments and volume size in KiB
        // False for the two kinds that are served read only. It also tells the fixed root folders
        // from the FAT32 one that can grow.
        bool writable;
    } kinds[] = {
        {"FAT12", "-F 12 -s 8 -a -r 16", "8192", false},
        {"FAT16", "-F 16 -s 1 -a -r 32", "8192", false},
        {"FAT32", "-F 32 -s 1", "", true},
    };
    std::string big, piece(9000, 'p');
    for (int i = 0; i < 70000; ++i)
        big.push_back(char((i * 7 + i / 251) & 0xFF));
    std::string src = runFolder() + "/src", scratch = runFolder() + "/vol.img";
    ASSERT_EQ(shell("rm -rf '" + src + "' && mkdir -p '" + src + "'"), 0);
    ASSERT_TRUE(writeFile(src + "/big.bin", big));
    ASSERT_TRUE(writeFile(src + "/piece.bin", piece));
    ASSERT_TRUE(writeFile(src + "/boot.txt", "boot line\r\n"));
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        // a file over clusters, split around another file by a delete
        std::string m = "MTOOLS_SKIP_CHECK=1 ", at = " -i '" + scratch + "' ";
        // The order makes the split. a.bin takes 18 clusters of 512 bytes or 3 of 4096, b.txt
        // lands behind it, and deleting a.bin leaves a hole that the 70000 bytes of big.bin cannot
        // fit into.
        const std::string made[] = {
            "rm -f '" + scratch + "'",
            "truncate -s 40M '" + scratch + "'",
            "mkfs.fat " + std::string(k.format) + " -n " + k.name + " '" + scratch + "' " + k.blocks +
                " >/dev/null 2>&1",
            m + "mmd" + at + "'::/Logs' '::/Logs/Engine Events'",
            m + "mcopy" + at + "'" + src + "/piece.bin' ::/a.bin",
            m + "mcopy" + at + "'" + src + "/boot.txt' ::/Logs/b.txt",
            m + "mdel" + at + "::/a.bin",
            m + "mcopy" + at + "'" + src + "/big.bin' '::/Logs/Engine Events/big frag.bin'",
            m + "mcopy" + at + "'" + src + "/boot.txt' '::/A rather long name for a log file.txt'",
        };
        // Taken around the host's copies, because the stamp checked later is the one mcopy gave to
        // b.txt.
        time_t before = time(nullptr);
        for (const auto &step : made)
            ASSERT_EQ(shell(step), 0) << step;
        time_t after = time(nullptr);
        // the root folder filled with short names to its last slot (FAT32's grows: 40 of them)
        std::map<std::u16string, DWORD> root{{u"Logs", FILE_ATTRIBUTE_DIRECTORY},
                                             {u"A rather long name for a log file.txt", FILE_ATTRIBUTE_NORMAL}};
        std::map<std::u16string, std::string> rootFiles;
        for (int i = 0; i < 40; ++i) {
            // A short upper-case name takes a single slot, so the root folder can be filled to the
            // last one. The long name above takes four: three for its 37 characters at 13 each,
            // and the short entry.
            std::string n = "R" + std::to_string(i) + ".TXT";
            // A failing copy is the expected way to notice a full root folder, so it ends the loop
            // and is not an error. The file's text is its number, so mixed-up files would show.
            if (shell("printf " + std::to_string(i) + " >'" + src + "/r' && " + m + "mcopy" + at + "'" + src +
                      "/r' ::/" + n + " 2>/dev/null") != 0)
                break;
            root[w(n)] = FILE_ATTRIBUTE_NORMAL;
            rootFiles[w(n)] = std::to_string(i);
        }
        // Root folders of 16 and 32 slots must run out before 40 files, while the FAT32 one takes
        // them all. Otherwise the last slot would not have been tested.
        EXPECT_EQ(rootFiles.size() < 40, !k.writable);
        // Sector 2048 is the start of the first partition, and the 40 MiB scratch file fills it
        // exactly. conv=notrunc keeps what lies behind it.
        ASSERT_EQ(shell("dd if='" + scratch + "' of='" + image + "' bs=512 seek=2048 conv=notrunc status=none"), 0);
        // Read after the volume is in place and before the first access through the file calls, so
        // that even a changed stamp would show in the comparison below.
        std::string original = readFile(image);

        // mkfs.fat was given a volume label with -n, and the root folder keeps it as an entry. It
        // must not be listed as a file.
        EXPECT_EQ(listing(u"\\Part00"), root);
        for (const auto &f : rootFiles)
            EXPECT_EQ(get((u"\\Part00\\" + f.first).c_str()), f.second) << CeSimUtf8(f.first.c_str());
        EXPECT_EQ(get(u"\\PART00\\a rather long name for a log file.TXT"), "boot line\r\n");
        EXPECT_EQ(listing(u"\\Part00\\logs"),
                  (std::map<std::u16string, DWORD>{{u"Engine Events", FILE_ATTRIBUTE_DIRECTORY},
                                                   {u"b.txt", FILE_ATTRIBUTE_NORMAL}}));
        EXPECT_EQ(get(u"\\Part00\\Logs\\B.TXT"), "boot line\r\n");
        EXPECT_EQ(get(u"\\Part00\\Logs\\Engine Events\\big frag.bin"), big);
        int64_t written = writtenAt(u"\\Part00\\Logs\\b.txt");
        EXPECT_GE(written, int64_t(before) - 2);
        EXPECT_LE(written, int64_t(after) + 2);
        // The positions jump forwards and back. 8192 falls on a cluster boundary, the reads at
        // 4095 and 16380 run across one, and 69990 leaves 10 bytes up to the end.
        expectSeeks(u"\\Part00\\Logs\\Engine Events\\big frag.bin", big, {40000u, 100u, 16380u, 4095u, 69990u, 8192u});
        expectMissing(u"\\Part00", u"Logs", u"b.txt");

        if (!k.writable) {
            const std::pair<const char *, std::function<BOOL()>> changes[] = {
                {"create", [] { return put(u"\\Part00\\Logs\\new.txt", "x"); }},
                {"rewrite", [] { return put(u"\\Part00\\Logs\\b.txt", "x"); }},
                {"append",
                 [] {
                     HANDLE a =
                         CreateFileW(u"\\Part00\\Logs\\b.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
                     // Nothing is written: opening an existing file for writing has to be refused
                     // on its own.
                     return a != INVALID_HANDLE_VALUE && CloseHandle(a);
                 }},
                {"folder", [] { return CreateDirectoryW(u"\\Part00\\New", nullptr); }},
                {"delete", [] { return DeleteFileW(u"\\Part00\\Logs\\b.txt"); }},
                {"rename", [] { return MoveFileW(u"\\Part00\\Logs\\b.txt", u"\\Part00\\Logs\\c.txt"); }},
                {"move", [] { return MoveFileW(u"\\Part00\\Logs\\b.txt", u"\\Part00\\b.txt"); }},
                {"remove folder", [] { return RemoveDirectoryW(u"\\Part00\\Logs\\Engine Events"); }},
            };
            for (const auto &c : changes) {
                // Clears the previous ERROR_ACCESS_DENIED, which all the changes here share and
                // which would hide a call that sets no error.
                SetLastError(0);
                EXPECT_FALSE(c.second()) << c.first;
                EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED)) << c.first;
            }
            // Compared inside EXPECT_TRUE so that a failure does not print two images of 96 MiB.
            EXPECT_TRUE(readFile(image) == original) << "the image changed";
        } else {
            EXPECT_TRUE(put(u"\\Part00\\Logs\\new.txt", "x"));
        }
        std::string out;
        // The scratch file is reused for a copy of the partition as it is now, including new.txt
        // on FAT32, so that fsck.fat sees the volume from its first byte.
        EXPECT_EQ(tool("dd if='" + image + "' of='" + scratch + "' bs=1M skip=1 count=40 status=none && fsck.fat -n '" +
                           scratch + "'",
                       &out),
                  0)
            << out;
    }
}

TEST_F(FatFolders, PartitionsWithoutFat32AndDismountedOnesAreNotServed)
{
    // Part01 holds no FAT32 volume: the path stays the root folder's
    EXPECT_FALSE(CreateDirectoryW(u"\\Part01\\Logs", nullptr));
    EXPECT_EQ(GetFileAttributesW(u"\\Part01"), INVALID_FILE_ATTRIBUTES);
    HANDLE store = OpenStore(u"DSK1:");
    ASSERT_NE(store, INVALID_HANDLE_VALUE);
    // The partition is opened through its store, and the handle stays usable across the dismount:
    // the same one mounts it again below.
    HANDLE part = OpenPartition(store, u"Part00");
    ASSERT_NE(part, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(DismountPartition(part));
    // With the partition dismounted the path has no volume behind it, so creating a file there
    // must fail and not end up somewhere else.
    EXPECT_FALSE(put(u"\\Part00\\file.txt", "x"));
    ASSERT_TRUE(MountPartition(part));
    // The same call that failed above succeeds after the mount, which shows that the dismount
    // caused the failure.
    EXPECT_TRUE(put(u"\\Part00\\file.txt", "x"));
    CloseHandle(part);
    CloseHandle(store);
}

} // namespace
