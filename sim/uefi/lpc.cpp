// The LPC side of the chipset: CMOS RAM behind 0x70 to 0x73, the root complex's boot-flash
// control register and an LPC flash part with its JEDEC identification mode
// (include/UefiSimSmbus.h).
#include <string.h>

#include "UefiSimSmbus.h"
#include "boardInternal.h"

namespace uefisim {
namespace {

const UINT32 kGcsReset = 0x00000400; // boot flash on SPI
const UINT32 kGcsBootBits = 0x00000C00;
const UINT64 kTop = 0x100000000ull, kLpcWindow = 0x100000;

struct Cmos {
    UINT8 bank[2][128] = {};
    UINT8 index[2] = {};
};

struct LpcFlash {
    bool fitted = false;
    UINT8 manufacturer = 0xBF, device = 0x5B;
    bool idMode = false;
    int step = 0; // bytes of the command sequence seen
};

Cmos g_cmos; // kept by the battery
LpcFlash g_flash;
UINT32 g_gcs = kGcsReset;

bool lpcDecodes() { return (g_gcs & kGcsBootBits) == kGcsBootBits; }

} // namespace

bool cmosPort(UINT32 port) { return port >= 0x70 && port <= 0x73; }

UINT8 cmosRead(UINT32 port)
{
    UINT32 bank = port >= 0x72;
    if (!(port & 1))
        return g_cmos.index[bank];
    return g_cmos.bank[bank][g_cmos.index[bank] & 0x7F];
}

void cmosWrite(UINT32 port, UINT8 v)
{
    UINT32 bank = port >= 0x72;
    if (!(port & 1))
        g_cmos.index[bank] = v;
    else
        g_cmos.bank[bank][g_cmos.index[bank] & 0x7F] = v;
}

UINT32 bootFlashControl() { return g_gcs; }
void setBootFlashControl(UINT32 v) { g_gcs = (g_gcs & ~kGcsBootBits) | (v & kGcsBootBits); }

bool lpcFlashWindow(UINT64 phys, UINT32 width) { return phys >= kTop - kLpcWindow && phys + width <= kTop; }

bool lpcFlashRead(UINT64 phys, UINT32 width, UINT32 *value)
{
    *value = 0xFFFFFFFFu;
    if (!lpcDecodes() || !g_flash.fitted)
        return true; // nothing answers: the bus floats high
    if (g_flash.idMode)
        for (UINT32 i = 0; i < width; ++i) {
            UINT32 off = (UINT32)(phys + i - (kTop - kLpcWindow));
            UINT8 b = off == 0 ? g_flash.manufacturer : off == 1 ? g_flash.device : 0xFF;
            *value = (*value & ~(0xFFu << (8 * i))) | (UINT32)b << (8 * i);
        }
    return true; // the array is erased
}

void lpcFlashWrite(UINT64 phys, UINT32 width, UINT32 value, bool writesEnabled)
{
    if (!lpcDecodes() || !g_flash.fitted || width != 1 || !writesEnabled)
        return;
    UINT32 off = (UINT32)(phys - (kTop - kLpcWindow));
    UINT8 v = (UINT8)value;
    if (v == 0xFF || v == 0xF0) {
        g_flash.idMode = false;
        g_flash.step = 0;
        return;
    }
    if (g_flash.step == 0 && off == 0x5555 && v == 0xAA)
        g_flash.step = 1;
    else if (g_flash.step == 1 && off == 0x2AAA && v == 0x55)
        g_flash.step = 2;
    else if (g_flash.step == 2 && off == 0x5555 && v == 0x90) {
        g_flash.idMode = true;
        g_flash.step = 0;
    } else
        g_flash.step = 0; // another command: the part stays in the mode it is in
}

void lpcInit()
{
    g_gcs = kGcsReset;
    g_flash.idMode = false;
    g_flash.step = 0;
}

} // namespace uefisim

using namespace uefisim;

UINT8 UefiSimCmosRead(UINT32 Bank, UINT8 Index) { return g_cmos.bank[Bank ? 1 : 0][Index & 0x7F]; }
void UefiSimCmosWrite(UINT32 Bank, UINT8 Index, UINT8 Value) { g_cmos.bank[Bank ? 1 : 0][Index & 0x7F] = Value; }
void UefiSimCmosClear() { g_cmos = Cmos(); }
void UefiSimLpcFlashFit(bool Fitted, UINT8 Manufacturer, UINT8 Device)
{
    g_flash.fitted = Fitted;
    g_flash.manufacturer = Manufacturer;
    g_flash.device = Device;
    g_flash.idMode = false;
}
bool UefiSimLpcFlashInIdMode() { return g_flash.idMode; }
UINT32 UefiSimBootFlashControl() { return g_gcs; }
