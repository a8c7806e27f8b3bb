// A store "DSK1:" whose image holds one FAT32 partition "Customer" made by sfdisk and mkfs.fat
// (80 MB unless a case makes another; or an exFAT one by mkfs.exfat), the commands run in
// process, and the image read back by fsck.fat and mcopy (fsck.exfat and the test kit's exFAT
// checker and reader).
#pragma once

#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Diskwarden.h"
#include "ceTestKit.h"
#include "consoleCapture.h"

inline std::string run(std::vector<std::u16string> words)
{
    words.insert(words.begin(), u"Diskwarden");
    std::vector<WCHAR *> argv;
    for (auto &x : words)
        argv.push_back(&x[0]);
    return captured([&] { DiskwardenMain(int(argv.size()), argv.data()); });
}

inline bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

inline size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class FatImage : public cetest::Fixture {
protected:
    void makeImage(int megabytes, bool exfatVolume = false)
    {
        img = cetest::runFolder() + "/files.img";
        exfat = exfatVolume;
        int sectors = (megabytes - 2) * 2048;
        partBytes = uint64_t(sectors) * 512;
        std::string format =
            exfat ? "truncate -s " + std::to_string(partBytes) + " '" + img + ".fs' && mkfs.exfat -L Customer '" + img +
                        ".fs' >/dev/null && dd if='" + img + ".fs' of='" + img +
                        "' bs=1M seek=1 conv=notrunc status=none && rm -f '" + img + ".fs'"
                  : "mkfs.fat -F 32 --offset 2048 '" + img + "' " + std::to_string(sectors / 2) + " >/dev/null 2>&1";
        ASSERT_EQ(cetest::shell("rm -f '" + img + "' '" + img + ".parts' && truncate -s " + std::to_string(megabytes) +
                                "M '" + img + "' && printf 'label: dos\\nstart=2048, type=" + (exfat ? "7" : "c") +
                                "\\n' | sfdisk -q '" + img + "' && " + format),
                  0);
        cetest::writeFile(img + ".parts", "2048\tCustomer\t1\n");
        cetest::writeFile(cetest::statePath("stores.list"), "DSK1:\tfiles.img\tFiles\t0x1\t0\n");
    }
    void SetUp() override
    {
        Fixture::SetUp();
        makeImage(80, onExfat());
    }
    void TearDown() override
    {
        cetest::writeFile(cetest::statePath("stores.list"), "");
        DwFileLoads() = DwLoads();
        Fixture::TearDown();
    }
    // fsck.fat -n on a copy of the partition (fsck.exfat -n and the exFAT checker): 0 when the
    // volume is clean.
    int fsck()
    {
        std::string report;
        if (exfat)
            return cetest::exfatCheck(img, 1 << 20, partBytes, "", &report) == 0 ? 0
                                                                                 : (printf("%s", report.c_str()), 1);
        return cetest::shell("dd if='" + img + "' of='" + img + ".fs' bs=1M skip=1 status=none && fsck.fat -n '" + img +
                             ".fs' >/dev/null 2>&1; r=$?; rm -f '" + img + ".fs'; exit $r");
    }
    // A file of the partition as mcopy reads it (the exFAT checker's reader).
    std::string mcopy(const std::string &name)
    {
        std::string report, tree = cetest::runFolder() + "/tree";
        if (exfat)
            return cetest::exfatCheck(img, 1 << 20, partBytes, tree, &report) == 0 &&
                           access((tree + "/" + name).c_str(), R_OK) == 0
                       ? cetest::readFile(tree + "/" + name)
                       : "(none)";
        std::string out = cetest::runFolder() + "/mcopy.out";
        if (cetest::shell("rm -f '" + out + "' && mcopy -n -i '" + img + "@@1M' '::" + name + "' '" + out + "'") != 0)
            return "(none)";
        return cetest::readFile(out);
    }
    void putFile(const char16_t *path, const std::string &data)
    {
        HANDLE h = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD put = 0;
        ASSERT_TRUE(data.empty() || WriteFile(h, data.data(), DWORD(data.size()), &put, nullptr));
        CloseHandle(h);
    }
    // Whether the case's partition is exFAT.
    virtual bool onExfat() const { return false; }
    // Whether the partition's root folder holds a name beginning with prefix (without regard to
    // case), as mdir (the exFAT checker's reader) lists it.
    bool holds(const std::string &prefix)
    {
        std::string report, tree = cetest::runFolder() + "/tree";
        if (exfat)
            return cetest::exfatCheck(img, 1 << 20, partBytes, tree, &report) == 0 &&
                   cetest::shell("ls '" + tree + "' | grep -qi '^" + prefix + "'") == 0;
        return cetest::shell("mdir -b -i '" + img + "@@1M' :: | grep -qi '" + prefix + "'") == 0;
    }
    std::string img;
    bool exfat = false;
    uint64_t partBytes = 0;
};

// A case run on a FAT32 and on an exFAT partition.
template <class Base> class OnBothKinds : public Base, public ::testing::WithParamInterface<bool> {
protected:
    bool onExfat() const override { return GetParam(); }
};

inline std::string kindName(const ::testing::TestParamInfo<bool> &p) { return p.param ? "ExFat" : "Fat32"; }
