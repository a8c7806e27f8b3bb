/*
 * Runs the repository functions on simulated disks and judges them by what they leave on the
 * volume: the directories, "current", the "packages" lists, "bdl.hdr" and "Download.st". The usual
 * path is newDisk(), one or more receive() calls, then repoRoot() to read the result. Tests that
 * need a state in between hold a context and call RepoOpen, RepoStage or RepoReclaim themselves.
 * Each successful receive() on a disk adds a generation, counted from 0, so the expected numbers
 * depend on how many calls came before.
 */
#include <gtest/gtest.h>

#include <stdarg.h>
#include <string.h>

#include "Protocol/MbrPartitioner.h"
#include "RepoFixture.h"

using namespace pbtest;

namespace {

EFI_GUID kPartitioner = MBR_PARTITIONER_PROTOCOL_GUID;
EFI_GUID kFsInfo = EFI_FILE_SYSTEM_INFO_ID;

// A failed read is reported with its path but does not end the test; the caller goes on with
// whatever text arrived.
std::string str(EFI_FILE_PROTOCOL *d, const std::string &path)
{
    std::string s;
    EXPECT_EQ(EFI_SUCCESS, getFile(d, path, &s)) << path;
    return s;
}

// Content of any size other than 8 bytes reads as 0, the same value as generation 0.
UINT64 u64(const std::string &s)
{
    UINT64 v = 0;
    if (s.size() == 8)
        memcpy(&v, s.data(), 8);
    return v;
}

// The information ends in a volume label of variable length, so the buffer is larger than the
// structure; the alignment is for its 64-bit fields.
UINT64 freeSpace(EFI_FILE_PROTOCOL *root)
{
    alignas(8) UINT8 buf[256];
    UINTN n = sizeof buf;
    EXPECT_EQ(EFI_SUCCESS, root->GetInfo(root, &kFsInfo, &n, buf));
    return reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(buf)->FreeSpace;
}

// The zero-length second file takes the empty-file case through every staging that uses this pak.
TestPak pak(const std::string &g, const std::string &p, const std::string &d, size_t bytes = 1000)
{
    return TestPak{g, p, d, {{"image.bin", bigData(bytes, 'x')}, {"empty.txt", ""}}, false};
}

// With keepEmpty a CR LF pair is one line end, so "a\r\n\r\nb\r\n" gives "a", an empty entry and
// "b", and the final line end adds no further entry.
TEST(RepoSplitLines, Table)
{
    struct Case {
        const char *what;
        std::string text;
        bool keepEmpty;
        std::vector<std::string> lines;
    } cases[] = {
        {"CR LF", "a\\b\\1\r\nc\\d\\2\r\n", true, {"a\\b\\1", "c\\d\\2"}},
        {"the last line without a line end", "a\\b\\1\r\nc\\d\\2", true, {"a\\b\\1", "c\\d\\2"}},
        {"LF and a lone CR", "a\nb\rc\r\n", true, {"a", "b", "c"}},
        {"an empty line is an empty entry", "a\r\n\r\nb\r\n", true, {"a", "", "b"}},
        {"a lone CR at the very end ends the line", "a\r", true, {"a"}},
        {"reclaim: empty lines dropped, every CR and LF ends a line", "a\r\n\r\n\nb\r", false, {"a", "b"}},
        {"nothing", "", true, {}},
    };
    for (const auto &c : cases) {
        CHAR8 **lines = nullptr;
        UINTN n = 0;
        // Each case gets its own core, and the library is set up on it before the first
        // allocation. The lines are copied into strings and freed before that core stops.
        UefiSimStart();
        PbLibInit(UefiSimCoreImage(), UefiSimSystemTable());
        ASSERT_EQ(EFI_SUCCESS, RepoSplitLines(c.text.data(), c.text.size(), c.keepEmpty, &lines, &n)) << c.what;
        std::vector<std::string> got;
        for (UINTN i = 0; i < n; ++i)
            got.push_back(lines[i]);
        EXPECT_EQ(c.lines, got) << c.what;
        RepoFreeLines(lines, n);
        UefiSimStop();
    }
}

// Opening: where the volume comes from, and what the disk looks like after it.
TEST_F(RepoTest, OpenOnABlankDiskMakesThePartition)
{
    // Sizes are in 512-byte blocks, rounded up to a multiple of 2048. 500,000,000 bytes are
    // 976,563 blocks, which become 477 * 2048 = 976,896. 30 % of 1 GiB is 629,146 blocks, which
    // become 308 * 2048 = 630,784. On 4 GiB, 30 % would exceed 500,000,000 bytes, so the fixed
    // size applies.
    struct Case {
        const char *what;
        unsigned long long disk;
        UINT64 blocks; // of the partition
    } cases[] = {
        {"4 GiB: 500,000,000 bytes", 4ull << 30, 976896},
        {"1 GiB: 30 % of the disk", 1ull << 30, 630784},
    };
    for (const auto &c : cases) {
        newDisk(c.disk);
        ASSERT_EQ(EFI_SUCCESS, receive({})) << c.what;
        MBR_PARTITIONER_PROTOCOL *mp = nullptr;
        ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&kPartitioner, nullptr, (VOID **)&mp));
        UINT32 sig = 0;
        mp->GetDiskSignature(mp, disk, &sig);
        EXPECT_EQ(0x6C657671u, sig) << c.what;
        EFI_HANDLE part = nullptr;
        EFI_GUID type = REPOSITORY_PARTITION_TYPE;
        ASSERT_EQ(EFI_SUCCESS, mp->FindPartitionByGuid(mp, disk, &type, &part)) << c.what;
        UINT64 s = 0, e = 0;
        mp->GetPartitionRange(mp, part, &s, &e);
        EXPECT_EQ(2048u, s) << c.what;
        // The end of the range is exclusive, so the plain difference is the block count.
        EXPECT_EQ(c.blocks, e - s) << c.what;
        EFI_FILE_PROTOCOL *root = repoRoot();
        ASSERT_NE(nullptr, root);
        EXPECT_EQ((std::vector<std::string>{"Repository"}), listDir(root, ""));
        // A bundle without paks still records a generation.
        EXPECT_EQ((std::vector<std::string>{"0", "current"}), listDir(root, "Repository")) << c.what;
        root->Close(root);
        // The contexts must go while their core still runs; SetUp then starts a new core and loads
        // both modules again for the next disk.
        dropContexts();
        UefiSimStop();
        SetUp();
    }
}

