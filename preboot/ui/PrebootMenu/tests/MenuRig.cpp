#include <gtest/gtest.h>

#include "MenuRig.h"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "MenuRender.h"
#include "PrebootMenu.h"
#include "PrebootVars.h"
#include "PvAccess.h"
#include "Protocol/BootError.h"

namespace menutest {

namespace {

void put32be(std::string &s, UINT32 v)
{
    for (int i = 3; i >= 0; --i)
        s += (char)(v >> (8 * i));
}

std::string chunk(const char *type, const std::string &data)
{
    std::string c;
    put32be(c, (UINT32)data.size());
    std::string body = std::string(type, 4) + data;
    c += body;
    put32be(c, (UINT32)crc32(0, reinterpret_cast<const Bytef *>(body.data()), (uInt)body.size()));
    return c;
}

UINT32 get32be(const std::string &s, size_t at)
{
    return (UINT32)(UINT8)s[at] << 24 | (UINT32)(UINT8)s[at + 1] << 16 | (UINT32)(UINT8)s[at + 2] << 8 |
           (UINT8)s[at + 3];
}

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

} // namespace

bool writePng(const std::string &path, UINT32 w, UINT32 h, const std::vector<UINT32> &px)
{
    std::string raw;
    for (UINT32 y = 0; y < h; ++y) {
        raw += '\0';
        for (UINT32 x = 0; x < w; ++x) {
            UINT32 v = px[(size_t)y * w + x];
            raw += (char)(v >> 16);
            raw += (char)(v >> 8);
            raw += (char)v;
        }
    }
    uLongf n = compressBound((uLong)raw.size());
    std::string z(n, '\0');
    if (compress2(reinterpret_cast<Bytef *>(&z[0]), &n, reinterpret_cast<const Bytef *>(raw.data()), (uLong)raw.size(),
                  9) != Z_OK)
        return false;
    z.resize(n);
    std::string head;
    put32be(head, w);
    put32be(head, h);
    head += std::string("\x08\x02\x00\x00\x00", 5);
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", head) + chunk("IDAT", z) + chunk("IEND", "");
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(png.data(), 1, png.size(), f) == png.size();
    return fclose(f) == 0 && ok;
}

// Reads the pictures writePng writes (8-bit RGB, rows without filters).
bool readPng(const std::string &path, Png *png)
{
    std::string s = slurp(path);
    if (s.size() < 8 || s.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0)
        return false;
    std::string z;
    for (size_t at = 8; at + 12 <= s.size();) {
        UINT32 len = get32be(s, at);
        std::string type = s.substr(at + 4, 4);
        if (at + 12 + len > s.size())
            return false;
        if (type == "IHDR") {
            png->Width = get32be(s, at + 8);
            png->Height = get32be(s, at + 12);
        } else if (type == "IDAT") {
            z += s.substr(at + 8, len);
        }
        at += 12 + len;
    }
    uLongf n = (uLongf)((size_t)png->Height * (1 + 3 * (size_t)png->Width));
    std::string raw(n, '\0');
    if (!n ||
        uncompress(reinterpret_cast<Bytef *>(&raw[0]), &n, reinterpret_cast<const Bytef *>(z.data()),
                   (uLong)z.size()) != Z_OK ||
        n != raw.size())
        return false;
    png->Pixels.resize((size_t)png->Width * png->Height);
    for (UINT32 y = 0; y < png->Height; ++y) {
        const char *row = raw.data() + (size_t)y * (1 + 3 * png->Width);
        if (row[0] != 0)
            return false;
        for (UINT32 x = 0; x < png->Width; ++x)
            png->Pixels[(size_t)y * png->Width + x] =
                (UINT32)(UINT8)row[1 + 3 * x] << 16 | (UINT32)(UINT8)row[2 + 3 * x] << 8 | (UINT8)row[3 + 3 * x];
    }
    return true;
}

::testing::AssertionResult matchesGolden(const UefiSimPanelPicture &shot, const std::string &name)
{
    std::string golden = std::string(GOLDEN_DIR) + "/" + name + ".png";
    const char *update = getenv("ZVK_UPDATE_GOLDEN");
    if (update && *update == '1') {
        if (!writePng(golden, shot.Width, shot.Height, shot.Pixels))
            return ::testing::AssertionFailure() << "cannot write " << golden;
        return ::testing::AssertionSuccess();
    }
    Png g;
    if (!readPng(golden, &g))
        return ::testing::AssertionFailure() << "no golden picture " << golden;
    if (g.Width == shot.Width && g.Height == shot.Height && g.Pixels == shot.Pixels)
        return ::testing::AssertionSuccess();
    std::string actual = name + ".actual.png";
    writePng(actual, shot.Width, shot.Height, shot.Pixels);
    size_t differ = 0;
    for (size_t i = 0; i < g.Pixels.size() && i < shot.Pixels.size(); ++i)
        differ += g.Pixels[i] != shot.Pixels[i];
    return ::testing::AssertionFailure() << name << ": " << shot.Width << "x" << shot.Height << " against " << g.Width
                                         << "x" << g.Height << ", " << differ << " pixels differ; the picture is "
                                         << actual;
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
    ASSERT_EQ(EFI_SUCCESS, UefiSimAttachPanel(o));
    std::vector<std::string> modules;
    if (kind == UefiSimPanelUsb)
        modules = {PANELOUT_MODULE, PANELKEYIN_MODULE};
    else if (kind == UefiSimPanelAsic)
        modules = {ASICBUS_MODULE, PANELCONSOLEIN_MODULE};
    for (const std::string &m : modules) {
        EFI_STATUS entry = EFI_SUCCESS;
        ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(m, TRUE, nullptr, &entry)) << m;
    }
    pbtest::connectAll();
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
