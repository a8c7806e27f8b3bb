#include <gtest/gtest.h>

#include <functional>
#include <string.h>

#include "FimFixture.h"
#include "Protocol/BootError.h"
#include "Repository.h"
#include "UefiCpu.h"

using namespace pbtest;
namespace bm = bundlemaker;

namespace {

bm::Recipe baseSpec(const std::string &version)
{
    bm::Recipe s;
    bm::Pak boot{"Sys", "Boot", version, {{"kernel.bin", std::string(5000, 'k')}, {"cfg.txt", "abc"}}};
    bm::Pak app{"Sys", "App", version, {{"app.bin", std::string(3000, 'a')}}};
    s.paks = {boot, app};
    return s;
}

// Re-seals the pak table CRC and the header CRC after a change.
void resealBundle(std::string &b)
{
    BundleHeader *h = reinterpret_cast<BundleHeader *>(&b[0]);
    UINT32 count = h->PakCount;
    UINTN n = count < BUNDLE_MAX_PAKS ? count : BUNDLE_MAX_PAKS;
    h->PakTableCrc32 = BundleCrc32Update(0, &b[BUNDLE_HEADER_SIZE], n * BUNDLE_PAK_ENTRY_SIZE);
    h->HdrCrc32 = 0;
    h->HdrCrc32 = BundleHeaderCrcOf(b.data(), BUNDLE_HEADER_SIZE, offsetof(BundleHeader, HdrCrc32));
}

void resealPak(std::string &b, UINT64 at)
{
    PakHeader *h = reinterpret_cast<PakHeader *>(&b[at]);
    UINT32 hs = h->HeaderSize, files = h->FileCount;
    hs = hs < 4096 ? hs : 4096;
    files = files < 64 ? files : 64;
    if (at + hs > b.size())
        return; // a header made to point past the bundle: its own checks refuse it first
    if (at + hs + (UINT64)files * PAK_FILE_ENTRY_SIZE <= b.size())
        h->FileTableCrc32 = BundleCrc32Update(0, &b[at + hs], files * PAK_FILE_ENTRY_SIZE);
    h->HdrCrc32 = 0;
    h->HdrCrc32 = BundleHeaderCrcOf(&b[at], hs, offsetof(PakHeader, HdrCrc32));
}

using Patch = std::function<void(std::string &b, const bm::Layout &l)>;

Patch pakHeader(std::function<void(PakHeader *)> f, int pak = 0)
{
    return [=](std::string &b, const bm::Layout &l) {
        f(reinterpret_cast<PakHeader *>(&b[l.pakOffset[pak]]));
        resealPak(b, l.pakOffset[pak]);
    };
}

Patch fileEntry(std::function<void(PakFileEntry *)> f, int pak = 0, int file = 0)
{
    return [=](std::string &b, const bm::Layout &l) {
        UINT64 at = l.pakOffset[pak] + PAK_HEADER_MIN_SIZE + (UINT64)file * PAK_FILE_ENTRY_SIZE;
        f(reinterpret_cast<PakFileEntry *>(&b[at]));
        resealPak(b, l.pakOffset[pak]);
    };
}

Patch table(std::function<void(BundlePakEntry *)> f)
{
    return [=](std::string &b, const bm::Layout &) {
        f(reinterpret_cast<BundlePakEntry *>(&b[BUNDLE_HEADER_SIZE]));
        resealBundle(b);
    };
}

Patch flip(std::function<UINT64(const bm::Layout &)> at)
{
    return [=](std::string &b, const bm::Layout &l) { b[at(l)] ^= 1; };
}

Patch named(std::function<void(PakHeader *)> f) { return pakHeader(f); }

class FimInstall : public FimTest {};

EFI_STATUS EFIAPI printAscii(OPERATION_PROGRESS_PROTOCOL *, CHAR8 *, ...) { return EFI_SUCCESS; }

// The Done-when road: a bundle made and signed by mkbundle installs from the thumbdrive in
// production mode; the repository reads back with mtools and fsck.fat.
TEST_F(FimInstall, MkbundleSignedBundleFromTheThumbdrive)
{
    mode(nullptr); // no ExecutionMode: production
    std::string k = tmp.file("kernel.bin"), c = tmp.file("cfg.txt"), out = tmp.file("b.bin");
    int st = 0;
    run("head -c 300000 /dev/urandom > " + quote(k) + " && echo hello > " + quote(c), &st);
    std::string log =
        run(std::string(MKBUNDLE) + " -o " + quote(out) + " --sign " + quote(SIGNING_KEY) +
                " --product 6D6670-0005 --pak 'Sys\\Boot\\2024.1' " + quote(k) + " " + quote(c) + "=config.txt",
            &st);
    ASSERT_EQ(0, st) << log;
    setVar(u"ProductFamily", PvProductIdentityVendor, "6D6670-0005");
    std::vector<unsigned char> bytes = readFile(out, 0, 0);
    std::string bundle;
    {
        FILE *f = fopen(out.c_str(), "rb");
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            bundle.append(buf, n);
        fclose(f);
    }
    ASSERT_EQ(EFI_SUCCESS, install(bundle)) << UefiSimTakeConsole();
    UefiSimStop(); // the core's writes are on the image
    std::string offset = "@@1048576";
    std::string listing = run("mdir -/ -b -i " + quote(img + offset) + " ::/Repository", &st);
    ASSERT_EQ(0, st) << listing;
    for (const char *want : {"::/Repository/0/", "::/Repository/0/bdl.hdr", "::/Repository/0/packages",
                             "::/Repository/current", "::/Repository/Sys/Boot/2024.1/kernel.bin",
                             "::/Repository/Sys/Boot/2024.1/config.txt", "::/Repository/Sys/Boot/2024.1/pak.hdr"})
        EXPECT_NE(std::string::npos, listing.find(want)) << want << "\n" << listing;
    EXPECT_EQ(std::string::npos, listing.find("Download.st")) << listing;
    EXPECT_EQ(std::string::npos, listing.find("Temp")) << listing;
    std::string kernel =
        run("mtype -i " + quote(img + offset) + " ::/Repository/Sys/Boot/2024.1/kernel.bin | cmp - " + quote(k), &st);
    EXPECT_EQ(0, st) << kernel;
    std::string pk = run("mtype -i " + quote(img + offset) + " ::/Repository/0/packages", &st);
    EXPECT_EQ("Sys\\Boot\\2024.1\r\n", pk);
    std::string fsck = run("fsck.fat -n " + quote(img + "") + " 2>&1; true", &st);
    int fst = 0;
    std::string part = tmp.file("part.img");
    run("dd if=" + quote(img) + " of=" + quote(part) + " bs=1M skip=1 count=308 status=none", &st);
    fsck = run("fsck.fat -n " + quote(part), &fst);
    EXPECT_EQ(0, fst) << fsck;
    SetUp();
}

TEST_F(FimInstall, CheckBundleFile)
{
    setVar(u"ProductFamily", PvProductIdentityVendor, "6D6670-0005");
    bm::Recipe own = baseSpec("v1"), other = baseSpec("v1");
    own.productId = "6D6670-0005";
    other.productId = "1A2B3C-0001";
    UINT64 pos = 99;
    EXPECT_EQ(EFI_SUCCESS, checkFile(bm::build(own), &pos));
    EXPECT_EQ(0u, pos) << "the position is set back to 0";
    EXPECT_EQ(EFI_UNSUPPORTED, checkFile(bm::build(other)));
    EXPECT_EQ(EFI_UNSUPPORTED, checkFile(bm::build(own).substr(0, 2000))) << "shorter than a header";
    EFI_FILE_PROTOCOL *none = nullptr;
    EXPECT_EQ(EFI_INVALID_PARAMETER, FimCheckBundleFile(nullptr, FIM_SOURCE_TCP, &none));
}

TEST_F(FimInstall, RefusedBundlesLeaveTheGenerations)
{
    mode("Development");
    setVar(u"ProductFamily", PvProductIdentityVendor, "6D6670-0005");
    ASSERT_EQ(EFI_SUCCESS, install(bm::build(baseSpec("v0"))));
    const std::map<std::string, std::string> before = snapshot();
    ASSERT_TRUE(before.count("Repository/0/packages"));
    std::string other = tmp.file("other.pem");
    ASSERT_TRUE(bm::makeKey(other));
    const UINT64 big = ~0ull;
    struct Case {
        const char *what;
        const char *mode;
        std::function<std::string()> bundle;
        EFI_STATUS status;
        const char *text; // nullptr: no line to look for
    };
    auto patched = [](bm::Recipe s, Patch p) {
        return [=]() {
            std::string b = bm::build(s);
            p(b, bm::layout(s));
            return b;
        };
    };
    bm::Recipe base = baseSpec("v1");
    bm::Recipe product = base;
    product.productId = "1A2B3C-0001";
    bm::Recipe prod = base;
    prod.fingerprintFlags = 0x03;
    Case cases[] = {
        {"another product", "Development", [=]() { return bm::build(product); }, EFI_UNSUPPORTED, "Invalid Product!"},
        {"header CRC", "Development", patched(base, flip([](const bm::Layout &) { return 100; })), EFI_UNSUPPORTED,
         "Invalid Header"},
        {"pak table CRC", "Development", patched(base, flip([](const bm::Layout &l) { return l.tableOffset; })),
         EFI_UNSUPPORTED, "Invalid pak table"},
        {"pak header CRC", "Development", patched(base, flip([](const bm::Layout &l) { return l.pakOffset[0] + 700; })),
         EFI_UNSUPPORTED, "Bad CRC!"},
        {"file table CRC", "Development",
         patched(base, flip([](const bm::Layout &l) { return l.pakOffset[0] + PAK_HEADER_MIN_SIZE + 200; })),
         EFI_UNSUPPORTED, "Bad CRC!"},
        {"file data CRC", "Development",
         patched(base, flip([](const bm::Layout &l) { return l.fileOffset[1][0] + 9; })), EFI_UNSUPPORTED,
         "CRC check failed!"},
        {"a 1-bit flip in a pak under its signature", "Production",
         [&]() {
             std::string good = sign(bm::build(prod), 0x03, SIGNING_KEY);
             bm::Recipe flipped = prod;
             flipped.paks[1].files[0].data[17] ^= 1; // CRCs made to match: only the signature tells
             std::string body = bm::build(flipped);
             return body + good.substr(body.size());
         },
         EFI_SECURITY_VIOLATION, nullptr},
        {"signed with another key", "Production", [&]() { return sign(bm::build(prod), 0x03, other); },
         EFI_SECURITY_VIOLATION, nullptr},
        {"unsigned in production", "Production", [=]() { return bm::build(base); }, EFI_SECURITY_VIOLATION, nullptr},
        {"unsigned, no ExecutionMode", nullptr, [=]() { return bm::build(base); }, EFI_SECURITY_VIOLATION, nullptr},
        {"cut before the fingerprint", "Production", [=]() { return bm::build(prod); }, EFI_SECURITY_VIOLATION,
         nullptr},
        {"cut inside a pak", "Development", [=]() { return bm::build(base).substr(0, 6000); }, EFI_TIMEOUT, nullptr},
        {"a fingerprint head of 69 bytes and nothing after it", "Production",
         [=]() { return bm::build(prod) + FP_HEAD_TEXT + "000069"; }, EFI_DEVICE_ERROR, nullptr},
        {"no pak", "Development",
         patched(base,
                 [](std::string &b, const bm::Layout &) {
                     reinterpret_cast<BundleHeader *>(&b[0])->PakCount = 0;
                     resealBundle(b);
                 }),
         EFI_UNSUPPORTED, "Invalid header!"},
        {"110 paks", "Development",
         patched(base,
                 [](std::string &b, const bm::Layout &) {
                     b.insert(BUNDLE_HEADER_SIZE, 108 * BUNDLE_PAK_ENTRY_SIZE, '\0');
                     reinterpret_cast<BundleHeader *>(&b[0])->PakCount = 110;
                     resealBundle(b);
                 }),
         EFI_UNSUPPORTED, "Invalid header!"},
        {"pak header of 70,000 bytes", "Development",
         patched(base, pakHeader([](PakHeader *h) { h->HeaderSize = 70000; })), EFI_UNSUPPORTED, "Bad header size!"},
        {"pak header past its pak", "Development",
         patched(base, pakHeader([](PakHeader *h) { h->HeaderSize = 5000; }, 1)), EFI_UNSUPPORTED, "Bad header size!"},
        {"file table past its pak", "Development", patched(base, pakHeader([](PakHeader *h) { h->FileCount = 40; })),
         EFI_UNSUPPORTED, "Bad file count!"},
        {"file table too long", "Development", patched(base, pakHeader([](PakHeader *h) { h->FileCount = 100000; })),
         EFI_UNSUPPORTED, "Bad file count!"},
        {"file past its pak", "Development", patched(base, fileEntry([](PakFileEntry *f) { f->DataSize = 9000; })),
         EFI_UNSUPPORTED, "Bad file entry!"},
        {"file offset wrapping 64 bits", "Development",
         patched(base, fileEntry([=](PakFileEntry *f) { f->DataOffset = big - 10; })), EFI_UNSUPPORTED,
         "Bad file entry!"},
        {"paks out of order", "Development", patched(base, table([](BundlePakEntry *t) { std::swap(t[0], t[1]); })),
         EFI_UNSUPPORTED, "Invalid pak table"},
        {"overlapping paks", "Development",
         patched(base, table([](BundlePakEntry *t) { t[1].PakOffset = t[0].PakOffset + 100; })), EFI_UNSUPPORTED,
         "Invalid pak table"},
        {"pak wrapping 64 bits", "Development",
         patched(base, table([=](BundlePakEntry *t) { t[1].PakLength = big - 100; })), EFI_UNSUPPORTED,
         "Invalid pak table"},
        {"empty group name", "Development", patched(base, named([](PakHeader *h) { h->GroupName[0] = 0; })),
         EFI_UNSUPPORTED, "Bad name!"},
        {"group \"..\"", "Development", patched(base, named([](PakHeader *h) { strcpy(h->GroupName, ".."); })),
         EFI_UNSUPPORTED, "Bad name!"},
        {"pak \".\"", "Development", patched(base, named([](PakHeader *h) { strcpy(h->PakName, "."); })),
         EFI_UNSUPPORTED, "Bad name!"},
        {"datecode with a backslash", "Development",
         patched(base, named([](PakHeader *h) { strcpy(h->Datecode, "..\\x"); })), EFI_UNSUPPORTED, "Bad name!"},
        {"file name with a slash", "Development",
         patched(base, fileEntry([](PakFileEntry *f) { strcpy(f->FileName, "a/b"); })), EFI_UNSUPPORTED,
         "Bad file entry!"},
        {"file name \"..\"", "Development",
         patched(base, fileEntry([](PakFileEntry *f) { strcpy(f->FileName, ".."); })), EFI_UNSUPPORTED,
         "Bad file entry!"},
    };
    for (const auto &c : cases) {
        mode(c.mode);
        UefiSimTakeConsole();
        FIM_RING *r = FimRing();
        r->Next = 0;
        EXPECT_EQ(c.status, install(c.bundle())) << c.what;
        std::string console = UefiSimTakeConsole();
        if (c.text) {
            EXPECT_NE(std::string::npos, console.find(std::string(c.text) + "\n")) << c.what << "\n" << console;
        }
        EXPECT_EQ(before, snapshot()) << c.what;
        EXPECT_FALSE(repoHas("Repository/Temp")) << c.what;
        std::vector<UINT32> cps = checkpoints();
        EXPECT_EQ(cps.end(), std::find(cps.begin(), cps.end(), (UINT32)CP_RESET)) << c.what << ": a verdict, no reset";
    }
}

// A failing volume is reset; a refusal of the stream never is.
TEST_F(FimInstall, AFailingVolumeIsReset)
{
    mode("Development");
    ASSERT_EQ(EFI_SUCCESS, install(bm::build(baseSpec("v0"))));
    FimRing()->Next = 0;
    UefiSimFailWritesAfter(disk, 3);
    EFI_STATUS s = install(bm::build(baseSpec("v1")));
    UefiSimFailWritesAfter(disk, -1);
    EXPECT_EQ(EFI_DEVICE_ERROR, s);
    std::vector<UINT32> cps = checkpoints();
    EXPECT_NE(cps.end(), std::find(cps.begin(), cps.end(), (UINT32)CP_RESET));
}

TEST_F(FimInstall, SourceKinds)
{
    struct Progress {
        OPERATION_PROGRESS_PROTOCOL proto;
        std::vector<std::u16string> titles;
        int completes = 0;
    };
    static Progress p;
    p = Progress();
    p.proto.StatusBegin = [](OPERATION_PROGRESS_PROTOCOL *, UINTN, CHAR16 *t) -> EFI_STATUS {
        p.titles.push_back(t ? t : u"");
        return EFI_SUCCESS;
    };
    p.proto.StatusProgress = [](OPERATION_PROGRESS_PROTOCOL *, UINTN, CHAR16 *) -> EFI_STATUS { return EFI_SUCCESS; };
    p.proto.StatusComplete = [](OPERATION_PROGRESS_PROTOCOL *) -> EFI_STATUS {
        p.completes++;
        return EFI_SUCCESS;
    };
    p.proto.StatusPrintAscii = printAscii;
    EFI_GUID g = OPERATION_PROGRESS_PROTOCOL_GUID;
    EFI_HANDLE h = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->InstallProtocolInterface(&h, &g, EFI_NATIVE_INTERFACE, &p.proto));
    UINT16 port = 8816;
    EXPECT_EQ(EFI_INVALID_PARAMETER, FimProcess(nullptr, disk, 3, nullptr));
    EXPECT_EQ(EFI_NOT_FOUND, FimProcess(nullptr, disk, FIM_SOURCE_TCP, &port)) << "the TCP service's locate status";
    EXPECT_EQ(EFI_NOT_FOUND, FimProcess(nullptr, disk, FIM_SOURCE_USB, nullptr));
    EXPECT_EQ((std::vector<std::u16string>{u"    Downloading ", u"  TCP Downloading   ", u"  USB Downloading   "}),
              p.titles);
    EXPECT_EQ(3, p.completes);
    EXPECT_EQ(std::vector<unsigned char>(512, 0), readFile(img, 0, 512)) << "no repository was made";
}