// RepoOpen may create a table on a blank disk unasked, but a disk that already has partitions
// needs MayInitializeDisk. Without it the call must fail before the first write.
TEST_F(RepoTest, ADiskWithPartitionsIsNotWipedWithoutARequest)
{
    newDisk(1ull << 30);
    int st = 0;
    std::string out = run("printf 'label: dos\\nstart=2048, size=409600, type=83\\n' | sfdisk -q " + quote(img) +
                              " && sfdisk -d " + quote(img),
                          &st);
    ASSERT_EQ(0, st) << out;
    std::vector<unsigned char> before = readFile(img, 0, 512);
    // Block 4096 lies inside the partition, which covers blocks 2048 to 411647. Comparing the
    // first sector alone would not notice a format that left the table as it was.
    writeFile(img, 4096 * 512, std::vector<unsigned char>(512, 0x77)); // data inside the partition
    // The table was written from the host after the disk had been attached; the recursive connect
    // lets the drivers find the partition.
    gBS->ConnectController(disk, nullptr, nullptr, TRUE);

    INSTALL_CONTEXT *c = context();
    EXPECT_EQ(EFI_ACCESS_DENIED, RepoOpen(c, 1 << 20));
    EXPECT_NE(std::string::npos, UefiSimTakeConsole().find("Disk has partitions"));
    EXPECT_EQ(before, readFile(img, 0, 512)) << "the table is untouched";
    EXPECT_EQ(std::vector<unsigned char>(512, 0x77), readFile(img, 4096 * 512, 512));
    RepoClose(c);

    // on the explicit request the disk gets its fresh table
    INSTALL_CONTEXT *asked = context();
    // The same disk now gets the repository's signature, and the type 83 entry is gone.
    asked->MayInitializeDisk = TRUE;
    ASSERT_EQ(EFI_SUCCESS, RepoOpen(asked, 1 << 20));
    RepoClose(asked);
    out = run("sfdisk -d " + quote(img), &st);
    EXPECT_NE(std::string::npos, out.find("label-id: 0x6c657671")) << out;
    EXPECT_EQ(std::string::npos, out.find("type=83")) << out;
}

