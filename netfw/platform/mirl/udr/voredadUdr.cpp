// Module framework start-up and the UDR objects: the printer's and the interface's state
// mirrored into data-manager group 0x4B by the task "voredadUdr".
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include "bpData.h"
#include "dmLib.h"
#include "mirlModule.h"
#include "nls.h"
#include "nmLib.h"
#include "vslTaskLib.h"
#include "dmKeys0B.h"
#include "dmKeys0C.h"
#include "dmKeys34.h"
#include "dmKeys4B.h"

namespace {

const uint32_t kEthernet = 3;
const uint32_t kWireless = 12;

struct Pair {
    uint32_t from, to;
};
const Pair kMacStates[] = {{1, 1}, {2, 2}, {9, 2}, {6, 3}, {7, 4}, {8, 5}};
const Pair kCurrentModes[] = {{10, 2}, {11, 1}, {12, 4}, {13, 3}, {19, 5}};
const Pair kConfiguredModes[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 6}, {7, 5}, {8, 7}};
const uint32_t kConfiguredInverse[8] = {1, 2, 3, 4, 5, 7, 6, 8};

bool lookup(const Pair *table, int count, uint32_t from, uint32_t *to)
{
    for (int k = 0; k < count; k++)
        if (table[k].from == from) {
            *to = table[k].to;
            return true;
        }
    return false;
}
#define TABLE(t) t, (int)(sizeof t / sizeof t[0])

bool g_macCreated;
bool g_modeCreated;

int getEwsProxyPort(void *, void *buffer, uint32_t, uint32_t, uint32_t)
{
    uint32_t v = 0;
    if (dmGetUint32(cKeyXip2PrinterWebPort, &v, 0) < 0)
        v = 0;
    memcpy(buffer, &v, 4);
    return 0;
}

uint32_t currentMode()
{
    if (dmGetUint32Or(cKeyFpNetworkType, 0, 0) == kWireless)
        return 0;
    uint32_t to = 0;
    return lookup(TABLE(kCurrentModes), dmGetUint32Or(cKeyFpMacPortConfig, 0, 0), &to) ? to : 0;
}

} // namespace

