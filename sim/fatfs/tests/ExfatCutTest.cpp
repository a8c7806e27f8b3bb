// Power cuts while an exFAT volume is written: a disk that stops taking sectors after the N-th,
// at every N of a run of creations (entry sets kept within a sector), writes, growths (contiguous and into a FAT chain), renames,
// cuts and deletes on a mkfs.exfat volume. After each cut the checker finds at most lost
// clusters (marked and not taken, or linked past a chain's length) and the dirty flag;
// fsck.exfat -n passes the image or finds only such a chain, which fsck.exfat -y mends; a file
// closed before the cut reads back whole. Volumes the code must not write or must leave dirty.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "memoryDisk.h"
#include "simFat.h"
#include "volumeCalls.h"

namespace {

using namespace volumeCalls;

// The run of changes; the sector count when "keep.bin" was closed in *kept.
void changes(MemoryDisk *d, UINT64 *kept)
{
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *sfs = nullptr;
    ASSERT_FALSE(EFI_ERROR(simfat::mountExfatVolume(&d->dio, &d->bio, fixedNow, &sfs)));
    EFI_FILE_PROTOCOL *root = nullptr;
    ASSERT_FALSE(EFI_ERROR(sfs->OpenVolume(sfs, &root)));
    *kept = put(root, "keep.bin", pattern(7000, 1)) ? d->written : ~0ull;
    put(root, "log.txt", pattern(10000, 2));
    put(root, "gap.bin", "g"); // the cluster after log.txt's: its growth becomes a chain
    put(root, "log.txt", pattern(9000, 3), true);
    if (EFI_FILE_PROTOCOL *f = open(root, "Sub", RWC, EFI_FILE_DIRECTORY))
        f->Close(f);
    for (int i = 0; i < 12; ++i) // the folder grows past its cluster
        put(root, "Sub\\entry number " + std::to_string(i) + ".txt", std::to_string(i));
    // sets of three from the root's fourth slot on: one would cross a sector, its writes torn
    put(root, "after sub.bin", pattern(3000, 4));
    put(root, "last one.bin", pattern(2000, 5));
    std::string moved = "\\Sub\\moved log.txt";
    setInfo(root, "log.txt", &moved, nullptr);
    UINT64 cut = 700, grown = 30000;
    setInfo(root, "Sub\\moved log.txt", nullptr, &cut);
    setInfo(root, "gap.bin", nullptr, &grown);
    for (const char *name : {"Sub\\entry number 3.txt", "gap.bin"})
        if (EFI_FILE_PROTOCOL *f = open(root, name, RW))
            f->Delete(f);
    root->Close(root);
    simfat::unmountExfatVolume(sfs);
}

TEST(ExfatCuts, EveryCutLeavesAVolumeFsckPasses)
{
    char t[] = "/tmp/simfat-cut-XXXXXX";
    std::string dir = mkdtemp(t), img = dir + "/vol", out;
    ASSERT_EQ(sh("truncate -s 2M " + img + " && mkfs.exfat -c 512 -b 4K " + img, &out), 0) << out;
    std::ifstream in(img, std::ios::binary);
    std::vector<UINT8> fresh((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    MemoryDisk d;
    d.init(fresh.size());
    // the whole run: its sectors, and a volume the checker passes without notes
    d.bytes = fresh;
    UINT64 kept;
    changes(&d, &kept);
    UINT64 total = d.written;
    ASSERT_GT(total, 100u);
    // the interpreter itself, without its site start-up: a check a cut
    ASSERT_EQ(sh("python3 -c 'import sys; print(sys.executable, end=\"\")'", &out), 0);
    std::string checker = out + " -S " SIMFAT_EXFAT_CHECK " ";
    auto check = [&](const std::string &mode) {
        std::ofstream(img, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char *>(d.bytes.data()), std::streamsize(d.bytes.size()));
        int st = sh(checker + mode + img + " 0 " + dir + "/tree", &out);
        std::string fsck;
        if (st != 0 || sh("fsck.exfat -n " + img, &fsck) == 0)
            return st;
        out = fsck;
        // a chain past its length; two names of one file (a rename's window, which the checker
        // tells from clusters shared by two files)
        const std::string lost = "more clusters are allocated", twice = "cluster is already allocated";
        for (size_t at = fsck.find("ERROR:"); at != std::string::npos; at = fsck.find("ERROR:", at + 1)) {
            size_t what = fsck.find(": ", at + 6) + 2;
            if ((fsck.compare(what, lost.size(), lost) != 0 && fsck.compare(what, twice.size(), twice) != 0) ||
                mode.empty())
                return 1;
        }
        return sh("fsck.exfat -y " + img + " >/dev/null; fsck.exfat -n " + img, &out);
    };
    ASSERT_EQ(check(""), 0) << out;
    for (UINT64 n = 0; n < total; ++n) {
        d.bytes = fresh;
        d.written = 0;
        d.budget = n;
        changes(&d, &kept);
        EXPECT_EQ(check("--cut "), 0) << "cut at sector " << n << " of " << total << "\n" << out;
        std::string back;
        if (kept <= n) {
            std::ifstream k(dir + "/tree/keep.bin", std::ios::binary);
            back.assign(std::istreambuf_iterator<char>(k), std::istreambuf_iterator<char>());
            EXPECT_EQ(back, pattern(7000, 1)) << "cut at sector " << n;
        }
        if (HasFailure())
            break;
    }
    std::filesystem::remove_all(dir);
}

// Volumes the code must not write, or must leave as it found them: each boot-sector or root
// folder change of a table on a mkfs.exfat volume, then a file made and written. A volume left
// dirty stays dirty after the write; the others refuse it with EFI_WRITE_PROTECTED, write no
// byte and still read.
TEST(ExfatVolumes, VolumesNotWrittenOrLeftDirty)
{
    char t[] = "/tmp/simfat-vol-XXXXXX";
    std::string dir = mkdtemp(t), img = dir + "/vol", out;
    ASSERT_EQ(sh("truncate -s 4M " + img + " && mkfs.exfat " + img, &out), 0) << out;
    std::ifstream in(img, std::ios::binary);
    std::vector<UINT8> fresh((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // the root folder's first cluster, where mkfs.exfat names the bitmap first
    UINT32 sector = 1u << fresh[108], cluster = sector << fresh[109];
    size_t root = size_t(fresh[88] | fresh[89] << 8 | fresh[90] << 16 | fresh[91] << 24) * sector +
                  size_t((fresh[96] | fresh[97] << 8) - 2) * cluster;
    ASSERT_EQ(fresh[root], 0x83); // the label's entry
    size_t bitmap = root;
    while (fresh[bitmap] != 0x81 && bitmap < root + cluster)
        bitmap += 32;
    ASSERT_EQ(fresh[bitmap], 0x81);
    struct Case {
        const char *what;
        size_t at;
        UINT8 value;
        bool writes;
    } cases[] = {
        {"left dirty", 106, 0x02, true},
        {"two FATs", 110, 2, false},
        {"a media failure", 106, 0x04, false},
        {"no allocation bitmap", bitmap, 0x01, false},
        {"a bitmap too short", bitmap + 24, 1, false},
    };
    for (const auto &c : cases) {
        MemoryDisk d;
        d.init(fresh.size());
        d.bytes = fresh;
        d.bytes[c.at] = c.value;
        std::vector<UINT8> before = d.bytes;
        EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *sfs = nullptr;
        ASSERT_FALSE(EFI_ERROR(simfat::mountExfatVolume(&d.dio, &d.bio, fixedNow, &sfs))) << c.what;
        EFI_FILE_PROTOCOL *rootDir = nullptr;
        ASSERT_FALSE(EFI_ERROR(sfs->OpenVolume(sfs, &rootDir)));
        EFI_FILE_PROTOCOL *f = nullptr;
        auto name = w("new.txt");
        EFI_STATUS st = rootDir->Open(rootDir, &f, name.data(), RWC, 0);
        if (c.writes) {
            ASSERT_FALSE(EFI_ERROR(st)) << c.what;
            UINTN n = 5;
            EXPECT_FALSE(EFI_ERROR(f->Write(f, &n, const_cast<char *>("hello")))) << c.what;
            f->Close(f);
            EXPECT_EQ(d.bytes[106] & 0x02, 0x02) << c.what << ": still dirty";
            EXPECT_NE(d.bytes, before) << c.what;
        } else {
            EXPECT_EQ(st, EFI_WRITE_PROTECTED) << c.what;
            EXPECT_EQ(d.written, 0u) << c.what;
            EXPECT_EQ(d.bytes, before) << c.what;
        }
        UINTN n = 0;
        std::vector<UINT8> info(SIZE_OF_EFI_FILE_INFO + 600);
        n = info.size();
        EXPECT_FALSE(EFI_ERROR(rootDir->Read(rootDir, &n, info.data()))) << c.what << ": the folder still reads";
        rootDir->Close(rootDir);
        simfat::unmountExfatVolume(sfs);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