// Neither the disk signature nor the partition was made by the repository here; only the volume
// label "PREBOOT" identifies it.
TEST_F(RepoTest, APartitionFoundByItsLabelIsUsedUnchanged)
{
    newDisk(1ull << 30);
    int st = 0;
    // mkfs.fat counts its size in 1 KiB blocks, so 204800 matches the 409600 sectors of the first
    // partition, and the offset of 2048 sectors is where that partition starts. The second
    // partition gets no file system, hence the single volume expected below.
    std::string out =
        run("printf 'label: dos\\nlabel-id: 0x01020304\\nstart=2048, size=409600, type=c\\n"
            "start=411648, size=409600, type=83\\n' | sfdisk -q " +
                quote(img) + " && mkfs.fat -F 32 -n PREBOOT --offset 2048 " + quote(img) + " 204800",
            &st);
    ASSERT_EQ(0, st) << out;
    gBS->ConnectController(disk, nullptr, nullptr, TRUE);
    ASSERT_EQ(1u, volumes().size());
    EFI_FILE_PROTOCOL *root = openRoot(volumes()[0]);
    // This file would be lost if the volume were formatted again.
    ASSERT_EQ(EFI_SUCCESS, putFile(root, "keep.txt", "mine"));
    root->Close(root);
    std::vector<unsigned char> table = readFile(img, 0, 512);

    ASSERT_EQ(EFI_SUCCESS, receive({pak("Grp", "Main", "v1")}));
    EXPECT_EQ(table, readFile(img, 0, 512)) << "no new table, signature kept";
    root = repoRoot();
    ASSERT_NE(nullptr, root);
    EXPECT_EQ("mine", str(root, "keep.txt"));
    EXPECT_TRUE(exists(root, "Repository/Grp/Main/v1/pak.hdr"));
    root->Close(root);
}

// The partition carries the repository's type GUID but no volume yet, as if the work had stopped
// between creating and formatting it. Opening has to find it by that GUID and format it.
TEST_F(RepoTest, ATaggedPartitionWithoutAFileSystemIsFormatted)
{
    newDisk(1ull << 30);
    MBR_PARTITIONER_PROTOCOL *mp = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&kPartitioner, nullptr, (VOID **)&mp));
    ASSERT_EQ(EFI_SUCCESS, mp->InitializeDisk(mp, disk));
    EFI_GUID type = REPOSITORY_PARTITION_TYPE;
    EFI_HANDLE part = nullptr;
    ASSERT_EQ(EFI_SUCCESS, mp->CreatePartitionWithGuid(mp, disk, 200 << 20, 0, 0, &type, &part));
    EXPECT_TRUE(volumes().empty());
    ASSERT_EQ(EFI_SUCCESS, receive({pak("Grp", "Main", "v1")}));
    EFI_FILE_PROTOCOL *root = repoRoot();
    ASSERT_NE(nullptr, root);
    EXPECT_TRUE(exists(root, "Repository/0/packages"));
    root->Close(root);
}

