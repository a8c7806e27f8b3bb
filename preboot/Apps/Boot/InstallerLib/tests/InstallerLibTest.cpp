// The installer library's rules on a FAT32 volume of the stand-in: package lists, install modes,
// version files and the install decision, package headers, ".lz" decompression, file names.
#include <gtest/gtest.h>

#include <string.h>

#include "BundleMaker.h"
#include "InstallerLib.h"
#include "PbTestEnv.h"
#include "Protocol/MbrPartitioner.h"

using namespace pbtest;

namespace {

class InstallerLib : public UefiTest {
protected:
    void SetUp() override
    {
        UefiTest::SetUp();
        img = makeImage(tmp, "vol.img", 64ull << 20);
        int st = 0;
        std::string out = run("mkfs.fat -F 32 " + quote(img), &st);
        ASSERT_EQ(0, st) << out;
        attach(img);
        ASSERT_EQ(1u, volumes().size());
        vol = volumes()[0];
        root = openRoot(vol);
        InstLibInit(UefiSimCoreImage(), gST, nullptr);
    }
    void TearDown() override
    {
        if (root)
            root->Close(root);
        UefiTest::TearDown();
    }
    EFI_FILE_PROTOCOL *dir(const std::string &path)
    {
        putFile(root, path + "/.keep", "");
        std::string p = path;
        for (char &c : p)
            if (c == '/')
                c = '\\';
        EFI_FILE_PROTOCOL *d = nullptr;
        EXPECT_EQ(EFI_SUCCESS, OpenFsPath(vol, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0, &d, "%s", p.c_str()));
        return d;
    }
    std::string img;
    EFI_HANDLE vol = nullptr;
    EFI_FILE_PROTOCOL *root = nullptr;
};

TEST(PackageLines, Table)
{
    struct Case {
        std::string text;
        std::vector<std::string> names;
    } cases[] = {
        {"a\r\nb\rc\n", {"a", "b", "c"}},
        {"G\\P\\1\r\nG\\Q\\2", {"G\\P\\1", "G\\Q\\2"}},
        {"a\r\n", {"a"}},
        {"x\r", {"x\r"}}, // a CR as the very last byte stays part of the name
        {"a\n\nb", {"a", "", "b"}},
        {"", {}},
    };
    UefiSimStart();
    PbLibInit(UefiSimCoreImage(), UefiSimSystemTable());
    for (const auto &c : cases) {
        CHAR8 **names = nullptr;
        UINTN n = 0;
        ASSERT_EQ(EFI_SUCCESS, SplitPackageLines(c.text.data(), c.text.size(), &names, &n));
        std::vector<std::string> got(names, names + n);
        EXPECT_EQ(c.names, got) << c.text;
        FreeNames(names, n);
    }
    UefiSimStop();
}

TEST_F(InstallerLib, InstallModes)
{
    EFI_FILE_PROTOCOL *settings = dir("Repository/G/P");
    UINT32 mode = 9;
    EXPECT_EQ(EFI_NOT_FOUND, ReadInstallFlags(settings, &mode)) << "missing: the callers take automatic";
    struct Case {
        std::string bytes;
        EFI_STATUS status;
        UINT32 mode;
    } cases[] = {
        {std::string("\x02\0\0\0", 4), EFI_SUCCESS, INSTALL_MODE_FORCE},
        {std::string("\x01\0\0\0", 4), EFI_SUCCESS, INSTALL_MODE_DISABLED},
        {std::string("\x07\0\0\0", 4), EFI_SUCCESS, INSTALL_MODE_AUTO},
        {std::string("\x02\0\0", 3), EFI_VOLUME_CORRUPTED, 99}, // under 4 bytes: damaged
    };
    for (const auto &c : cases) {
        EFI_FILE_PROTOCOL *f = nullptr;
        if (!EFI_ERROR(settings->Open(settings, &f, const_cast<CHAR16 *>(u"installflags"),
                                      EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0)))
            f->Delete(f);
        putFile(settings, "installflags", c.bytes);
        mode = 99;
        EXPECT_EQ(c.status, ReadInstallFlags(settings, &mode)) << c.bytes.size();
        EXPECT_EQ(c.mode, mode);
    }
    EXPECT_EQ(EFI_INVALID_PARAMETER, WriteInstallFlags(settings, 3));
    // writing keeps the file's length: 4 bytes at offset 0
    EFI_FILE_PROTOCOL *f = nullptr;
    settings->Open(settings, &f, const_cast<CHAR16 *>(u"installflags"), EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
    f->Delete(f);
    putFile(settings, "installflags", std::string("\x02\0\0\0\x55\x66", 6));
    ASSERT_EQ(EFI_SUCCESS, WriteInstallFlags(settings, INSTALL_MODE_AUTO));
    std::string data;
    getFile(settings, "installflags", &data);
    EXPECT_EQ(std::string("\0\0\0\0\x55\x66", 6), data);
    settings->Close(settings);
}

TEST_F(InstallerLib, VersionFileDecision)
{
    EFI_FILE_PROTOCOL *settings = dir("Repository/G/Pak");
    PakHeader h = {};
    h.Revision[0] = 1;
    h.Revision[1] = 2;
    strcpy(h.Datecode, "2024.1");
    strcpy(h.GroupName, "G");
    strcpy(h.PakName, "Pak");
    INSTALL_ENTRY e = {};
    e.Settings = settings;
    e.Header = &h;
    VER_FILE same;
    VerFileOf(&h, &same);
    auto ver = [](UINT32 r0, const char *date) {
        VER_FILE v = {};
        v.Revision[0] = r0;
        v.Revision[1] = 2;
        strcpy(v.Datecode, date);
        return std::string(reinterpret_cast<const char *>(&v), sizeof v);
    };
    std::string noNul(VER_FILE_SIZE, 'x');
    struct Case {
        const char *what;
        UINT32 mode; // 9: no installflags
        const char *verFile; // nullptr: none
        std::string content;
        EFI_STATUS decision;
        const char *line;
    } cases[] = {
        {"no version file, even disabled", INSTALL_MODE_DISABLED, nullptr, "", EFI_SUCCESS,
         "No .ver file found, reinstalling"},
        {"a short version file", 9, "Pak.ver", ver(1, "2024.1").substr(0, 200), EFI_SUCCESS,
         "Can't read .ver file reinstalling"},
        {"a datecode without its NUL", 9, "Pak.ver", noNul, EFI_SUCCESS, "Can't read .ver file reinstalling"},
        {"disabled", INSTALL_MODE_DISABLED, "Pak.ver", ver(7, "other"), EFI_NOT_STARTED,
         "Install mode set to disable, will not install"},
        {"another revision", 9, "Pak.ver", ver(7, "2024.1"), EFI_SUCCESS, "Revision mismatch, will install"},
        {"another datecode", INSTALL_MODE_AUTO, "Pak.ver", ver(1, "2023.9"), EFI_SUCCESS,
         "Datecode mismatch, will install"},
        {"force, all equal", INSTALL_MODE_FORCE, "Pak.ver", ver(1, "2024.1"), EFI_SUCCESS,
         "Install mode set to force, will install"},
        {"all equal", 9, "Pak.ver", ver(1, "2024.1") + "trailing", EFI_NOT_STARTED,
         "Datecodes/revisions match, no install needed"},
    };
    for (const auto &c : cases) {
        for (const char16_t *name : {u"installflags", u"Pak.ver"}) {
            EFI_FILE_PROTOCOL *f = nullptr;
            EFI_FILE_PROTOCOL *d = name[0] == u'i' ? settings : root;
            if (!EFI_ERROR(d->Open(d, &f, const_cast<CHAR16 *>(name), EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0)))
                f->Delete(f);
        }
        if (c.mode != 9)
            WriteInstallFlags(settings, c.mode);
        if (c.verFile)
            putFile(root, c.verFile, c.content);
        UefiSimTakeConsole();
        EXPECT_EQ(c.decision, CheckPackageInstallNeeded(root, "", &e)) << c.what;
        std::string out = UefiSimTakeConsole();
        EXPECT_NE(std::string::npos, out.find(std::string(c.line) + "\n")) << c.what << "\n" << out;
        EXPECT_NE(std::string::npos, out.find("Checking G\\Pak\\2024.1\n")) << c.what;
    }
    settings->Close(settings);
}

TEST_F(InstallerLib, PackageHeaders)
{
    bundlemaker::Pak p{"G", "P", "1", {{"f.bin", "x"}}};
    p.installer = BOOTSTAGER_GUID;
    bundlemaker::Recipe s;
    s.paks = {p};
    std::string b = bundlemaker::build(s);
    bundlemaker::Layout l = bundlemaker::layout(s);
    std::string hdr = b.substr(l.pakOffset[0], PAK_HEADER_MIN_SIZE + PAK_FILE_ENTRY_SIZE);
    auto reseal = [](std::string h) {
        PakHeader *ph = reinterpret_cast<PakHeader *>(&h[0]);
        UINT32 size = ph->HeaderSize < h.size() ? ph->HeaderSize : (UINT32)h.size();
        ph->HdrCrc32 = 0;
        ph->HdrCrc32 = BundleHeaderCrcOf(h.data(), size, offsetof(PakHeader, HdrCrc32));
        return h;
    };
    std::string past = hdr;
    reinterpret_cast<PakHeader *>(&past[0])->HeaderSize = 5000;
    std::string v2 = hdr;
    reinterpret_cast<PakHeader *>(&v2[0])->Version = 0x00030002;
    std::string badCrc = hdr;
    badCrc[600] ^= 1;
    EFI_GUID boot = BOOTSTAGER_GUID, part = PARTSTAGER_GUID;
    struct Case {
        const char *what;
        std::string header;
        EFI_GUID *installer;
        EFI_STATUS status;
    } cases[] = {
        {"good", hdr, &boot, EFI_SUCCESS},
        {"another installer's", hdr, &part, EFI_NOT_FOUND},
        {"header size past the file", past, &boot, EFI_VOLUME_CORRUPTED},
        {"version 0x00030002", reseal(v2), &boot, EFI_UNSUPPORTED},
        {"a CRC that does not match", badCrc, &boot, EFI_VOLUME_CORRUPTED},
    };
    dir("Repository/G/P");
    for (const auto &c : cases) {
        EFI_FILE_PROTOCOL *f = nullptr;
        if (!EFI_ERROR(root->Open(root, &f, const_cast<CHAR16 *>(u"Repository\\G\\P\\1\\pak.hdr"),
                                  EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0)))
            f->Delete(f);
        putFile(root, "Repository/G/P/1/pak.hdr", c.header);
        INSTALL_ENTRY *e = nullptr;
        EXPECT_EQ(c.status, OpenPackage(vol, "G\\P\\1", c.installer, &e)) << c.what;
        FreeEntry(e);
    }
    // the current bundle's list; an empty line is a name that fails to open and is skipped
    EFI_FILE_PROTOCOL *old = nullptr;
    root->Open(root, &old, const_cast<CHAR16 *>(u"Repository\\G\\P\\1\\pak.hdr"),
               EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
    old->Delete(old);
    putFile(root, "Repository/G/P/1/pak.hdr", hdr);
    putFile(root, "Repository/current", std::string("\x05\0\0\0\0\0\0\0", 8));
    putFile(root, "Repository/5/packages", "G\\P\\1\r\n\r\nG\\Missing\\2\r\n");
    INSTALL_ENTRY **list = nullptr;
    UINTN n = 0;
    ASSERT_EQ(EFI_SUCCESS, LoadPackagesForInstaller(vol, &boot, &list, &n));
    EXPECT_EQ(1u, n);
    FreeEntries(list, n);
    ASSERT_EQ(EFI_SUCCESS, LoadPackagesForInstaller(vol, &part, &list, &n)) << "no match: success, empty";
    EXPECT_EQ(0u, n);
    FreeEntries(list, n);
    EFI_FILE_PROTOCOL *f = nullptr;
    root->Open(root, &f, const_cast<CHAR16 *>(u"Repository\\5\\packages"), EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
    f->Delete(f);
    putFile(root, "Repository/5/packages", "");
    EXPECT_EQ(EFI_NOT_FOUND, LoadPackagesForInstaller(vol, &boot, &list, &n)) << "an empty list";
}

TEST_F(InstallerLib, Decompression)
{
    std::string plain(100000, '\0');
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = (char)((i * 31) ^ (i >> 7));
    FILE *f = fopen(tmp.file("p").c_str(), "wb");
    fwrite(plain.data(), 1, plain.size(), f);
    fclose(f);
    int st = 0;
    run("xz --format=lzma -c " + quote(tmp.file("p")) + " > " + quote(tmp.file("p.lz")), &st);
    std::vector<unsigned char> lzv = readFile(tmp.file("p.lz"), 0, 0);
    std::string lz;
    {
        FILE *g = fopen(tmp.file("p.lz").c_str(), "rb");
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, g)) > 0)
            lz.append(buf, n);
        fclose(g);
    }
    ASSERT_GT(lz.size(), 13u);
    std::string known = lz;
    UINT64 size = plain.size();
    memcpy(&known[5], &size, 8);
    std::string huge = lz;
    UINT64 big = 0x100000000ull;
    memcpy(&huge[5], &big, 8);
    struct Case {
        const char *what;
        std::string input;
        EFI_STATUS status;
    } cases[] = {
        {"xz --format=lzma output (size unknown)", lz, EFI_SUCCESS},
        {"the size given", known, EFI_SUCCESS},
        {"12 bytes", lz.substr(0, 12), EFI_INVALID_PARAMETER},
        {"unfinished", lz.substr(0, lz.size() - 40), EFI_INVALID_PARAMETER},
        {"bytes after the stream", lz + "junk", EFI_INVALID_PARAMETER},
        {"4 GiB", huge, EFI_INVALID_PARAMETER},
    };
    for (const auto &c : cases) {
        UINT8 *out = nullptr;
        UINT64 n = 0;
        EXPECT_EQ(c.status, Decompress(reinterpret_cast<const UINT8 *>(c.input.data()), c.input.size(), &out, &n))
            << c.what;
        if (c.status == EFI_SUCCESS) {
            EXPECT_EQ(plain, std::string(reinterpret_cast<char *>(out), n)) << c.what;
        }
        PbFree(out);
    }
}

// Filestager with a partitioner older than 0x20000 reports that it installed nothing.
TEST_F(InstallerLib, FilestagerRefusesAnOldPartitioner)
{
    static MBR_PARTITIONER_PROTOCOL old;
    memset(&old, 0, sizeof old);
    old.Revision = 0x10000;
    EFI_GUID g = MBR_PARTITIONER_PROTOCOL_GUID;
    EFI_HANDLE h = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->InstallProtocolInterface(&h, &g, EFI_NATIVE_INTERFACE, &old));
    EFI_STATUS entry = EFI_SUCCESS;
    UefiSimTakeConsole();
    ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(FILESTAGER, TRUE, nullptr, &entry));
    EXPECT_EQ(EFI_UNSUPPORTED, entry);
    EXPECT_NE(std::string::npos,
              UefiSimTakeConsole().find("Filestager: ERROR: MBR partitioner is too old, update your BIOS"));
}

TEST(PlainFileNames, Table)
{
    struct Case {
        const char16_t *name;
        bool plain;
    } cases[] = {{u"kernel.bin", true}, {u"", false},    {u".", false},     {u"..", false},
                 {u"a\\b", false},      {u"a/b", false}, {u"fs0:x", false}, {u"...", true}};
    for (const auto &c : cases)
        EXPECT_EQ(c.plain, PlainFileName((const CHAR16 *)c.name) == TRUE);
}

} // namespace
