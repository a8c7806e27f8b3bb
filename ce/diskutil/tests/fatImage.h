// A store "DSK1:" whose image holds one FAT32 partition "Customer" made by sfdisk and mkfs.fat
// (80 MB unless a case makes another), the commands run in process, and the image read back by
// fsck.fat and mcopy.
#pragma once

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
    void makeImage(int megabytes)
    {
        img = cetest::runFolder() + "/files.img";
        int sectors = (megabytes - 2) * 2048;
        ASSERT_EQ(cetest::shell("rm -f '" + img + "' '" + img + ".parts' && truncate -s " + std::to_string(megabytes) +
                                "M '" + img + "' && printf 'label: dos\\nstart=2048, type=c\\n' | sfdisk -q '" + img +
                                "' && mkfs.fat -F 32 --offset 2048 '" + img + "' " + std::to_string(sectors / 2) +
                                " >/dev/null 2>&1"),
                  0);
        cetest::writeFile(img + ".parts", "2048\tCustomer\t1\n");
        cetest::writeFile(cetest::statePath("stores.list"), "DSK1:\tfiles.img\tFiles\t0x1\t0\n");
    }
    void SetUp() override
    {
        Fixture::SetUp();
        makeImage(80);
    }
    void TearDown() override
    {
        cetest::writeFile(cetest::statePath("stores.list"), "");
        DwFileLoads() = DwLoads();
        Fixture::TearDown();
    }
    // fsck.fat -n on a copy of the partition: 0 when the volume is clean.
    int fsck()
    {
        return cetest::shell("dd if='" + img + "' of='" + img + ".fs' bs=1M skip=1 status=none && fsck.fat -n '" + img +
                             ".fs' >/dev/null 2>&1; r=$?; rm -f '" + img + ".fs'; exit $r");
    }
    // A file of the partition as mcopy reads it.
    std::string mcopy(const std::string &name)
    {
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
    std::string img;
};