// The partition on a 1 GiB disk has 630,784 blocks, which is 308 MiB, so 400 MiB can never fit,
// however much is removed. That gives EFI_UNSUPPORTED, while a mere lack of free space gives
// EFI_OUT_OF_RESOURCES.
TEST_F(RepoTest, SpaceChecks)
{
    newDisk(1ull << 30);
    ASSERT_EQ(EFI_SUCCESS, receive({}));
    INSTALL_CONTEXT *c = context();
    EXPECT_EQ(EFI_UNSUPPORTED, RepoOpen(c, 400ull << 20)) << "larger than the volume";
    EXPECT_NE(std::string::npos, UefiSimTakeConsole().find("Bundle size unsupported"));
    RepoClose(c);
    // "Temp" is gone after a close, "Download.st" still tells of the download that failed
    EFI_FILE_PROTOCOL *root = repoRoot();
    EXPECT_FALSE(exists(root, "Repository/Temp"));
    EXPECT_TRUE(exists(root, "Repository/Download.st"));
    root->Close(root);
}

// With the panel's progress protocol the status lines go there and not to the console.
std::vector<std::string> g_lines;
// The text has to come as the argument of a fixed "%a" format, so a percent sign in it is not
// taken as a directive. The line is stored as a copy and does not depend on the caller's buffer.
EFI_STATUS EFIAPI statusAscii(OPERATION_PROGRESS_PROTOCOL *, CHAR8 *Format, ...)
{
    va_list ap;
    va_start(ap, Format);
    EXPECT_STREQ("%a", Format);
    g_lines.push_back(va_arg(ap, const char *));
    va_end(ap);
    return EFI_SUCCESS;
}

TEST_F(RepoTest, StatusLinesGoToTheProgressProtocol)
{
    newDisk(1ull << 30);
    OPERATION_PROGRESS_PROTOCOL progress = {};
    progress.StatusPrintAscii = statusAscii;
    INSTALL_CONTEXT *c = context();
    c->Progress = &progress;
    g_lines.clear();
    // Console text from before this point is discarded, so the empty check at the end covers only
    // the calls below.
    UefiSimTakeConsole();
    ASSERT_EQ(EFI_SUCCESS, RepoOpen(c, 1 << 20));
    ASSERT_EQ(EFI_SUCCESS, RepoStage(c));
    RepoClose(c);
    // The protocol lives on this function's stack, and TearDown closes the context once more after
    // the function has returned; the pointer must be gone by then.
    c->Progress = nullptr;
    EXPECT_EQ((std::vector<std::string>{"Searching system", "Checking partition", "Creating partition",
                                        "Opening bundle", "Moving paks", "Enumerating bundle", "Closing repository"}),
              g_lines);
    EXPECT_EQ("", UefiSimTakeConsole());
}