TEST_F(FimInstall, SuccessClearsTheBootError)
{
    struct BootError {
        BOOT_ERROR_PROTOCOL proto;
        std::vector<UINT32> flags;
    };
    static BootError be;
    be = BootError();
    be.proto.Revision = BOOT_ERROR_REVISION;
    be.proto.SetBootError = [](BOOT_ERROR_PROTOCOL *, CHAR8 *code, CHAR8 *, CHAR8 *, UINT32 flags) -> EFI_STATUS {
        EXPECT_EQ(nullptr, code);
        be.flags.push_back(flags);
        return EFI_SUCCESS;
    };
    EFI_GUID g = BOOT_ERROR_PROTOCOL_GUID;
    EFI_HANDLE h = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->InstallProtocolInterface(&h, &g, EFI_NATIVE_INTERFACE, &be.proto));
    mode("Development");
    ASSERT_NE(EFI_SUCCESS, install(bm::build(baseSpec("v0")).substr(0, 5000)));
    EXPECT_TRUE(be.flags.empty()) << "a failure leaves the boot error";
    ASSERT_EQ(EFI_SUCCESS, install(bm::build(baseSpec("v0"))));
    EXPECT_EQ(std::vector<UINT32>{BOOT_ERROR_CLEAR}, be.flags);
    BOOLEAN incomplete = TRUE;
    EXPECT_EQ(EFI_SUCCESS, FimIsStagingIncomplete(nullptr, disk, &incomplete));
    EXPECT_FALSE(incomplete);
    EXPECT_EQ(EFI_SUCCESS, FimResetRepository(nullptr, disk));
    EXPECT_FALSE(repoHas("Repository/0"));
    EXPECT_TRUE(repoHas("Repository"));
}

