// Shell settings: the "ShellSettings\General" key and the preboot firmware's boot variables.
#include "ShellSettings.h"

#include <string.h>

#include <atomic>
#include <new>
#include <vector>

#include "PrebootVars.h"

namespace {

const WCHAR kGeneralKey[] = u"SOFTWARE\\Varnoth\\DXR\\Tarsk\\ShellSettings\\General";
constexpr DWORD kStatusBufferTooSmall = 0x80000005UL;
constexpr DWORD kStatusUnsupported = 0x80000003UL;
constexpr DWORD kStringVariableMax = 1024;
constexpr DWORD kExecutionModeMax = 1024;

DWORD s_serviceWaitTime = 0;
DWORD s_lastGroup = 7;
DWORD s_firstGroup = 3;
int s_debugDisplay = 0;
// Read by the taskbar thread too.
std::atomic<int> s_disableHotkeys{1};
RunMode s_runMode = RunMode(3);
bool s_executionDisabled = false;
DWORD s_bootSettingsRaw = 0;
bool s_skipPreboot = false;
bool s_skipBoot = false;
bool s_verboseDebug = false;
bool s_developmentMode = false;
std::string s_altBootExe;
std::string s_altBootArgs;

GUID vendor(PV_VENDOR v)
{
    GUID g;
    memcpy(&g, &PvVendorGuids[v], sizeof g);
    return g;
}

bool isError(DWORD status) { return (status & 0x80000000UL) != 0; }

// A 32-bit variable: its value when the read succeeds, else 0.
DWORD readU32(QV::Common::System::OS::NVRam::INVRam *nv, const WCHAR *name, PV_VENDOR v)
{
    GUID g = vendor(v);
    DWORD value = 0, size = 4, attributes = 0;
    if (nv->GetVariable(name, &g, &attributes, &size, &value) != 0)
        return 0;
    return value;
}

// An 8-bit text variable of at most 1024 bytes, exactly as many bytes as the variable holds;
// empty when it is missing, unreadable or longer.
std::string readString(QV::Common::System::OS::NVRam::INVRam *nv, const WCHAR *name, PV_VENDOR v)
{
    GUID g = vendor(v);
    DWORD size = kStringVariableMax, attributes = 0;
    nv->GetVariable(name, &g, &attributes, &size, nullptr);
    if (size == 0 || size > kStringVariableMax)
        return std::string();
    std::vector<char> buf(size, 0);
    DWORD s = nv->GetVariable(name, &g, &attributes, &size, buf.data());
    if (s != 0 || size == 0 || size > buf.size())
        return std::string();
    return std::string(buf.data(), size);
}

// One REG_DWORD setting: read, or written back with its current value when missing or mistyped.
void dwordSetting(HKEY key, const WCHAR *name, DWORD *setting, bool *changed)
{
    DWORD value = 0, type = 0, size = sizeof value;
    LONG r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(&value), &size);
    if (r == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value) {
        *setting = value;
        return;
    }
    DWORD current = *setting;
    if (RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&current), sizeof current) ==
        ERROR_SUCCESS)
        *changed = true;
}

} // namespace

// ---- the NV accessor ----

EfiNVRam::EfiNVRam() : m_flag(0), m_kind(1), m_device(nullptr) { m_kind = GetNVRamDevice(&m_device) == 0 ? 3 : 1; }

EfiNVRam::~EfiNVRam() {}

int EfiNVRam::GetKind() { return m_kind; }

DWORD EfiNVRam::GetVariable(LPCWSTR name, const GUID *vendor, DWORD *attributes, DWORD *size, void *data)
{
    return GetNVRamVariable(m_device, name, vendor, attributes, size, data);
}

DWORD EfiNVRam::GetNextVariableName(DWORD *nameSize, LPWSTR name, GUID *vendor)
{
    return GetNextNVRamVariableName(m_device, nameSize, name, vendor);
}

DWORD EfiNVRam::SetVariable(LPCWSTR name, const GUID *vendor, DWORD attributes, DWORD size, const void *data)
{
    return SetNVRamVariable(m_device, name, vendor, attributes, size, data);
}

DWORD EfiNVRam::QueryVariableInfo(DWORD, ULONGLONG *, ULONGLONG *, ULONGLONG *) { return kStatusUnsupported; }

QV::Common::System::OS::NVRam::INVRam *EfiFactory::CreateInstance() { return new (std::nothrow) EfiNVRam; }

EfiFactory &EfiFactory::operator=(const EfiFactory &) { return *this; }

// ---- settings ----

ShellSettings::ShellSettings() {}
ShellSettings::~ShellSettings() {}
ShellSettings &ShellSettings::operator=(const ShellSettings &) { return *this; }