// Staging: what the new generation records.
TEST_F(RepoTest, StageCases)
{
    newDisk(1ull << 30);
    // Generation 0 is the base for the cases below; its list keeps the order in which the paks
    // were registered.
    ASSERT_EQ(EFI_SUCCESS, receive({pak("Grp", "Main", "v1"), pak("Grp", "Aux", "a1")}, 0, "FIRST"));
    EFI_FILE_PROTOCOL *root = repoRoot();
    EXPECT_EQ(0u, u64(str(root, "Repository/current")));
    EXPECT_EQ("Grp\\Main\\v1\r\nGrp\\Aux\\a1\r\n", str(root, "Repository/0/packages"));
    EXPECT_EQ(bigData(1000, 'x'), str(root, "Repository/Grp/Main/v1/image.bin"));
    EXPECT_EQ("", str(root, "Repository/Grp/Main/v1/empty.txt"));
    std::string hdr = str(root, "Repository/Grp/Main/v1/pak.hdr");
    // Two files in the pak mean two table entries behind the fixed header, the empty file
    // included.
    EXPECT_EQ(PAK_HEADER_MIN_SIZE + 2 * PAK_FILE_ENTRY_SIZE, hdr.size());
    EXPECT_EQ(EFI_SUCCESS, PakHeaderCheck(hdr.data(), hdr.size()));
    std::string b0 = str(root, "Repository/0/bdl.hdr");
    ASSERT_EQ(BUNDLE_HEADER_SIZE, b0.size());
    EXPECT_EQ(EFI_SUCCESS, BundleHeaderCheck(b0.data(), b0.size()));
    EXPECT_EQ(std::string("FIRST"), reinterpret_cast<const BundleHeader *>(b0.data())->ProductId);
    EXPECT_FALSE(exists(root, "Repository/Download.st"));
    EXPECT_FALSE(exists(root, "Repository/Temp"));
    root->Close(root);

    // The cases build on one another and must stay in this order. Generation 0 lists Main\v1 and
    // Aux\a1; the first case drops Main\v1, keeps Aux\a1 and appends Main\v2, and the next one
    // starts from that list. Bundle type 3 is the supplementary one, which is why "SECOND" is
    // recorded twice.
    struct Case {
        const char *what;
        std::vector<TestPak> paks;
        UINT8 type;
        const char *product;
        const char *packages; // of the new generation
        const char *recorded; // ProductId of its bdl.hdr
    } cases[] = {
        {"a new version of Main drops the old path; Aux is kept first",
         {pak("Grp", "Main", "v2")},
         0,
         "SECOND",
         "Grp\\Aux\\a1\r\nGrp\\Main\\v2\r\n",
         "SECOND"},
        {"a supplementary bundle keeps the previous header",
         {pak("Grp", "Extra", "e1")},
         3,
         "SUPPLEMENT",
         "Grp\\Aux\\a1\r\nGrp\\Main\\v2\r\nGrp\\Extra\\e1\r\n",
         "SECOND"},
        {"the same version again replaces its directory",
         {pak("Grp", "Extra", "e1", 50)},
         0,
         "THIRD",
         "Grp\\Aux\\a1\r\nGrp\\Main\\v2\r\nGrp\\Extra\\e1\r\n",
         "THIRD"},
    };
    UINT64 gen = 0;
    for (const auto &c : cases) {
        ASSERT_EQ(EFI_SUCCESS, receive(c.paks, c.type, c.product)) << c.what;
        ++gen;
        root = repoRoot();
        std::string g = "Repository/" + std::to_string(gen);
        EXPECT_EQ(gen, u64(str(root, "Repository/current"))) << c.what;
        EXPECT_EQ(c.packages, str(root, g + "/packages")) << c.what;
        std::string b = str(root, g + "/bdl.hdr");
        EXPECT_EQ(std::string(c.recorded), reinterpret_cast<const BundleHeader *>(b.data())->ProductId) << c.what;
        root->Close(root);
    }
    root = repoRoot();
    EXPECT_TRUE(exists(root, "Repository/Grp/Main/v1/image.bin")) << "old versions stay outside reclaim";
    // The first e1 held 1000 bytes; exactly 50 now show that the directory was replaced and not
    // merged.
    EXPECT_EQ(bigData(50, 'x'), str(root, "Repository/Grp/Extra/e1/image.bin"));
    root->Close(root);
}

// With no earlier header to keep, a type 3 bundle has to record its own, or generation 0 would
// have none to pass on.
TEST_F(RepoTest, SupplementWithoutAPreviousGenerationRecordsItsOwnHeader)
{
    newDisk(1ull << 30);
    ASSERT_EQ(EFI_SUCCESS, receive({pak("Grp", "Main", "v1")}, 3, "OWN"));
    EFI_FILE_PROTOCOL *root = repoRoot();
    std::string b = str(root, "Repository/0/bdl.hdr");
    EXPECT_EQ(std::string("OWN"), reinterpret_cast<const BundleHeader *>(b.data())->ProductId);
    root->Close(root);
}

