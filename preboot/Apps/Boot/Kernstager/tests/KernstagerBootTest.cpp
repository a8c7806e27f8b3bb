// The OS boot end to end: a signed bundle whose Bootstager package carries Kernstager and a
// built "nk.bin" is installed with `preboot-boot --install`; the next start installs it, passes
// the menus and boots the image: the hand-over file holds the page and the entry, and the
// variables the OS reads come back through the runtime services.
#include <gtest/gtest.h>
#include <string.h>

#include "BundleMaker.h"
#include "HandoverFile.h"
#include "InstallerLib.h"
#include "NkImageBuilder.h"
#include "PbBoard.h"
#include "PrebootVars.h"
#include "PvAccess.h"
#include "UefiLoader.h"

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

UINT32 rd32(const std::string &b, size_t at)
{
    UINT32 v = 0;
    memcpy(&v, b.data() + at, 4);
    return v;
}

TEST(KernstagerBoot, InstallsAndHandsOver)
{
    TempDir tmp;
    std::string root = tmp.file("root");
    int st = 0;
    spit(tmp.file("Kernstager.efi"), slurp(KERNSTAGER));
    run("xz --format=lzma -c " + quote(tmp.file("Kernstager.efi")) + " > " + quote(tmp.file("k.lz")), &st);
    ASSERT_EQ(0, st);
    nkimage::ImageLayout layout;
    std::vector<UINT8> nk = nkimage::build(layout);
    bm::Recipe r;
    r.fingerprintFlags = 0x03;
    bm::Pak inst{
        "QV", "Installers", "1", {{"Filestager.efi", slurp(FILESTAGER)}, {"Bootstager.efi", slurp(BOOTSTAGER)}}};
    bm::Pak files{"OS", "Files", "1", {{"readme.txt", "read me\n"}}};
    files.installer = FILESTAGER_GUID;
    bm::Pak boot{"OS",
                 "Kernel",
                 "1",
                 {{"Kernstager.efi.lz", slurp(tmp.file("k.lz"))}, {"nk.bin", std::string(nk.begin(), nk.end())}}};
    boot.installer = BOOTSTAGER_GUID;
    r.paks = {inst, files, boot};
    std::string b = bm::build(r), error;
    ASSERT_TRUE(bm::sign(&b, 0x03, SIGNING_KEY, &error)) << error;
    spit(tmp.file("b.bdl"), b);
    std::string out =
        run(std::string(PREBOOT_BOOT) + " --root " + quote(root) + " --install " + quote(tmp.file("b.bdl")), &st);
    ASSERT_EQ(0, st) << out;
    // the alternate boot program's arguments, as a developer leaves them in the store
    EFI_GUID bc;
    PvVendorGuid(PvBootControlVendor, &bc);
    const std::string args = "-v -kitl";
    EFI_RUNTIME_SERVICES *rt = nullptr;
    ASSERT_EQ(EFI_SUCCESS, UefiSimRuntimeStart(root, {SPIFLASH, VARSTORE}, &rt));
    EXPECT_EQ(EFI_SUCCESS,
              rt->SetVariable((CHAR16 *)u"BootArgs", &bc, PV_ATTR_NV_BS_RT, args.size(), (VOID *)args.data()));
    UefiSimRuntimeStop();
    out = run(std::string(PREBOOT_BOOT) + " --root " + quote(root), &st);
    ASSERT_EQ(0, st) << out;
    size_t at = 0;
    for (const char *line :
         {"dispatcher: Bootstager.efi: Success", "CE UEFI Loader", "nk.bin opened", "ROMHDR found at 0x00200100",
          "Calling exit boot services", "Jumping to the OS image at 0x00201000", "boot: handed over to the OS image"}) {
        size_t f = out.find(line, at);
        ASSERT_NE(std::string::npos, f) << line << "\n" << out;
        at = f;
    }
    // the boot's interrupt routing placed "$PIR" when the loader signalled ready-to-boot: the
    // board's UART on PIRQA, IRQ 9, is the one level-sensitive interrupt
    at = out.find("Signaling Ready to Boot event");
    ASSERT_NE(std::string::npos, at) << out;
    EXPECT_NE(std::string::npos, out.find("PCI IRQs from int routing table: 0x200", at)) << out;
    std::string h = slurp(root + "/preboot/handover.bin");
    ASSERT_GE(h.size(), 24u + 4096);
    EXPECT_EQ(OS_HANDOVER_MAGIC, rd32(h, 0));
    EXPECT_EQ(layout.entry, rd32(h, 8));
    EXPECT_EQ(layout.ramEnd, rd32(h, 12));
    EXPECT_EQ(0, memcmp(h.data() + 24 + 4, "IFEU", 4));
    EXPECT_EQ(0, memcmp(h.data() + 24 + 0x90, "KELMO", 5));
    UINT32 count = rd32(h, 24 + 0xD8);
    ASSERT_GE(count, 1u) << "the board's runtime regions";
    EXPECT_EQ((count - 1) * 20, rd32(h, 24 + 8));
    // the first: the chipset's root-complex window (16 KiB at 0xFED1C000), mapped below 3 GiB
    PV_BOOT_ARG_RUNTIME e;
    memcpy(&e, h.data() + 24 + sizeof(PV_BOOT_ARGS), sizeof e);
    EXPECT_EQ(0xFED1C000u, e.Physical);
    EXPECT_EQ(0xC0000000u - 0x10000, e.Virtual);
    EXPECT_EQ(0x10000u, e.Size);
    EXPECT_EQ(PV_BOOT_ARG_RUNTIME_MMIO, e.Flags);
    EXPECT_EQ(0x12345678u, rd32(h, 24 + 0x80));
    // the variables a reset loses, from the runtime services the hand-over keeps: the board's id
    // is there; no interface has a static setting, so the loader published no IP table
    std::vector<handover::Variable> vars;
    ASSERT_TRUE(handover::variables(h, &vars));
    EFI_GUID pv;
    PvVendorGuid(PvPlatformVendor, &pv);
    const handover::Variable *id = handover::find(vars, u"BoardId", pv);
    ASSERT_NE(nullptr, id);
    EXPECT_EQ(PV_ATTR_BS_RT, id->attributes);
    EXPECT_EQ(4u, id->data.size());
    EXPECT_EQ(nullptr, handover::find(vars, u"QvIpAddress", pv));

    // the variables the OS reads, through the runtime services of the next start
    ASSERT_EQ(EFI_SUCCESS, UefiSimRuntimeStart(root, {SPIFLASH, VARSTORE}, &rt));
    UINT32 flags = 0;
    UINTN size = sizeof flags;
    EXPECT_EQ(EFI_NOT_FOUND, rt->GetVariable((CHAR16 *)u"BootFlags", &bc, nullptr, &size, &flags))
        << "0 is stored by deleting";
    char exe[64];
    size = sizeof exe;
    EXPECT_EQ(EFI_NOT_FOUND, rt->GetVariable((CHAR16 *)u"BootExe", &bc, nullptr, &size, exe)) << "written by no module";
    size = sizeof exe;
    UINT32 attributes = 0;
    ASSERT_EQ(EFI_SUCCESS, rt->GetVariable((CHAR16 *)u"BootArgs", &bc, &attributes, &size, exe));
    EXPECT_EQ(args, std::string(exe, size)) << "kept through the boot";
    EXPECT_EQ(PV_ATTR_NV_BS_RT, attributes);
    UefiSimRuntimeStop();
}

} // namespace