TEST_F(FimInstall, CheckpointRingWrapsAfter4087Entries)
{
    FIM_RING *r = FimRing();
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(FIM_RING_SIGNATURE, r->Signature);
    EXPECT_EQ(4088u, r->Capacity);
    EXPECT_EQ(0xFFFFFFFFu, r->Reserved1[0]);
    r->Next = 0;
    r->Wrapped = 0;
    for (int i = 0; i < 4086; ++i)
        FimCheckpoint(0x7000 + i);
    EXPECT_EQ(4086u, r->Next);
    EXPECT_EQ(0, r->Wrapped);
    FimCheckpoint(0x7FFF);
    EXPECT_EQ(0u, r->Next) << "entry 4087 is never used";
    EXPECT_EQ(1, r->Wrapped);
    EXPECT_EQ(0x7FFFu, r->Entries[4086].Code);
    FimCheckpointStatus(0x55, EFI_NOT_FOUND);
    EXPECT_EQ(0x55u, r->Entries[0].Code);
    EXPECT_EQ((UINT32)EFI_NOT_FOUND, r->Entries[1].Status);
    EXPECT_TRUE(AsmGetInterruptState()) << "the interrupt state is restored";
    // a second load finds the ring and keeps it
    EFI_GUID g = FIM_TRACE_RING_GUID;
    VOID *found = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&g, nullptr, &found));
    ASSERT_EQ(EFI_SUCCESS, FimRingInstall(UefiSimCoreImage()));
    EXPECT_EQ(found, FimRing());
}

} // namespace
