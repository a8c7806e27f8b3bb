#include <gtest/gtest.h>

#include "MenuRig.h"

#include <stdlib.h>
#include <string.h>

#include "MenuInternal.h"
#include "MenuRender.h"
#include "PanelPng.h"
#include "PrebootMenu.h"
#include "PrebootVars.h"
#include "PvAccess.h"
#include "Protocol/BootError.h"
#include "Sha1.h"
#include "UefiSimMemory.h"
#include "UefiSimMp.h"

namespace menutest {

bool writePng(const std::string &path, UINT32 w, UINT32 h, const std::vector<UINT32> &px)
{
    return panelview::writePng(path, w, h, std::vector<uint32_t>(px.begin(), px.end()));
}

bool readPng(const std::string &path, Png *png)
{
    uint32_t w, h;
    std::vector<uint32_t> px;
    if (!panelview::readPng(path, &w, &h, &px))
        return false;
    png->Width = w;
    png->Height = h;
    png->Pixels.assign(px.begin(), px.end());
    return true;
}

::testing::AssertionResult matchesGolden(const UefiSimPanelPicture &shot, const std::string &name)
{
    std::string why;
    if (panelview::matchesGolden(GOLDEN_DIR, name, shot.Width, shot.Height,
                                 std::vector<uint32_t>(shot.Pixels.begin(), shot.Pixels.end()), &why))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << why;
}

std::vector<UINT8> factoryDigest()
{
    std::vector<UINT8> w;
    for (const char *c = kFactoryService; *c; ++c) {
        w.push_back((UINT8)*c);
        w.push_back(0);
    }
    w.push_back(0);
    w.push_back(0);
    UINT8 d[20];
    Sha1Digest(w.data(), w.size(), d);
    return std::vector<UINT8>(d, d + 20);
}

void Rig::up(UefiSimPanelKind kind, UINT32 straps, bool production)
{
    down();
    UefiSimFirmware fw;
    fw.Files = UefiSimFirmwareFiles(MENU_FV_DIR);
    ASSERT_FALSE(fw.Files.empty()) << MENU_FV_DIR;
    UefiSimFile shell;
    const EFI_GUID shellName = {0xC57AD6B7, 0x0515, 0x40A8, {0x9D, 0x21, 0x55, 0x16, 0x52, 0x85, 0x4E, 0x37}};
    ASSERT_TRUE(UefiSimFirmwareImage(shellName, EFISHELL_MODULE, &shell));
    fw.Files.push_back(shell);
    board.writeFlash(UefiSimBuildFirmware(fw));
    board.boot({});
    up_ = true;
    UefiSimBoardSetStraps(straps);
    UefiSimPanelOptions o;
    o.Kind = kind;
    o.UsbHeight = straps == 5 ? 600 : 300;
    if (kind != UefiSimPanelNone) {
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachPanel(o));
    }
    std::vector<std::string> load;
    if (kind == UefiSimPanelUsb)
        load = {PANELOUT_MODULE, PANELKEYIN_MODULE};
    else if (kind == UefiSimPanelAsic)
        load = {ASICBUS_MODULE, PANELCONSOLEIN_MODULE};
    if (ramBytes) {
        ASSERT_EQ(EFI_SUCCESS, UefiSimCreateArena(ramBytes));
        ASSERT_EQ(EFI_SUCCESS, UefiSimInstallMp(processors));
    }
    load.insert(load.end(), {SHA1_MODULE, SHA256_MODULE, PASSWORDSTORE_MODULE});
    load.insert(load.end(), modules.begin(), modules.end());
    for (const std::string &m : load) {
        EFI_STATUS entry = EFI_SUCCESS;
        ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(m, TRUE, nullptr, &entry)) << m;
    }
    pbtest::connectAll();
    if (factoryService) {
        EFI_GUID g;
        PvVendorGuid(PvPlatformVendor, &g);
        ASSERT_EQ(EFI_SUCCESS, pbtest::setVar("ServicePwd", g, PV_ATTR_NV_BS, factoryDigest()));
    }
    if (!production) {
        EFI_GUID g;
        PvVendorGuid(PvExecutionModeVendor, &g);
        const char dev[] = "Development";
        ASSERT_EQ(EFI_SUCCESS, pbtest::setVar("ExecutionMode", g, 7, std::vector<UINT8>(dev, dev + sizeof dev)));
    }
    PrebootMenuReset();
    ASSERT_EQ(EFI_SUCCESS, PrebootMenuEntry(UefiSimCoreImage(), gST));
    steps.clear();
    stepsRun = 0;
    console.clear();
    UefiSimTakeConsole();
}

void Rig::reboot()
{
    PrebootMenuReset();
    ASSERT_EQ(EFI_SUCCESS, PrebootMenuEntry(UefiSimCoreImage(), gST));
    steps.clear();
    stepsRun = 0;
    console.clear();
    UefiSimTakeConsole();
}

void Rig::down()
{
    if (!up_)
        return;
    PrebootMenuReset();
    board.stop();
    up_ = false;
}

VOID EFIAPI Rig::tick(EFI_EVENT, VOID *context)
{
    Rig *r = static_cast<Rig *>(context);
    std::string more = UefiSimTakeConsole();
    r->console += more;
    if (!gWaitingForInput) {
        /* a tick inside an action's own waits (a stall): not a step */
        r->stable_ = 0;
        return;
    }
    UINT32 seq = UefiSimPanelShot().Sequence;
    if (seq == r->lastSeq_ && more.empty())
        ++r->stable_;
    else
        r->stable_ = 0;
    r->lastSeq_ = seq;
    if (r->stable_ < 2 || r->stepsRun >= r->steps.size())
        return;
    Step &s = r->steps[r->stepsRun++];
    r->stable_ = 0;
    SCOPED_TRACE(s.what);
    if (s.check)
        s.check();
    if (s.input)
        s.input();
}

UINT64 Rig::runMenus()
{
    EFI_GUID g = BOOT_ERROR_PROTOCOL_GUID;
    BOOT_ERROR_PROTOCOL *be = nullptr;
    EXPECT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&g, nullptr, (VOID **)&be));
    if (!be)
        return 0;
    EFI_EVENT t = nullptr;
    gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, tick, this, &t);
    gBS->SetTimer(t, TimerPeriodic, 500000);
    UINT64 t0 = UefiSimNow();
    be->RunMenus(be);
    UINT64 took = UefiSimNow() - t0;
    gBS->RestoreTPL(TPL_APPLICATION);
    gBS->CloseEvent(t);
    console += UefiSimTakeConsole();
    EXPECT_EQ(steps.size(), stepsRun) << "the menus ended before the script";
    return took;
}

void Rig::key(char c)
{
    UefiSimPanelKey(c, true);
    UefiSimPanelKey(c, false);
}

void Rig::consoleKey(UINT16 scan, CHAR16 c) { UefiSimConsoleKey(scan, c); }

void Rig::text(const std::string &s)
{
    for (char c : s)
        UefiSimConsoleKey(0, (CHAR16)c);
}

std::vector<std::string> Rig::mirror() const
{
    std::vector<std::string> v;
    for (UINT32 i = 0; i < 4; ++i) {
        const CHAR16 *l = MirrorLine(i);
        std::string s;
        for (; l && *l; ++l)
            s += (char)*l;
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        v.push_back(s);
    }
    return v;
}

} // namespace menutest
