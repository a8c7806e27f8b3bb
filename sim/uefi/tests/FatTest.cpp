// The FAT32 driver against volumes made and checked by the host's tools.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "UefiSim.h"

namespace {

// The protocol calls take the address of a plain EFI_GUID, so the macro initialisers need named,
// non-const objects.
EFI_GUID kSfs = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
EFI_GUID kInfo = EFI_FILE_INFO_ID;
EFI_GUID kFsInfo = EFI_FILE_SYSTEM_INFO_ID;
const UINT64 RW = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
// Open is expected to accept three mode sets only: read, RW and RWC. BadOpens checks that write
// alone and read with create are refused.
const UINT64 RWC = RW | EFI_FILE_MODE_CREATE;

// Runs a shell command and returns its output. The exit code is taken out of the wait status, so a
// tool that exits with 1 gives 1 and not 256. A failed popen or a command ended by a signal gives
// -1, which no check for 0 can mistake for success.
std::string sh(const std::string &cmd, int *status)
{
    std::string out;
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = p ? pclose(p) : -1;
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// Widens byte by byte, so it is right for ASCII names only; a multi-byte UTF-8 character would
// become several wrong units.
std::u16string w(const std::string &s) { return std::u16string(s.begin(), s.end()); }

// Gives each test its own simulator and temporary directory. A test calls volume() first, which
// fills img, disk and root; the other helpers rely on them. Changes go in through the driver's
// file protocol and are then judged from outside by expectClean() and mtools(), which read the
// same image file.
class Fat : public ::testing::Test {
protected:
    void SetUp() override
    {
        bs = UefiSimStart()->BootServices;
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char t[] = "/tmp/uefi-fat-XXXXXX";
        dir = mkdtemp(t);
    }
    void TearDown() override
    {
        // The simulator stops first because the attached image lies in the directory removed next.
        UefiSimStop();
        std::filesystem::remove_all(dir);
    }
    // Makes, formats and attaches an image, then opens its root. FAT32 is forced because mkfs.fat
    // would otherwise choose the FAT width by size. The ASSERT macros need a void function and
    // leave only this one, not the calling test.
    void volume(const std::string &size, const std::string &mkfsArgs = "")
    {
        img = dir + "/disk";
        int st;
        std::string out =
            sh("truncate -s " + size + " " + img + " && mkfs.fat -F 32 -n SIMFAT " + mkfsArgs + " " + img, &st);
        ASSERT_EQ(0, st) << out;
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachDisk(img, 512, &disk));
        EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = nullptr;
        ASSERT_EQ(EFI_SUCCESS, bs->HandleProtocol(disk, &kSfs, (VOID **)&fs));
        ASSERT_EQ(EFI_SUCCESS, fs->OpenVolume(fs, &root));
    }
    // Checks the status against want and hands back a handle only where success was expected. A
    // mismatch is recorded without ending the test, so callers that go on to use the handle check
    // it for null first.
    EFI_FILE_PROTOCOL *open(EFI_FILE_PROTOCOL *d, const std::string &name, UINT64 mode = RWC, UINT64 attr = 0,
                            EFI_STATUS want = EFI_SUCCESS)
    {
        EFI_FILE_PROTOCOL *f = nullptr;
        std::u16string n = w(name);
        EXPECT_EQ(want, d->Open(d, &f, const_cast<CHAR16 *>(n.c_str()), mode, attr)) << name;
        return want == EFI_SUCCESS ? f : nullptr;
    }
    void put(const std::string &name, const std::string &data)
    {
        EFI_FILE_PROTOCOL *f = open(root, name);
        ASSERT_NE(nullptr, f);
        // Write takes the wanted count in n and leaves the written count there, hence the second
        // check below.
        UINTN n = data.size();
        EXPECT_EQ(EFI_SUCCESS, f->Write(f, &n, const_cast<char *>(data.data())));
        EXPECT_EQ(data.size(), n);
        f->Close(f);
    }
    // Reads from the current position, not from the start, so a caller that has just written must
    // seek to 0 first. A read error ends the loop like the end of the file does and shows up as
    // missing text in the caller's comparison.
    std::string get(EFI_FILE_PROTOCOL *f)
    {
        std::string out;
        char buf[100000];
        for (;;) {
            // Read overwrites n with the count it delivered, so the capacity is set again on each
            // pass. The capacity is no multiple of 512: a second pass starts 160 bytes into a
            // sector, which also exercises unaligned reads.
            UINTN n = sizeof buf;
            if (EFI_ERROR(f->Read(f, &n, buf)) || n == 0)
                break;
            out.append(buf, n);
        }
        return out;
    }
    // Lists a directory in the order its entries are read, which the tests compare exactly. The
    // position belongs to the handle, so it is rewound first and is left at the end.
    std::vector<std::string> names(EFI_FILE_PROTOCOL *d)
    {
        std::vector<std::string> v;
        d->SetPosition(d, 0);
        // Each read of a directory yields one EFI_FILE_INFO, whose 64-bit fields need this
        // alignment.
        alignas(8) UINT8 buf[1112];
        for (;;) {
            UINTN n = sizeof buf;
            if (EFI_ERROR(d->Read(d, &n, buf)) || n == 0)
                break;
            std::string s;
            for (CHAR16 *c = reinterpret_cast<EFI_FILE_INFO *>(buf)->FileName; *c; ++c)
                s += (char)*c;
            v.push_back(s);
        }
        return v;
    }
    void expectClean()
    {
        int st;
        // With -n fsck.fat only reports and repairs nothing, so the image stays as the driver left
        // it. It exits with 0 only if it found no errors.
        std::string out = sh("fsck.fat -n " + img, &st);
        EXPECT_EQ(0, st) << out;
    }
    std::string mtools(const std::string &cmd)
    {
        int st;
        // The variable turns off mtools' own plausibility checks of the image. As a prefix it
        // holds for the first command of cmd, so pass a single command.
        std::string out = sh("MTOOLS_SKIP_CHECK=1 " + cmd, &st);
        EXPECT_EQ(0, st) << cmd << "\n" << out;
        return out;
    }
    // Belongs to the running simulator; a test that stops and restarts it must fetch this again,
    // and attach the disk and open root anew.
    EFI_BOOT_SERVICES *bs;
    std::string dir, img;
    EFI_HANDLE disk = nullptr;
    EFI_FILE_PROTOCOL *root = nullptr;
};

TEST_F(Fat, NamesShortAndLong)
{
    volume("256M");
    const char *files[] = {
        "README.TXT",        "packages",          "Download.st", "A very long file name with spaces.data",
        "LongFileName1.txt", "LongFileName2.txt", "bdl.hdr"};
    for (const char *f : files)
        put(f, std::string("content of ") + f);
    EFI_FILE_PROTOCOL *d = open(root, "Repository", RWC, EFI_FILE_DIRECTORY);
    EFI_FILE_PROTOCOL *dc = open(d, "2024.01.15", RWC, EFI_FILE_DIRECTORY);
    // A new subdirectory holds exactly these two entries, while the root, checked below, has
    // neither.
    EXPECT_EQ((std::vector<std::string>{".", ".."}), names(dc));
    dc->Close(dc);
    d->Close(d);
    std::vector<std::string> want(files, files + 7);
    want.push_back("Repository");
    EXPECT_EQ(want, names(root));
    // names are found whatever their case, and keep the case they were made with
    EFI_FILE_PROTOCOL *f = open(root, "DOWNLOAD.ST", EFI_FILE_MODE_READ);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ("content of Download.st", get(f));
    alignas(8) UINT8 buf[300];
    UINTN n = sizeof buf;
    ASSERT_EQ(EFI_SUCCESS, f->GetInfo(f, &kInfo, &n, buf));
    EXPECT_EQ(u"Download.st", std::u16string(reinterpret_cast<EFI_FILE_INFO *>(buf)->FileName));
    f->Close(f);
    // The leading backslash starts at the root. The two \"..\" then climb from 2024.01.15 to
    // Repository and on to the root, where packages lies.
    f = open(root, "\\Repository\\2024.01.15\\..\\..\\packages", EFI_FILE_MODE_READ);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ("content of packages", get(f));
    f->Close(f);
    // Host tools read the image file itself, so whatever the driver may still hold back has to be
    // written first.
    root->Flush(root);
    expectClean();
    std::string out = mtools("mdir -b -i " + img + " ::/");
    for (const char *name : files)
        EXPECT_NE(std::string::npos, out.find(std::string("::/") + name)) << name << "\n" << out;
    out = mtools("mdir -a -i " + img + " ::/");
    // Both long names shorten to the same six letters, so the numeric tail must tell them apart:
    // LONGFI plus ~1 fills the eight characters, and the second file needs ~2.
    EXPECT_NE(std::string::npos, out.find("LONGFI~1 TXT")) << out;
    EXPECT_NE(std::string::npos, out.find("LONGFI~2 TXT")) << out;
    EXPECT_EQ("content of A very long file name with spaces.data",
              mtools("mtype -i " + img + " '::/A very long file name with spaces.data'"));
}

TEST_F(Fat, BadOpens)
{
    volume("128M");
    put("file", "x");
    // Each row breaks one rule: a missing name, two bad mode sets, a forbidden character, an
    // undefined attribute bit, a path through a missing directory (create makes the last part
    // only), a path through a plain file, and a step above the root.
    struct Case {
        const char *name;
        UINT64 mode, attr;
        EFI_STATUS status;
    } cases[] = {
        {"missing", EFI_FILE_MODE_READ, 0, EFI_NOT_FOUND},
        {"file", EFI_FILE_MODE_WRITE, 0, EFI_INVALID_PARAMETER},
        {"file", EFI_FILE_MODE_READ | EFI_FILE_MODE_CREATE, 0, EFI_INVALID_PARAMETER},
        {"a*b", RWC, 0, EFI_INVALID_PARAMETER},
        {"new", RWC, 0x40, EFI_INVALID_PARAMETER},
        {"nodir\\file", RWC, 0, EFI_NOT_FOUND},
        {"file\\below", RWC, 0, EFI_NOT_FOUND},
        {"..", EFI_FILE_MODE_READ, 0, EFI_NOT_FOUND},
    };
    for (const auto &c : cases)
        open(root, c.name, c.mode, c.attr, c.status);
    EFI_FILE_PROTOCOL *f = open(root, "file", EFI_FILE_MODE_READ);
    UINTN n = 1;
    EXPECT_EQ(EFI_ACCESS_DENIED, f->Write(f, &n, (VOID *)"y")) << "opened for reading";
    open(f, "other", EFI_FILE_MODE_READ, 0, EFI_NOT_FOUND);
    f->Close(f);
}

TEST_F(Fat, DataPositionsAndSizes)
{
    volume("256M");
    EFI_FILE_PROTOCOL *f = open(root, "big.bin");
    std::string data(5 * 1024 * 1024 + 123, 0);
    // The product alone repeats every 256 bytes, so exchanged clusters could go unseen. The
    // shifted term adds one per 4096 bytes: byte 0 is 0 and byte 4096 is 1.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = (char)(i * 131 + (i >> 12));
    // The second write starts at offset 1, inside a sector; the third starts at 4096, on a
    // boundary, and spans many clusters; the last ends 123 bytes past a boundary.
    size_t parts[] = {1, 4095, 3 * 1024 * 1024, data.size() - 4096 - 3 * 1024 * 1024};
    size_t at = 0;
    for (size_t p : parts) {
        UINTN n = p;
        ASSERT_EQ(EFI_SUCCESS, f->Write(f, &n, &data[at]));
        at += p;
    }
    UINT64 pos = 0;
    f->GetPosition(f, &pos);
    EXPECT_EQ(data.size(), pos);
    f->SetPosition(f, 0);
    EXPECT_EQ(data, get(f));
    // overwrite in the middle, then read from the end mark
    f->SetPosition(f, 10000);
    UINTN n = 5;
    f->Write(f, &n, (VOID *)"HELLO");
    memcpy(&data[10000], "HELLO", 5);
    // All ones is the UEFI value for the end of the file, not a real offset.
    f->SetPosition(f, 0xFFFFFFFFFFFFFFFFull);
    f->GetPosition(f, &pos);
    EXPECT_EQ(data.size(), pos);
    // Seeking past the end is allowed and only the read fails. A read exactly at the end succeeds
    // with 0 bytes, which is how get() stops.
    f->SetPosition(f, data.size() + 1);
    n = 10;
    char c[10];
    EXPECT_EQ(EFI_DEVICE_ERROR, f->Read(f, &n, c)) << "beyond the end";
    // the size changes through SetInfo: growing reads zeros, shrinking frees clusters
    alignas(8) UINT8 buf[300];
    n = sizeof buf;
    ASSERT_EQ(EFI_SUCCESS, f->GetInfo(f, &kInfo, &n, buf));
    auto *info = reinterpret_cast<EFI_FILE_INFO *>(buf);
    // SetInfo takes the whole record, so it is filled by GetInfo first and only the size is
    // changed; the name stays and nothing is renamed.
    info->FileSize = data.size() + 50000;
    ASSERT_EQ(EFI_SUCCESS, f->SetInfo(f, &kInfo, info->Size, info));
    data.append(50000, '\0');
    f->SetPosition(f, 0);
    EXPECT_EQ(data, get(f));
    f->Flush(f);
    std::string copy = dir + "/copy";
    mtools("mcopy -n -i " + img + " ::/big.bin " + copy);
    FILE *cf = fopen(copy.c_str(), "rb");
    std::string back(data.size(), 0);
    ASSERT_EQ(data.size(), fread(&back[0], 1, data.size(), cf));
    fclose(cf);
    EXPECT_TRUE(back == data) << "the host reads what was written";
    n = sizeof buf;
    // info still points into buf, so this call refreshes the record that the next lines edit.
    f->GetInfo(f, &kInfo, &n, buf);
    info->FileSize = 100;
    ASSERT_EQ(EFI_SUCCESS, f->SetInfo(f, &kInfo, info->Size, info));
    // The position was left at the old end, far beyond the new 100 bytes.
    f->SetPosition(f, 0);
    EXPECT_EQ(data.substr(0, 100), get(f));
    f->Close(f);
    // Clusters cut off by the shrink but not freed would be reported here.
    expectClean();
}

TEST_F(Fat, DeleteAndDirectories)
{
    volume("128M");
    EFI_FILE_PROTOCOL *d = open(root, "dir", RWC, EFI_FILE_DIRECTORY);
    EFI_FILE_PROTOCOL *f = open(d, "inner.txt");
    f->Close(f);
    // Delete closes the handle even when it deletes nothing, so d is opened again below. The
    // status is a warning, which EFI_ERROR does not count as an error.
    EXPECT_EQ(EFI_WARN_DELETE_FAILURE, d->Delete(d)) << "not empty";
    d = open(root, "dir", RW);
    EXPECT_EQ((std::vector<std::string>{".", "..", "inner.txt"}), names(d));
    // a buffer too small for the next entry keeps the position
    alignas(8) UINT8 small[8];
    d->SetPosition(d, 0);
    UINTN n = sizeof small;
    EXPECT_EQ(EFI_BUFFER_TOO_SMALL, d->Read(d, &n, small));
    // The call returns the size it needs: 80 bytes of fixed fields plus two 16-bit units make 84.
    EXPECT_EQ(SIZE_OF_EFI_FILE_INFO + 2 * 2, n) << "\".\" and its terminator";
    f = open(d, "inner.txt", RW);
    EXPECT_EQ(EFI_SUCCESS, f->Delete(f));
    EXPECT_EQ(EFI_SUCCESS, d->Delete(d));
    EXPECT_TRUE(names(root).empty());
    EXPECT_EQ(EFI_WARN_DELETE_FAILURE, root->Delete(root)) << "the root stays";
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = nullptr;
    bs->HandleProtocol(disk, &kSfs, (VOID **)&fs);
    // The refused Delete closed root as well, so the fixture gets a fresh handle.
    fs->OpenVolume(fs, &root);
    expectClean();
}

TEST_F(Fat, RenameAndMove)
{
    volume("128M");
    EFI_FILE_PROTOCOL *a = open(root, "a", RWC, EFI_FILE_DIRECTORY);
    EFI_FILE_PROTOCOL *b = open(a, "b", RWC, EFI_FILE_DIRECTORY);
    EFI_FILE_PROTOCOL *c = open(b, "c.dir", RWC, EFI_FILE_DIRECTORY);
    EFI_FILE_PROTOCOL *x = open(c, "payload.bin");
    UINTN n = 7;
    x->Write(x, &n, (VOID *)"payload");
    x->Close(x);
    put("target", "t");
    // Renames or moves through SetInfo, where a changed FileName may be a path. Size has to cover
    // the new name and its terminator: ..\\..\\moved has 11 characters, so 80 + 12 * 2 = 104. The
    // name must fit what buf leaves after the fixed fields.
    auto rename = [&](EFI_FILE_PROTOCOL *f, const std::u16string &to) {
        alignas(8) UINT8 buf[600];
        UINTN size = sizeof buf;
        EXPECT_EQ(EFI_SUCCESS, f->GetInfo(f, &kInfo, &size, buf));
        auto *info = reinterpret_cast<EFI_FILE_INFO *>(buf);
        memcpy(info->FileName, to.c_str(), (to.size() + 1) * 2);
        info->Size = SIZE_OF_EFI_FILE_INFO + (to.size() + 1) * 2;
        return f->SetInfo(f, &kInfo, info->Size, info);
    };
    // c lies in \\a\\b, so two steps up reach the root, where target exists; a third step, tried
    // below, has nowhere to go.
    EXPECT_EQ(EFI_ACCESS_DENIED, rename(c, u"..\\..\\target")) << "the name is taken";
    // Moving a directory beneath itself would cut it off from the root and close the tree into a
    // ring.
    EXPECT_EQ(EFI_ACCESS_DENIED, rename(a, u"a\\b\\inside")) << "not into itself";
    EXPECT_EQ(EFI_NOT_FOUND, rename(c, u"..\\..\\..\\above")) << "nothing above the root";
    ASSERT_EQ(EFI_SUCCESS, rename(c, u"..\\..\\moved")) << "relative to the entry's directory";
    EXPECT_EQ((std::vector<std::string>{"a", "target", "moved"}), names(root));
    EXPECT_EQ((std::vector<std::string>{".", ".."}), names(b));
    // the open handle follows its file, and ".." of the moved directory is the root now
    EFI_FILE_PROTOCOL *p = open(c, "payload.bin", EFI_FILE_MODE_READ);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ("payload", get(p));
    p->Close(p);
    EFI_FILE_PROTOCOL *up = open(c, "..\\target", EFI_FILE_MODE_READ);
    ASSERT_NE(nullptr, up);
    up->Close(up);
    ASSERT_EQ(EFI_SUCCESS, rename(c, u"Renamed With A Long Name"));
    EXPECT_EQ((std::vector<std::string>{"a", "target", "Renamed With A Long Name"}), names(root));
    // A leading backslash makes the target absolute, whichever directory the entry is in.
    ASSERT_EQ(EFI_SUCCESS, rename(c, u"\\a\\b\\back"));
    EXPECT_EQ((std::vector<std::string>{".", "..", "back"}), names(b));
    c->Close(c);
    b->Close(b);
    a->Close(a);
    expectClean();
    // The file itself was never touched; it has to arrive through the moves of its parent
    // directory.
    EXPECT_EQ("payload", mtools("mtype -i " + img + " ::/a/b/back/payload.bin"));
}

TEST_F(Fat, AFullVolume)
{
    // One sector per cluster keeps the count high enough for FAT32, which needs at least 65525
    // clusters: 40 MiB holds 81920 sectors, less the reserved area and the FATs.
    volume("40M", "-s 1");
    alignas(8) UINT8 buf[200];
    UINTN n = sizeof buf;
    ASSERT_EQ(EFI_SUCCESS, root->GetInfo(root, &kFsInfo, &n, buf));
    UINT64 free = reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(buf)->FreeSpace;
    EXPECT_EQ(u"SIMFAT", std::u16string(reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(buf)->VolumeLabel));
    EFI_FILE_PROTOCOL *f = open(root, "fill");
    // 4096 bytes more than fit, which is eight clusters of 512 bytes.
    std::string chunk(free + 4096, 'f');
    n = chunk.size();
    EXPECT_EQ(EFI_VOLUME_FULL, f->Write(f, &n, &chunk[0]));
    // An exact match also means that the entry for fill took no cluster: the root's first one has
    // room for 16 entries of 32 bytes.
    EXPECT_EQ(free, n) << "what fits is written";
    f->Close(f);
    n = sizeof buf;
    root->GetInfo(root, &kFsInfo, &n, buf);
    EXPECT_EQ(0u, reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(buf)->FreeSpace);
    // Unlike an empty file, a new directory needs a cluster at once for its \".\" and \"..\". The
    // check that follows shows that the failed create left nothing half made.
    f = open(root, "more", RWC, EFI_FILE_DIRECTORY, EFI_VOLUME_FULL);
    expectClean();
}

TEST_F(Fat, WhatTheHostWroteIsRead)
{
    volume("128M");
    // The driver must let go of the volume before the host changes it, or it could work from stale
    // data. volume() cannot be used to attach it again, since it would format the image.
    root->Close(root);
    UefiSimStop();
    bs = UefiSimStart()->BootServices;
    mtools("mmd -i " + img + " '::/Host Folder'");
    std::string src = dir + "/src.txt";
    FILE *fp = fopen(src.c_str(), "w");
    fputs("written by the host", fp);
    fclose(fp);
    mtools("mcopy -i " + img + " " + src + " '::/Host Folder/Some Long Name.txt'");
    ASSERT_EQ(EFI_SUCCESS, UefiSimAttachDisk(img, 512, &disk));
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = nullptr;
    ASSERT_EQ(EFI_SUCCESS, bs->HandleProtocol(disk, &kSfs, (VOID **)&fs));
    ASSERT_EQ(EFI_SUCCESS, fs->OpenVolume(fs, &root));
    EFI_FILE_PROTOCOL *f = open(root, "host folder\\some long name.TXT", EFI_FILE_MODE_READ);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ("written by the host", get(f));
    f->Close(f);
}

// A damaged FAT whose directory chain runs in a loop: reading ends, nothing hangs.
TEST_F(Fat, ALoopInTheFat)
{
    volume("128M");
    EFI_FILE_PROTOCOL *d = open(root, "loop", RWC, EFI_FILE_DIRECTORY);
    ASSERT_NE(nullptr, d);
    d->Close(d);
    // Everything is closed and stopped before the image is patched, so no later write by the
    // driver can undo the damage.
    root->Close(root);
    UefiSimStop();
    FILE *fp = fopen(img.c_str(), "r+b");
    unsigned char bpb[64];
    ASSERT_EQ(64u, fread(bpb, 1, 64, fp));
    // The boot sector stores its numbers low byte first, at offsets fixed by the FAT format.
    unsigned reserved = bpb[14] | (bpb[15] << 8);
    unsigned fatSize = bpb[36] | (bpb[37] << 8) | (bpb[38] << 16) | ((unsigned)bpb[39] << 24);
    unsigned rootCluster = bpb[44] | (bpb[45] << 8);
    unsigned dirCluster = rootCluster + 1; // the first cluster after the root's
    // The entry names its own cluster as the next one: for cluster 3 the bytes are 3, 0, 0, 0, and
    // following the chain from 3 leads to 3 again.
    unsigned char self[4] = {(unsigned char)dirCluster, (unsigned char)(dirCluster >> 8), 0, 0};
    // Both copies of the FAT get the same entry, so the loop is there whichever copy is read.
    for (int f = 0; f < 2; ++f) {
        // The FATs follow the reserved sectors, with 4 bytes per cluster. With 32 reserved sectors
        // and cluster 3, the first copy is patched at 32 * 512 + 12 = 16396.
        fseek(fp, (long)((reserved + f * fatSize) * 512 + dirCluster * 4), SEEK_SET);
        fwrite(self, 1, 4, fp);
    }
    fclose(fp);
    bs = UefiSimStart()->BootServices;
    ASSERT_EQ(EFI_SUCCESS, UefiSimAttachDisk(img, 512, &disk));
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = nullptr;
    ASSERT_EQ(EFI_SUCCESS, bs->HandleProtocol(disk, &kSfs, (VOID **)&fs));
    ASSERT_EQ(EFI_SUCCESS, fs->OpenVolume(fs, &root));
    d = open(root, "loop", RW);
    ASSERT_NE(nullptr, d);
    EXPECT_EQ((std::vector<std::string>{".", ".."}), names(d));
    // A search that finds nothing has to reach the end of the directory, so it must stop as well.
    // No fsck follows, since the image is damaged on purpose.
    open(d, "missing", EFI_FILE_MODE_READ, 0, EFI_NOT_FOUND);
    d->Close(d);
}

TEST_F(Fat, FilesOfAGoneVolumeFail)
{
    volume("128M");
    EFI_FILE_PROTOCOL *f = open(root, "x");
    // With no driver and no child named, each driver is detached from the disk while f and root
    // are still open.
    ASSERT_EQ(EFI_SUCCESS, bs->DisconnectController(disk, nullptr, nullptr));
    UINTN n = 1;
    EXPECT_EQ(EFI_NO_MEDIA, f->Write(f, &n, (VOID *)"x"));
    // Handles outlive the volume: other work on them fails, but Close must still succeed so that
    // their owner can give them up.
    EXPECT_EQ(EFI_SUCCESS, f->Close(f));
    EXPECT_EQ(EFI_SUCCESS, root->Close(root));
    root = nullptr;
}

} // namespace