void ShellSettings::Refresh()
{
    QV::Common::System::OS::NVRam::INVRam *nv = EfiFactory::CreateInstance();
    HKEY key = nullptr;
    LONG r =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kGeneralKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    if (r == ERROR_FILE_NOT_FOUND)
        r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kGeneralKey, 0, nullptr, 0, 0, nullptr, &key, nullptr);
    if (r != ERROR_SUCCESS) {
        delete nv;
        return;
    }
    bool changed = false;
    dwordSetting(key, u"ServiceWaitTime", &s_serviceWaitTime, &changed);
    dwordSetting(key, u"LastGroup", &s_lastGroup, &changed);
    dwordSetting(key, u"FirstGroup", &s_firstGroup, &changed);

    s_debugDisplay = 0;
    s_disableHotkeys = 1;
    s_developmentMode = false;
    if (nv && nv->GetKind() == 3) {
        s_bootSettingsRaw = readU32(nv, u"BootFlags", PvBootControlVendor);
        s_skipPreboot = (s_bootSettingsRaw & PV_BOOT_FLAG_SKIP_PREBOOT_LIST) != 0;
        s_skipBoot = (s_bootSettingsRaw & PV_BOOT_FLAG_SKIP_BOOT_LIST) != 0;
        s_verboseDebug = (s_bootSettingsRaw & PV_BOOT_FLAG_VERBOSE) != 0;
        s_altBootExe = readString(nv, u"BootExe", PvBootControlVendor);
        s_altBootArgs = readString(nv, u"BootArgs", PvBootControlVendor);
        GUID g = vendor(PvExecutionModeVendor);
        char mode[kExecutionModeMax + 1] = {0};
        DWORD size = kExecutionModeMax, attributes = 0;
        DWORD s = nv->GetVariable(u"ExecutionMode", &g, &attributes, &size, mode);
        if (!isError(s) && size > 0 && size <= kExecutionModeMax) {
            mode[size] = 0;
            if (_stricmp(mode, "Development") == 0 || _stricmp(mode, "Diagnostics") == 0) {
                s_disableHotkeys = 0;
                s_developmentMode = true;
            }
        }
    }
    if (changed)
        RegFlushKey(key);
    delete nv;
    RegCloseKey(key);
}

DWORD ShellSettings::GetServiceWaitTime() { return s_serviceWaitTime; }
bool ShellSettings::DebugDisplay() { return s_debugDisplay != 0; }
bool ShellSettings::HotkeysEnabled() { return s_disableHotkeys == 0; }
void ShellSettings::HotkeysEnabled(bool enable) { s_disableHotkeys = enable ? 0 : 1; }
RunMode ShellSettings::GetRunMode() { return s_runMode; }
void ShellSettings::SetRunMode(RunMode mode) { s_runMode = mode; }
bool ShellSettings::GetExecutionDisabled() { return s_executionDisabled; }
void ShellSettings::SetExecutionDisabled(bool disabled) { s_executionDisabled = disabled; }
DWORD ShellSettings::GetFirstGroup() { return s_firstGroup; }
DWORD ShellSettings::GetLastGroup() { return s_lastGroup; }
bool ShellSettings::GetSkipPreboot() { return s_skipPreboot; }
bool ShellSettings::GetSkipBoot() { return s_skipBoot; }
bool ShellSettings::GetVerboseDebug() { return s_verboseDebug; }
DWORD ShellSettings::GetBootSettingsRaw() { return s_bootSettingsRaw; }
bool ShellSettings::GetAltBootExeSpecified() { return !s_altBootExe.empty(); }
std::string ShellSettings::GetAltBootExe() { return s_altBootExe; }
std::string ShellSettings::GetAltBootArgs() { return s_altBootArgs; }
bool ShellSettings::GetDevelopmentMode() { return s_developmentMode; }

DWORD ShellSettings::GetStdCustomLogoSize()
{
    QV::Common::System::OS::NVRam::INVRam *nv = EfiFactory::CreateInstance();
    if (!nv)
        return 0;
    GUID g = vendor(PvVarStoreVendor);
    DWORD size = 4, attributes = 0, probe = 0;
    DWORD s = nv->GetVariable(u"CustomLogoLarge", &g, &attributes, &size, &probe);
    delete nv;
    return s == 0 || s == kStatusBufferTooSmall ? size : 0;
}

int ShellSettings::GetStdCustomLogoData(unsigned size, void *buffer)
{
    if (size == 0 || !buffer)
        return 0;
    QV::Common::System::OS::NVRam::INVRam *nv = EfiFactory::CreateInstance();
    if (!nv)
        return 0;
    memset(buffer, 0, size);
    GUID g = vendor(PvVarStoreVendor);
    DWORD n = size, attributes = 0;
    DWORD s = nv->GetVariable(u"CustomLogoLarge", &g, &attributes, &n, buffer);
    delete nv;
    return s == 0 ? 1 : 0;
}

int ShellSettings::IsCustomizationModeSet()
{
    QV::Common::System::OS::NVRam::INVRam *nv = EfiFactory::CreateInstance();
    if (!nv)
        return 0;
    DWORD v = readU32(nv, u"OEMCust", PvPlatformVendor);
    delete nv;
    return v != 0 ? 1 : 0;
}
