// The boot flash across starts of `preboot-boot` (`./run preboot`): a variable set in one start
// is read in the next; a bundle's Biosstager package with a new NV schema updates the flash and
// resets at the next start, and the start after that puts the saved variables back.
#include <gtest/gtest.h>

#include "BundleMaker.h"
#include "PbTestEnv.h"
#include "UefiSimBoard.h"

using namespace pbtest;
namespace bm = bundlemaker;

namespace {

std::string slurp(const std::string &path)
{
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

void spit(const std::string &path, const std::string &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

std::string str(const std::vector<UINT8> &b) { return std::string(b.begin(), b.end()); }

class FlashBoots : public ::testing::Test {
protected:
    void SetUp() override { root = tmp.file("root"); }
    int boot(const std::string &script, std::string *out)
    {
        std::string args;
        if (!script.empty()) {
            spit(tmp.file("script"), script);
            args = " --shell " + quote(tmp.file("script"));
        }
        int st = 0;
        *out = run(std::string(PREBOOT_BOOT) + " --root " + quote(root) + args, &st);
        return st;
    }
    std::string flash() { return slurp(root + "/preboot/spiflash.bin"); }
    TempDir tmp;
    std::string root;
};

TEST_F(FlashBoots, VariablesAndTheFirmwareUpdate)
{
    std::string out;
    ASSERT_EQ(0, boot("setvar -s Kept 77\n", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("Read Back Var Kept  = 77")) << out;
    ASSERT_EQ(0, boot("setvar -v Kept\n", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("Read Var Kept  = 77")) << out;
    EXPECT_EQ(str(UefiSimBuildFirmware(UefiSimFirmware())).substr(0, 0x10000), flash().substr(0, 0x10000))
        << "the first start made the default firmware";

    UefiSimFirmware fw;
    fw.Version = "2.0.0";
    fw.Datecode = "20250601";
    fw.Schema = 2;
    std::string image = str(UefiSimBuildFirmware(fw));
    bm::Spec spec;
    spec.fingerprintFlags = 0x03;
    spec.paks = {bm::Pak{
        "QV",
        "Bios",
        "2025.1",
        {{"Biosstager.efi", slurp(BIOSSTAGER)}, {"QvFlashMap.fm", str(UefiSimFlashMap(fw))}, {"Bios.fd", image}}}};
    std::string b = bm::build(spec), error;
    ASSERT_TRUE(bm::sign(&b, 0x03, SIGNING_KEY, &error)) << error;
    spit(tmp.file("bundle.bin"), b);
    int st = 0;
    out =
        run(std::string(PREBOOT_BOOT) + " --root " + quote(root) + " --install " + quote(tmp.file("bundle.bin")), &st);
    ASSERT_EQ(0, st) << out;

    // the update: the variables saved, every region but the never-written ones written, a reset
    ASSERT_EQ(0, boot("", &out)) << out;
    for (const char *want :
         {"Different NV schema detected, NV will be re-initialized", "Backing up NVRAM to file...",
          "Updating 0x010000 - 0x04ffff  NVRAM", "Bios update complete, rebooting...", "ResetSystem(0, 0x0)"})
        EXPECT_NE(std::string::npos, out.find(want)) << want << "\n" << out;
    std::string now = flash();
    ASSERT_EQ(image.size(), now.size());
    for (const UefiSimRegion &r : fw.Regions) {
        if (!(r.Flags & 0x14)) {
            EXPECT_TRUE(image.compare(r.Offset, r.Size, now, r.Offset, r.Size) == 0) << r.Offset;
        }
    }

    // the next start: the variables come back, the firmware is current
    ASSERT_EQ(0, boot("setvar -v Kept\n", &out)) << out;
    for (const char *want : {"Restoring NVRAM from file...", "BIOS update not needed",
                             "dispatcher: Biosstager.efi: Success", "Read Var Kept  = 77"})
        EXPECT_NE(std::string::npos, out.find(want)) << want << "\n" << out;
}

} // namespace