// The copy lies directly below "Repository", outside the pak's datecode directory.
TEST_F(RepoTest, DispatcherCopy)
{
    newDisk(1ull << 30);
    TestPak d{"Sys", "Dispatch", "d1", {{"InstallerDispatcher.efi", "MZ dispatcher"}}, true};
    ASSERT_EQ(EFI_SUCCESS, receive({d, pak("Grp", "Main", "v1")}));
    EFI_FILE_PROTOCOL *root = repoRoot();
    EXPECT_EQ("MZ dispatcher", str(root, "Repository/InstallerDispatcher.efi"));
    root->Close(root);
    // This context has received no dispatcher pak, so its DispatcherPath is still null.
    INSTALL_CONTEXT *c = context();
    ASSERT_EQ(EFI_SUCCESS, RepoOpen(c, 1 << 20));
    EXPECT_EQ(EFI_NOT_FOUND, RepoCopyDispatcher(c)) << "no dispatcher path";
}

// Generation directories have numeric names, so a leading digit tells them from "current" and the
// group directories.
std::vector<std::string> generations(EFI_FILE_PROTOCOL *root)
{
    std::vector<std::string> v;
    for (auto &n : listDir(root, "Repository"))
        if (isdigit((unsigned char)n[0]))
            v.push_back(n);
    return v;
}

// A bundle that does not fit beside the generations there are is refused before anything is
// removed: an unverified stream never costs a generation.
TEST_F(RepoTest, ABundleThatDoesNotFitRemovesNothing)
{
    newDisk(1ull << 30);
    const size_t mib = 1 << 20;
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(EFI_SUCCESS, receive({pak("Grp", "Main", "v" + std::to_string(k), 4 * mib)})) << k;
    EFI_FILE_PROTOCOL *root = repoRoot();
    UINT64 free = freeSpace(root);
    root->Close(root);
    INSTALL_CONTEXT *c = context();
    // RepoOpen adds the spare of 2 MiB, so the total is 1 MiB above the free space; without the
    // spare the request would fit. The 12 MiB of paks already stored keep the total below the
    // volume size, so the result is not EFI_UNSUPPORTED.
    EXPECT_EQ(EFI_OUT_OF_RESOURCES, RepoOpen(c, free + mib - REPO_SPARE_BYTES));
    EXPECT_NE(std::string::npos, UefiSimTakeConsole().find("Not enough space"));
    EXPECT_FALSE(c->ReclaimMode);
    RepoClose(c);
    root = repoRoot();
    EXPECT_EQ((std::vector<std::string>{"0", "1", "2"}), generations(root));
    for (int k = 0; k < 3; ++k)
        EXPECT_TRUE(exists(root, "Repository/Grp/Main/v" + std::to_string(k) + "/image.bin")) << k;
    root->Close(root);
}

