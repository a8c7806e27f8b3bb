// Runtime services: variables (held in memory for the boot), time, reset, CRC-32.
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "coreInternal.h"

namespace uefisim {
namespace {

struct Variable {
    std::u16string name;
    EFI_GUID vendor;
    UINT32 attributes;
    std::vector<UINT8> data;
};

std::vector<Variable> g_vars; // in creation order, which GetNextVariableName follows
EFI_TIME g_baseTime;
int g_lastReset = -1;
void (*g_resetHook)(EFI_RESET_TYPE, EFI_STATUS);
UINT32 g_highCount;

size_t nameLen(const CHAR16 *s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

Variable *findVar(const CHAR16 *name, const EFI_GUID *vendor)
{
    for (auto &v : g_vars)
        if (guidEq(&v.vendor, vendor) && v.name == std::u16string(name, nameLen(name)))
            return &v;
    return nullptr;
}

EFI_STATUS EFIAPI getVariable(CHAR16 *Name, EFI_GUID *Vendor, UINT32 *Attributes, UINTN *DataSize, VOID *Data)
{
    if (!Name || !Vendor || !DataSize)
        return EFI_INVALID_PARAMETER;
    Variable *v = findVar(Name, Vendor);
    if (!v)
        return EFI_NOT_FOUND;
    if (*DataSize < v->data.size()) {
        *DataSize = (UINTN)v->data.size();
        return EFI_BUFFER_TOO_SMALL;
    }
    if (!Data && !v->data.empty())
        return EFI_INVALID_PARAMETER;
    if (!v->data.empty())
        memcpy(Data, v->data.data(), v->data.size());
    *DataSize = (UINTN)v->data.size();
    if (Attributes)
        *Attributes = v->attributes;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI getNextVariableName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Vendor)
{
    if (!NameSize || !Name || !Vendor)
        return EFI_INVALID_PARAMETER;
    size_t next = 0;
    if (Name[0]) {
        size_t i = 0;
        for (; i < g_vars.size(); ++i)
            if (guidEq(&g_vars[i].vendor, Vendor) && g_vars[i].name == std::u16string(Name, nameLen(Name)))
                break;
        if (i == g_vars.size())
            return EFI_INVALID_PARAMETER;
        next = i + 1;
    }
    if (next >= g_vars.size())
        return EFI_NOT_FOUND;
    const Variable &v = g_vars[next];
    UINTN need = (UINTN)((v.name.size() + 1) * sizeof(CHAR16));
    if (*NameSize < need) {
        *NameSize = need;
        return EFI_BUFFER_TOO_SMALL;
    }
    memcpy(Name, v.name.c_str(), need);
    *NameSize = need;
    *Vendor = v.vendor;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI setVariable(CHAR16 *Name, EFI_GUID *Vendor, UINT32 Attributes, UINTN DataSize, VOID *Data)
{
    if (!Name || !Name[0] || !Vendor)
        return EFI_INVALID_PARAMETER;
    const UINT32 known = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    Variable *v = findVar(Name, Vendor);
    if (DataSize == 0 || Attributes == 0) {
        if (!v)
            return EFI_NOT_FOUND;
        g_vars.erase(g_vars.begin() + (v - g_vars.data()));
        return EFI_SUCCESS;
    }
    if ((Attributes & ~known) || !Data)
        return EFI_INVALID_PARAMETER;
    if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) && !(Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS))
        return EFI_INVALID_PARAMETER;
    if (v && v->attributes != Attributes)
        return EFI_INVALID_PARAMETER;
    const UINT8 *d = static_cast<const UINT8 *>(Data);
    if (v) {
        v->data.assign(d, d + DataSize);
        return EFI_SUCCESS;
    }
    g_vars.push_back({std::u16string(Name, nameLen(Name)), *Vendor, Attributes, std::vector<UINT8>(d, d + DataSize)});
    return EFI_SUCCESS;
}

bool validTime(const EFI_TIME *t)
{
    return t->Year >= 1900 && t->Year <= 9999 && t->Month >= 1 && t->Month <= 12 && t->Day >= 1 && t->Day <= 31 &&
           t->Hour < 24 && t->Minute < 60 && t->Second < 60 && t->Nanosecond < 1000000000u;
}

time_t toEpoch(const EFI_TIME &t)
{
    struct tm tm = {};
    tm.tm_year = t.Year - 1900;
    tm.tm_mon = t.Month - 1;
    tm.tm_mday = t.Day;
    tm.tm_hour = t.Hour;
    tm.tm_min = t.Minute;
    tm.tm_sec = t.Second;
    return timegm(&tm);
}

EFI_STATUS EFIAPI getTime(EFI_TIME *Time, EFI_TIME_CAPABILITIES *Cap)
{
    if (!Time)
        return EFI_INVALID_PARAMETER;
    nowTime(Time);
    if (Cap) {
        Cap->Resolution = 1;
        Cap->Accuracy = 50000000;
        Cap->SetsToZero = FALSE;
    }
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI setTime(EFI_TIME *Time)
{
    if (!Time || !validTime(Time))
        return EFI_INVALID_PARAMETER;
    // keep the virtual clock running from the time set
    time_t want = toEpoch(*Time) - (time_t)(UefiSimNow() / 10000000ull);
    struct tm tm;
    gmtime_r(&want, &tm);
    g_baseTime = *Time;
    g_baseTime.Year = (UINT16)(tm.tm_year + 1900);
    g_baseTime.Month = (UINT8)(tm.tm_mon + 1);
    g_baseTime.Day = (UINT8)tm.tm_mday;
    g_baseTime.Hour = (UINT8)tm.tm_hour;
    g_baseTime.Minute = (UINT8)tm.tm_min;
    g_baseTime.Second = (UINT8)tm.tm_sec;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI getWakeupTime(BOOLEAN *, BOOLEAN *, EFI_TIME *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI setWakeupTime(BOOLEAN, EFI_TIME *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI setVirtualAddressMap(UINTN, UINTN, UINT32, EFI_MEMORY_DESCRIPTOR *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI convertPointer(UINTN, VOID **) { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI getNextHighMonotonicCount(UINT32 *High)
{
    if (!High)
        return EFI_INVALID_PARAMETER;
    *High = ++g_highCount;
    return EFI_SUCCESS;
}

VOID EFIAPI resetSystem(EFI_RESET_TYPE Type, EFI_STATUS Status, UINTN, VOID *)
{
    g_lastReset = (int)Type;
    if (g_resetHook) {
        g_resetHook(Type, Status);
        if (imageRunning())
            imageLongjmpReset();
        return;
    }
    fprintf(stderr, "uefi: ResetSystem(%d, 0x%x): the platform resets\n", (int)Type, (unsigned)Status);
    _exit(0);
}

UINT32 g_crcTable[256];

} // namespace

UINT32 crc32(const void *data, size_t len)
{
    if (!g_crcTable[1])
        for (UINT32 i = 0; i < 256; ++i) {
            UINT32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            g_crcTable[i] = c;
        }
    const UINT8 *p = static_cast<const UINT8 *>(data);
    UINT32 c = 0xFFFFFFFFu;
    for (size_t i = 0; i < len; ++i)
        c = g_crcTable[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void nowTime(EFI_TIME *t)
{
    time_t at = toEpoch(g_baseTime) + (time_t)(UefiSimNow() / 10000000ull);
    struct tm tm;
    gmtime_r(&at, &tm);
    memset(t, 0, sizeof *t);
    t->Year = (UINT16)(tm.tm_year + 1900);
    t->Month = (UINT8)(tm.tm_mon + 1);
    t->Day = (UINT8)tm.tm_mday;
    t->Hour = (UINT8)tm.tm_hour;
    t->Minute = (UINT8)tm.tm_min;
    t->Second = (UINT8)tm.tm_sec;
    t->TimeZone = 0x07FF; // unspecified
}

void runtimeReset()
{
    g_vars.clear();
    g_lastReset = -1;
    g_resetHook = nullptr;
    g_highCount = 0;
    memset(&g_baseTime, 0, sizeof g_baseTime);
    g_baseTime.Year = 2024;
    g_baseTime.Month = 1;
    g_baseTime.Day = 1;
    if (gRT) {
        EFI_RUNTIME_SERVICES &rt = *gRT;
        memset(&rt, 0, sizeof rt);
        rt.Hdr.Signature = EFI_RUNTIME_SERVICES_SIGNATURE;
        rt.Hdr.Revision = (2u << 16) | 10u;
        rt.Hdr.HeaderSize = sizeof rt;
        rt.GetTime = getTime;
        rt.SetTime = setTime;
        rt.GetWakeupTime = getWakeupTime;
        rt.SetWakeupTime = setWakeupTime;
        rt.SetVirtualAddressMap = setVirtualAddressMap;
        rt.ConvertPointer = convertPointer;
        rt.GetVariable = getVariable;
        rt.GetNextVariableName = getNextVariableName;
        rt.SetVariable = setVariable;
        rt.GetNextHighMonotonicCount = getNextHighMonotonicCount;
        rt.ResetSystem = resetSystem;
        rt.Hdr.CRC32 = crc32(&rt, sizeof rt);
    }
}

} // namespace uefisim

void UefiSimSetTime(const EFI_TIME &Time) { uefisim::g_baseTime = Time; }
int UefiSimLastReset() { return uefisim::g_lastReset; }
void UefiSimOnReset(void (*Hook)(EFI_RESET_TYPE, EFI_STATUS)) { uefisim::g_resetHook = Hook; }
