// Power cuts while a file is renamed or moved, on FAT32 and exFAT: the disk stops taking sectors
// after the N-th, at every N of the rename. After each cut the file reads back whole under its
// old name, its new name or both (the window between the new entry and the old one's removal,
// where two entries name the same clusters); fsck finds nothing else. A rename onto an existing
// name is refused and leaves both files as they were.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "memoryDisk.h"
#include "simFat.h"
#include "volumeCalls.h"

using namespace volumeCalls;

namespace {

using Mount = EFI_STATUS (*)(EFI_DISK_IO_PROTOCOL *, EFI_BLOCK_IO_PROTOCOL *, simfat::NowFn,
                             EFI_SIMPLE_FILE_SYSTEM_PROTOCOL **);

struct FileSystem {
    const char *name, *mkfs, *fsck;
    Mount mount;
    void (*unmount)(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *);
};

const FileSystem kFileSystems[] = {
    {"FAT32", "truncate -s 40M IMG && mkfs.fat -F 32 -s 1 IMG", "fsck.fat -n IMG", simfat::mountVolume,
     simfat::unmountVolume},
    {"exFAT", "truncate -s 2M IMG && mkfs.exfat -c 512 -b 4K IMG", "fsck.exfat -n IMG", simfat::mountExfatVolume,
     simfat::unmountExfatVolume},
};

std::string with(std::string cmd, const std::string &img)
{
    for (size_t at; (at = cmd.find("IMG")) != std::string::npos;)
        cmd.replace(at, 3, img);
    return cmd;
}

// True when fsck found only files that share clusters (and what it would do about them).
bool onlyShared(const FileSystem &fs, const std::string &report)
{
    static const char *fat[] = {"share clusters.", "Truncating second to 0 bytes.", "File size is ",
                                "Truncating file to 0 bytes."};
    bool shared = false;
    size_t from = 0;
    for (size_t end; (end = report.find('\n', from)) != std::string::npos; from = end + 1) {
        std::string line = report.substr(from, end - from);
        if (std::string(fs.name) == "FAT32") {
            if (line.compare(0, 2, "  ") != 0)
                continue; // a path, the banner or the summary
            bool known = false;
            for (const char *k : fat)
                known = known || line.compare(2, strlen(k), k) == 0;
            if (!known)
                return false;
            shared = shared || line == "  share clusters.";
        } else if (line.compare(0, 6, "ERROR:") == 0) {
            if (line.find(": cluster is already allocated for the other file.") == std::string::npos)
                return false;
            shared = true;
        }
    }
    return shared;
}

// Runs f on the root folder of a volume mounted on d.
void onVolume(const FileSystem &fs, MemoryDisk *d, const std::function<void(EFI_FILE_PROTOCOL *)> &f)
{
    EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *sfs = nullptr;
    ASSERT_FALSE(EFI_ERROR(fs.mount(&d->dio, &d->bio, fixedNow, &sfs))) << fs.name;
    EFI_FILE_PROTOCOL *root = nullptr;
    ASSERT_FALSE(EFI_ERROR(sfs->OpenVolume(sfs, &root)));
    f(root);
    root->Close(root);
    fs.unmount(sfs);
}

TEST(RenameCuts, EveryCutLeavesTheFileUnderOneNameOrBoth)
{
    char t[] = "/tmp/simfat-rename-XXXXXX";
    std::string dir = mkdtemp(t), img = dir + "/vol", tree = dir + "/tree", out;
    ASSERT_EQ(sh("python3 -c 'import sys; print(sys.executable, end=\"\")'", &out), 0);
    std::string checker = out + " -S " SIMFAT_EXFAT_CHECK " --cut " + img + " 0 " + tree;
    const std::string doc = pattern(3000, 7), other = pattern(900, 8);
    struct Move {
        const char *from, *to, *now; // the old path, SetInfo's name, the new path
    } moves[] = {
        {"doc.txt", "a much longer name of the document.txt", "a much longer name of the document.txt"},
        {"doc.txt", "\\Sub\\moved doc.txt", "Sub/moved doc.txt"},
        {"Sub\\inner.txt", "\\OUTER.TXT", "OUTER.TXT"},
    };
    for (const auto &fs : kFileSystems) {
        std::filesystem::remove(img);
        ASSERT_EQ(sh(with(fs.mkfs, img), &out), 0) << out;
        std::ifstream in(img, std::ios::binary);
        std::vector<UINT8> fresh((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        MemoryDisk d;
        d.init(fresh.size());
        d.media.MediaPresent = TRUE;
        d.bytes = fresh;
        onVolume(fs, &d, [&](EFI_FILE_PROTOCOL *root) {
            if (EFI_FILE_PROTOCOL *f = open(root, "Sub", RWC, EFI_FILE_DIRECTORY))
                f->Close(f);
            for (int i = 0; i < 6; ++i) // the folder past its first sector
                put(root, "Sub\\entry number " + std::to_string(i) + ".txt", std::to_string(i));
            put(root, "doc.txt", doc);
            put(root, "Sub\\inner.txt", doc);
            put(root, "other.txt", other);
        });
        const std::vector<UINT8> base = d.bytes;
        // the file's bytes under a path, read by the host's tools; false when it is not there
        auto read = [&](const std::string &path, std::string *data) {
            std::filesystem::remove_all(tree);
            if (std::string(fs.name) == "exFAT")
                sh(checker, &out);
            else
                sh("mkdir -p " + tree + " && MTOOLS_SKIP_CHECK=1 mcopy -s -n -i " + img + " ::/* " + tree, &out);
            std::ifstream k(tree + "/" + path, std::ios::binary);
            data->assign(std::istreambuf_iterator<char>(k), std::istreambuf_iterator<char>());
            return bool(k);
        };
        auto save = [&] {
            std::ofstream(img, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<const char *>(d.bytes.data()), std::streamsize(d.bytes.size()));
        };
        // onto an existing name: refused, both files as they were
        onVolume(fs, &d, [&](EFI_FILE_PROTOCOL *root) {
            std::string to = "OTHER.txt";
            EXPECT_FALSE(setInfo(root, "doc.txt", &to, nullptr)) << fs.name;
        });
        save();
        std::string back;
        EXPECT_TRUE(read("doc.txt", &back) && back == doc) << fs.name;
        EXPECT_TRUE(read("other.txt", &back) && back == other) << fs.name;
        for (const auto &m : moves) {
            d.bytes = base;
            d.written = 0;
            d.budget = ~0ull;
            std::string to = m.to;
            onVolume(fs, &d, [&](EFI_FILE_PROTOCOL *root) { EXPECT_TRUE(setInfo(root, m.from, &to, nullptr)); });
            UINT64 total = d.written;
            ASSERT_GT(total, 0u);
            for (UINT64 n = 0; n <= total; ++n) {
                d.bytes = base;
                d.written = 0;
                d.budget = n;
                onVolume(fs, &d, [&](EFI_FILE_PROTOCOL *root) { setInfo(root, m.from, &to, nullptr); });
                save();
                std::string where = std::string(fs.name) + ": " + m.from + " to " + m.to + ", cut at sector " +
                                    std::to_string(n) + " of " + std::to_string(total);
                std::string old, now;
                std::string from = m.from;
                for (auto &c : from)
                    c = c == '\\' ? '/' : c;
                bool hasOld = read(from, &old), hasNew = read(m.now, &now);
                EXPECT_TRUE(hasOld || hasNew) << where << ": the file is gone";
                EXPECT_TRUE(!hasOld || old == doc) << where << ": the old name reads otherwise";
                EXPECT_TRUE(!hasNew || now == doc) << where << ": the new name reads otherwise";
                EXPECT_TRUE(n < total || (hasNew && !hasOld)) << where;
                std::string fsck;
                int st = sh(with(fs.fsck, img), &fsck);
                if (st != 0 && !(hasOld && hasNew && onlyShared(fs, fsck)))
                    ADD_FAILURE() << where << " (both names: " << (hasOld && hasNew) << ")\n" << fsck;
                if (HasFailure())
                    break;
            }
        }
    }
    std::filesystem::remove_all(dir);
}

} // namespace
