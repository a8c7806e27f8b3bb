// The shell's boot and shell settings (registry key "ShellSettings\General" and the preboot
// firmware's variables), and the NV accessor the settings read them with.
#pragma once

#include <string>

#include "QvPlatformOS.h"
#include "windows.h"

enum RunMode { RunModeUnset = 0, RunModeRecovery = 1, RunModeService = 2, RunModeNormal = 3 };

class ShellSettings {
public:
    // Loads the settings: the registry values (missing or mistyped ones written back with the
    // current setting and the key flushed), then the boot variables when an NV device exists.
    static void Refresh();

    static DWORD GetServiceWaitTime();
    static bool DebugDisplay();
    static bool HotkeysEnabled();
    static void HotkeysEnabled(bool enable);
    static RunMode GetRunMode();
    static void SetRunMode(RunMode mode);
    static bool GetExecutionDisabled();
    static void SetExecutionDisabled(bool disabled);
    static DWORD GetFirstGroup();
    static DWORD GetLastGroup();
    static bool GetSkipPreboot();
    static bool GetSkipBoot();
    static bool GetVerboseDebug();
    static DWORD GetBootSettingsRaw();
    static bool GetAltBootExeSpecified();
    static std::string GetAltBootExe();
    static std::string GetAltBootArgs();
    // True when the last Refresh read ExecutionMode as "Development" or "Diagnostics": only
    // then may the OS-writable BootExe, BootArgs and BootFlags bit 4 change the boot.
    static bool GetDevelopmentMode();
    static DWORD GetStdCustomLogoSize();
    static int GetStdCustomLogoData(unsigned size, void *buffer);
    static int IsCustomizationModeSet();

private:
    ShellSettings();
    ~ShellSettings();
    ShellSettings &operator=(const ShellSettings &);
};

// The NV accessor: kind 3 over the platform's NV device, kind 1 when there is none.
class EfiNVRam : public QV::Common::System::OS::NVRam::INVRam {
public:
    EfiNVRam();
    ~EfiNVRam() override;
    int GetKind() override;
    DWORD GetVariable(LPCWSTR name, const GUID *vendor, DWORD *attributes, DWORD *size, void *data) override;
    DWORD GetNextVariableName(DWORD *nameSize, LPWSTR name, GUID *vendor) override;
    DWORD SetVariable(LPCWSTR name, const GUID *vendor, DWORD attributes, DWORD size, const void *data) override;
    DWORD QueryVariableInfo(DWORD attributes, ULONGLONG *maximumStorage, ULONGLONG *remainingStorage,
                            ULONGLONG *maximumVariable) override;

private:
    unsigned char m_flag;
    int m_kind;
    HANDLE m_device;
};

class EfiFactory {
public:
    // A new accessor (the caller deletes it), null only when memory is exhausted.
    static QV::Common::System::OS::NVRam::INVRam *CreateInstance();
    EfiFactory &operator=(const EfiFactory &);
};