extern "C" {

char gUdrPeriphModel[33];
char gUdrPeriphManufacturer[33];
uint32_t gUdrPeriphSupportedLang;
uint32_t gUdrPeriphCapabilities;
uint32_t gUdrSysEWSProxyPort;
uint32_t gUdrInterfaceState = 3;
uint32_t gUdrFpStateToggle;
uint32_t gUdrInterfaceInfoChange;
uint32_t gUdrInterfaceModeCurrent;
uint32_t gUdrInterfaceModeConfigured;
UdrMacAddress gUdrInterfaceMacAddress;
UdrMacAddress gUdrInterfaceDefaultMacAddress;
uint32_t gUdrSnmpSetCommunitySource;
char gUdrDeviceId[1024];

int voredadUdrGetInterfaceModeCurrent(void *, void *buffer, uint32_t, uint32_t, uint32_t)
{
    gUdrInterfaceModeCurrent = currentMode();
    memcpy(buffer, &gUdrInterfaceModeCurrent, 4);
    return 0;
}

int voredadUdrSetInterfaceModeConfigured(void *, const void *value, uint32_t, uint32_t, uint32_t)
{
    uint32_t v;
    memcpy(&v, value, 4);
    if (!g_modeCreated) {
        g_modeCreated = true;
        gUdrInterfaceModeConfigured = v;
        return 0;
    }
    if (v > 7)
        return -1;
    gUdrInterfaceModeConfigured = v;
    dmSetUint32(cKeyFpJpKey, kConfiguredInverse[v], 0);
    return 0;
}

int voredadUdrValidateMacAddress(uint32_t, const void *value, uint32_t length)
{
    if (!g_macCreated)
        return 0;
    UdrMacAddress m;
    if (length < sizeof m)
        return -1;
    memcpy(&m, value, sizeof m);
    if (m.length != 6 || (m.address[0] & 0x02) == 0 || (m.address[0] & 0x01) != 0)
        return -1;
    return 0;
}

int voredadUdrSetInterfaceMacAddress(void *, const void *value, uint32_t, uint32_t, uint32_t)
{
    UdrMacAddress m;
    memcpy(&m, value, sizeof m);
    gUdrInterfaceMacAddress.length = 6;
    memcpy(gUdrInterfaceMacAddress.address, m.address, 6);
    if (!g_macCreated) {
        g_macCreated = true;
        return 0;
    }
    dmSetStruct(cKeyFpMacAddress, m.address, 6, 0);
    return 0;
}

int voredadUdrInit(void)
{
    g_macCreated = false;
    g_modeCreated = false;
    UdrMacAddress mac = {6, {0}, {0}}, factory = {6, {0}, {0}};
    dmGetStruct(cKeyFpMacAddress, mac.address, 6, 0);
    dmGetStruct(cKeyFpFactoryAddress, factory.address, 6, 0);
    int rc = 0;
    rc |= dmCreateString(mirlKeyPeriphModel, dmGetDefault, dmSetDefault, nullptr, "", 32, gUdrPeriphModel, 1);
    rc |= dmCreateString(mirlKeyPeriphManufacturer, dmGetDefault, dmSetDefault, nullptr, "", 32, gUdrPeriphManufacturer,
                         1);
    rc |=
        dmCreateUint32(mirlKeyPeriphSupportedLang, dmGetDefault, dmSetDefault, nullptr, 0, &gUdrPeriphSupportedLang, 1);
    rc |= dmCreateUint32(mirlKeyPeriphCapabilities, dmGetDefault, dmSetDefault, nullptr, 0, &gUdrPeriphCapabilities, 1);
    rc |= dmCreateUint32(mirlKeySysEWSProxyPort, getEwsProxyPort, nullptr, nullptr, 0, &gUdrSysEWSProxyPort, 1);
    rc |= dmCreateUint32(mirlKeyInterfaceState, dmGetDefault, dmSetDefault, nullptr, 3, &gUdrInterfaceState, 1);
    rc |= dmCreateUint32(mirlKeyFpStateToggle, dmGetDefault, dmSetDefault, nullptr, 0, &gUdrFpStateToggle, 1);
    rc |=
        dmCreateUint32(mirlKeyInterfaceInfoChange, dmGetDefault, dmSetDefault, nullptr, 0, &gUdrInterfaceInfoChange, 1);
    rc |= dmCreateUint32(mirlKeyInterfaceModeCurrent, voredadUdrGetInterfaceModeCurrent, dmSetDefault, nullptr, 0,
                         &gUdrInterfaceModeCurrent, 1);
    rc |= dmCreateUint32(mirlKeyInterfaceModeConfigured, dmGetDefault, voredadUdrSetInterfaceModeConfigured, nullptr, 0,
                         &gUdrInterfaceModeConfigured, 1);
    rc |= dmCreateStruct(mirlKeyInterfaceMacAddress, dmGetDefault, voredadUdrSetInterfaceMacAddress,
                         voredadUdrValidateMacAddress, &mac, sizeof mac, &gUdrInterfaceMacAddress, 1);
    rc |= dmCreateStruct(mirlKeyInterfaceDefaultMacAddress, dmGetDefault, dmSetDefault, nullptr, &factory,
                         sizeof factory, &gUdrInterfaceDefaultMacAddress, 1);
    rc |= dmCreateUint32(mirlKeySnmpSetCommunitySource, dmGetDefault, dmSetDefault, nullptr, 0,
                         &gUdrSnmpSetCommunitySource, 1);
    // A repeated start (the objects exist already) still marks both objects as written.
    g_macCreated = true;
    g_modeCreated = true;
    int tid = taskSpawn("voredadUdr", 70, 0, 8192, (TASK_ENTRY)(void *)voredadUdrTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    return rc != 0 || tid == -1 ? -1 : 0;
}

// ---------------------------------------------------------------- checks

void voredadUdrCheckMacState(void)
{
    bool ok;
    uint32_t state = dmGetUint32Or(cKeyFpMacState, 0, 0, &ok), mapped;
    if (!ok || !lookup(TABLE(kMacStates), state, &mapped))
        return;
    if (dmGetUint32Or(cKeyFpNetworkType, 0, 0) == kEthernet && mapped != dmGetUint32Or(mirlKeyInterfaceState, 0, 0))
        dmSetUint32(mirlKeyFpStateToggle, 1, 0);
    dmSetUint32(mirlKeyInterfaceState, mapped, 0);
}

static void languageBit(uint32_t key, uint32_t bit)
{
    bool ok;
    uint32_t v = dmGetUint32Or(key, 0, 0, &ok);
    if (!ok || v > 1)
        return;
    uint32_t mask = dmGetUint32Or(mirlKeyPeriphSupportedLang, 0, 0);
    mask = v != 0 ? (mask | bit) : (mask & ~bit);
    dmSetUint32(mirlKeyPeriphSupportedLang, mask, 0);
}

void voredadUdrCheckPjlSupport(void) { languageBit(cKeyBpPjlSupport, UDR_LANG_PJL); }
void voredadUdrCheckPsSupport(void) { languageBit(cKeyBpPsSupport, UDR_LANG_POSTSCRIPT); }
void voredadUdrCheckQvgl2Support(void) { languageBit(cKeyBpQvgl2Support, UDR_LANG_QVGL2); }
void voredadUdrCheckPclSupport(void)
{
    languageBit(cKeyBpPclSupport, UDR_LANG_PCL);
    uint32_t mask = dmGetUint32Or(mirlKeyPeriphSupportedLang, 0, 0);
    mask = strstr(gUdrDeviceId, "PCLXL") != nullptr ? (mask | UDR_LANG_PCLXL) : (mask & ~UDR_LANG_PCLXL);
    dmSetUint32(mirlKeyPeriphSupportedLang, mask, 0);
}

void voredadUdrCheckFpModeCurrent(void)
{
    if (dmGetUint32Or(cKeyFpNetworkType, 0, 0) == kWireless)
        return;
    uint32_t mapped;
    if (lookup(TABLE(kCurrentModes), dmGetUint32Or(cKeyFpMacPortConfig, 0, 0), &mapped))
        dmSetUint32(mirlKeyInterfaceModeCurrent, mapped, 0);
}

void voredadUdrCheckFpModeConfigured(void)
{
    if (dmGetUint32Or(cKeyFpNetworkType, 0, 0) == kWireless)
        return;
    uint32_t mapped;
    if (lookup(TABLE(kConfiguredModes), dmGetUint32Or(cKeyFpJpKey, 0, 0), &mapped))
        dmSetUint32(mirlKeyInterfaceModeConfigured, mapped, 0);
}

void voredadUdrCheckMacAddress(void)
{
    UdrMacAddress m = {6, {0}, {0}};
    if (dmGetStruct(cKeyFpMacAddress, m.address, 6, 0) < 0)
        return;
    dmSetStruct(mirlKeyInterfaceMacAddress, &m, sizeof m, 0);
}

void voredadUdrCheckBpDeviceId(void)
{
    if (dmGetString(cKeyBpDeviceId, gUdrDeviceId, sizeof gUdrDeviceId, 0) < 0)
        return;
    gUdrDeviceId[sizeof gUdrDeviceId - 1] = 0;
    char field[32];
    if (deviceIdGetManufacturer(0, field, sizeof field) == 0)
        dmSetString(mirlKeyPeriphManufacturer, field, 0);
    if (deviceIdGetModel(0, field, sizeof field) == 0)
        dmSetString(mirlKeyPeriphModel, field, 0);
}

// ---------------------------------------------------------------- the task

int voredadUdrTask(void)
{
    int fd = open(NM_DEVICE_NAME, 0, 0);
    if (fd < 0)
        return -1;
    static const uint32_t kWatched[] = {cKeyFpMacState,   cKeyFpMacPortConfig, cKeyFpJpKey,      cKeyBpPsSupport,
                                        cKeyBpPclSupport, cKeyBpQvgl2Support,  cKeyBpPjlSupport, cKeyBpState,
                                        cKeyBpDeviceId,   cKeyFpMacAddress};
    for (uint32_t key : kWatched)
        ioctl(fd, FIONMADDFILTER, (int)key);
    voredadUdrCheckMacState();
    voredadUdrCheckPclSupport();
    voredadUdrCheckQvgl2Support();
    voredadUdrCheckPjlSupport();
    voredadUdrCheckPsSupport();
    voredadUdrCheckFpModeCurrent();
    voredadUdrCheckFpModeConfigured();
    voredadUdrCheckBpDeviceId();
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        if (select(fd + 1, &set, nullptr, nullptr, nullptr) < 0) {
            taskDelay(1);
            continue;
        }
        uint32_t record[4];
        while (read(fd, record, sizeof record) == (int)sizeof record) {
            switch (record[0]) {
            case cKeyFpMacState: voredadUdrCheckMacState(); break;
            case cKeyFpMacPortConfig: voredadUdrCheckFpModeCurrent(); break;
            case cKeyFpJpKey: voredadUdrCheckFpModeConfigured(); break;
            case cKeyBpPsSupport: voredadUdrCheckPsSupport(); break;
            case cKeyBpPclSupport: voredadUdrCheckPclSupport(); break;
            case cKeyBpQvgl2Support: voredadUdrCheckQvgl2Support(); break;
            case cKeyBpPjlSupport: voredadUdrCheckPjlSupport(); break;
            case cKeyBpDeviceId:
                voredadUdrCheckBpDeviceId();
                voredadUdrCheckPjlSupport();
                voredadUdrCheckPclSupport();
                voredadUdrCheckPsSupport();
                voredadUdrCheckQvgl2Support();
                break;
            case cKeyFpMacAddress: voredadUdrCheckMacAddress(); break;
            default: break;
            }
        }
    }
}

// ---------------------------------------------------------------- start-up

static int noTest(void) { return 0; }

int voredadInitActvComponents(void)
{
    vantorNLSInit();
    vantorLogInit();
    moduleTestRegister("Vantor Voredad", noTest, 0);
    moduleTestRegister("MIRL Debug Page", noTest, 0);
    return 0;
}

int voredadInit(void)
{
    int rc = voredadUdrInit();
    if (taskSpawn("voredadInitActv", 70, 0, 8192, (TASK_ENTRY)(void *)voredadInitActvComponents, 0, 0, 0, 0, 0, 0, 0, 0,
                  0, 0) == -1)
        rc = -1;
    return rc;
}

} // extern "C"