// After a staged bundle the oldest generations go first, packages still listed stay.
TEST_F(RepoTest, ReclaimAfterStaging)
{
    newDisk(1ull << 30);
    const size_t mib = 1 << 20;
    for (int k = 0; k < 4; ++k) {
        std::vector<TestPak> paks = {pak("Grp", "Main", "v" + std::to_string(k), 4 * mib)};
        // Keep comes only with the first bundle; the later generations list it by inheritance.
        if (k == 0)
            paks.push_back(pak("Grp", "Keep", "k0", mib));
        ASSERT_EQ(EFI_SUCCESS, receive(paks)) << k;
    }
    INSTALL_CONTEXT *c = context();
    ASSERT_EQ(EFI_SUCCESS, RepoOpen(c, 1 << 20));
    // Four bundles made generations 0 to 3.
    EXPECT_EQ(4u, c->NewGeneration);
    ASSERT_EQ(EFI_SUCCESS, writePak(c, pak("Grp", "Main", "v4", 4 * mib)));
    ASSERT_EQ(EFI_SUCCESS, RepoStage(c));
    EFI_FILE_PROTOCOL *root = repoRoot();
    // The free space is measured after staging, so the target below depends only on what the
    // reclaim itself removes.
    UINT64 free = freeSpace(root);
    root->Close(root);
    UefiSimTakeConsole();
    // room for 6 MiB more: removing generation 0 frees 4 MiB, generation 1 another 4
    ASSERT_EQ(EFI_SUCCESS, RepoReclaim(c, free + 6 * mib));
    EXPECT_FALSE(c->ReclaimMode);
    std::string console = UefiSimTakeConsole();
    EXPECT_NE(std::string::npos, console.find("Preserving package"));
    EXPECT_NE(std::string::npos, console.find("Deleting package"));
    root = repoRoot();
    // Removing generation 0 frees Main\v0, about 4 of the 6 MiB; generation 1 brings it to about
    // 8, and the reclaim stops before generation 2.
    EXPECT_EQ((std::vector<std::string>{"2", "3", "4"}), generations(root));
    EXPECT_FALSE(exists(root, "Repository/Grp/Main/v0"));
    EXPECT_FALSE(exists(root, "Repository/Grp/Main/v1"));
    EXPECT_TRUE(exists(root, "Repository/Grp/Main/v2"));
    EXPECT_TRUE(exists(root, "Repository/Grp/Keep/k0/image.bin")) << "listed by later generations";
    EXPECT_EQ("Grp\\Keep\\k0\r\nGrp\\Main\\v4\r\n", str(root, "Repository/4/packages"));
    root->Close(root);
}

TEST_F(RepoTest, ReclaimNeverRemovesTheNewGeneration)
{
    newDisk(1ull << 30);
    ASSERT_EQ(EFI_SUCCESS, receive({pak("Grp", "Main", "v0", 1 << 20), pak("Grp", "Keep", "k0")}));
    INSTALL_CONTEXT *c = context();
    ASSERT_EQ(EFI_SUCCESS, RepoOpen(c, 1 << 20));
    ASSERT_EQ(EFI_SUCCESS, writePak(c, pak("Grp", "Main", "v1", 1 << 20)));
    ASSERT_EQ(EFI_SUCCESS, RepoStage(c));
    EFI_FILE_PROTOCOL *root = repoRoot();
    alignas(8) UINT8 buf[256];
    UINTN n = sizeof buf;
    root->GetInfo(root, &kFsInfo, &n, buf);
    UINT64 volume = reinterpret_cast<EFI_FILE_SYSTEM_INFO *>(buf)->VolumeSize;
    root->Close(root);
    // The free space can never reach the size of the whole volume, so the reclaim runs until no
    // older generation is left. Ending short of the target still counts as success.
    ASSERT_EQ(EFI_SUCCESS, RepoReclaim(c, volume)) << "space stays short: the newest generation is all there is";
    root = repoRoot();
    EXPECT_EQ((std::vector<std::string>{"1"}), generations(root));
    EXPECT_EQ(1u, u64(str(root, "Repository/current")));
    EXPECT_TRUE(exists(root, "Repository/Grp/Main/v1/image.bin"));
    EXPECT_TRUE(exists(root, "Repository/Grp/Keep/k0/image.bin")) << "inherited by generation 1";
    EXPECT_FALSE(exists(root, "Repository/Grp/Main/v0")) << "listed by the removed generation 0 only";
    EXPECT_FALSE(exists(root, "Repository/Download.st"));
    root->Close(root);
}

TEST_F(RepoTest, StagingIncompleteQuery)
{
    newDisk(1ull << 30);
    BOOLEAN inc = TRUE;
    EXPECT_EQ(EFI_NOT_FOUND, RepoStagingIncomplete(disk, &inc)) << "no volume";
    ASSERT_EQ(EFI_SUCCESS, receive({pak("Grp", "Main", "v1")}));
    // The state is a 32-bit little-endian value. While receiving, the paks are still in "Temp", so
    // nothing counts as half done; a file too short to hold the value is treated like a staging
    // that was cut off.
    struct Case {
        const char *what;
        const char *content; // nullptr: no file
        size_t size;
        BOOLEAN incomplete;
    } cases[] = {
        {"no Download.st", nullptr, 0, FALSE},
        {"receiving", "\x01\0\0\0", 4, FALSE},
        {"staging cut off", "\x02\0\0\0", 4, TRUE},
        {"unreadable", "\x02", 1, TRUE},
    };
    for (const auto &c : cases) {
        EFI_FILE_PROTOCOL *root = repoRoot();
        EFI_FILE_PROTOCOL *f = nullptr;
        // Delete also closes the handle, so no Close follows.
        if (root->Open(root, &f, const_cast<CHAR16 *>(u"Repository\\Download.st"),
                       EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0) == EFI_SUCCESS)
            f->Delete(f);
        if (c.content) {
            // The length is passed explicitly because the content contains zero bytes.
            ASSERT_EQ(EFI_SUCCESS, putFile(root, "Repository/Download.st", std::string(c.content, c.size)));
        }
        root->Close(root);
        // Starting from the opposite answer makes a call that leaves the output untouched fail the
        // check.
        inc = !c.incomplete;
        EXPECT_EQ(EFI_SUCCESS, RepoStagingIncomplete(disk, &inc)) << c.what;
        EXPECT_EQ(c.incomplete, inc) << c.what;
    }
    // a cut staging: the state says 2 until the new generation is recorded
    INSTALL_CONTEXT *c = context();
    ASSERT_EQ(EFI_SUCCESS, RepoOpen(c, 1 << 20));
    // Writing the state by hand leaves the disk as it is in the middle of RepoStage; the context
    // stays open, and TearDown closes it.
    ASSERT_EQ(EFI_SUCCESS, RepoWriteState(c, DOWNLOAD_STATE_STAGING));
    EXPECT_EQ(EFI_SUCCESS, RepoStagingIncomplete(disk, &inc));
    EXPECT_TRUE(inc);
}

TEST_F(RepoTest, ResetLeavesAnEmptyRepository)
{
    newDisk(1ull << 30);
    ASSERT_EQ(EFI_SUCCESS, receive({pak("Grp", "Main", "v1")}));
    // The count is taken just before the reset, so the increase shows that RepoReset flushes the
    // disk itself.
    UINT32 flushes = UefiSimFlushCount(disk);
    ASSERT_EQ(EFI_SUCCESS, RepoReset(disk));
    EXPECT_GT(UefiSimFlushCount(disk), flushes);
    EFI_FILE_PROTOCOL *root = repoRoot();
    ASSERT_NE(nullptr, root);
    EXPECT_EQ((std::vector<std::string>{"Repository"}), listDir(root, ""));
    // Not even "current" remains, unlike after a bundle without paks, which leaves generation 0.
    EXPECT_TRUE(listDir(root, "Repository").empty());
    root->Close(root);
}

TEST_F(RepoTest, AFailingDiskFailsTheCall)
{
    newDisk(1ull << 30);
    ASSERT_EQ(EFI_SUCCESS, receive({pak("Grp", "Main", "v1")}));
    // With 0 the very next write fails; -1 below lifts the limit again.
    UefiSimFailWritesAfter(disk, 0);
    EXPECT_EQ(EFI_DEVICE_ERROR, receive({pak("Grp", "Main", "v2")}));
    UefiSimFailWritesAfter(disk, -1);
    EFI_FILE_PROTOCOL *root = repoRoot();
    // The second bundle failed before its generation was recorded, so "current" still names
    // generation 0.
    EXPECT_EQ(0u, u64(str(root, "Repository/current"))) << "the recorded generation stays";
    root->Close(root);
}

} // namespace
