// Process-list entries, their handles, process records and the reading of a list.
#include "ShellProcess.h"

#include <new>
#include <vector>

#include "ShellSettings.h"

namespace {

const WCHAR kListRoot[] = u"SOFTWARE\\Varnoth\\DXR\\Tarsk\\ShellSettings\\";
const WCHAR kEmpty[] = u"";
constexpr DWORD kStringChars = 1024; // with the terminator
constexpr DWORD kSubKeyChars = 2048;

LONG volatile s_nextId = 0;

WCHAR *copyOf(const WCHAR *s)
{
    if (!s)
        s = kEmpty;
    size_t n = wcslen(s);
    WCHAR *c = new (std::nothrow) WCHAR[n + 1];
    if (c)
        wcscpy(c, s);
    return c;
}

bool readDword(HKEY key, const WCHAR *name, DWORD *out)
{
    DWORD v = 0, type = 0, size = sizeof v;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(&v), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof v)
        return false;
    *out = v;
    return true;
}

// A string value: REG_SZ or REG_EXPAND_SZ, ending in a zero character, at most 1024 characters
// with it. Anything else counts as absent.
bool readString(HKEY key, const WCHAR *name, std::u16string *out)
{
    WCHAR buf[kStringChars];
    DWORD type = 0, size = sizeof buf;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE *>(buf), &size) != ERROR_SUCCESS)
        return false;
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || size < sizeof(WCHAR) || size % sizeof(WCHAR) != 0)
        return false;
    size_t chars = size / sizeof(WCHAR);
    if (buf[chars - 1] != 0)
        return false;
    out->assign(buf, wcsnlen(buf, chars));
    return true;
}

} // namespace

// ---- ShellProcess ----

ShellProcess::ShellProcess()
    : m_group(0),
      m_exitCode(0),
      m_processId(0),
      m_internalId(GetNextId()),
      m_crashCode(0),
      m_ignoreExit(0),
      m_program(copyOf(kEmpty)),
      m_arguments(copyOf(kEmpty)),
      m_refs(0)
{}

ShellProcess::~ShellProcess()
{
    FreeAndResetString(&m_program);
    FreeAndResetString(&m_arguments);
}

const WCHAR *ShellProcess::GetProgram() const { return m_program ? m_program : kEmpty; }
const WCHAR *ShellProcess::GetArguments() const { return m_arguments ? m_arguments : kEmpty; }
void ShellProcess::SetProgram(const WCHAR *program) { CopyString(program, &m_program); }
void ShellProcess::SetArguments(const WCHAR *arguments) { CopyString(arguments, &m_arguments); }

void ShellProcess::CopyString(const WCHAR *source, WCHAR **field)
{
    FreeAndResetString(field);
    *field = copyOf(source);
}

void ShellProcess::FreeAndResetString(WCHAR **field)
{
    delete[] * field;
    *field = nullptr;
}

void ShellProcess::AddRef() { InterlockedIncrement(&m_refs); }

void ShellProcess::Release()
{
    if (InterlockedDecrement(&m_refs) == 0)
        delete this;
}

LONG ShellProcess::GetNextId() { return InterlockedIncrement(&s_nextId); }

// ---- ProcessInformation ----

ProcessInformation::ProcessInformation() : m_info{} {}

ProcessInformation::~ProcessInformation()
{
    if (m_info.hThread)
        CloseHandle(m_info.hThread);
    if (m_info.hProcess)
        CloseHandle(m_info.hProcess);
}

ProcessInformation &ProcessInformation::operator=(const ProcessInformation &other)
{
    if (this != &other) {
        m_info.dwProcessId = other.m_info.dwProcessId;
        m_info.dwThreadId = other.m_info.dwThreadId;
    }
    return *this;
}

// ---- ProcessList ----

ProcessList::ProcessList(const WCHAR *name) : m_name(name) {}

namespace {

// Reads one entry into the table; false when Priority or Program is missing or invalid.
bool readEntry(HKEY key, std::map<LONG, QVSmartPtr<ShellProcess>> *table)
{
    DWORD priority = 0;
    if (!readDword(key, u"Priority", &priority))
        return false;
    std::u16string program;
    if (!readString(key, u"Program", &program))
        return false;
    ShellProcess *p = new (std::nothrow) ShellProcess;
    if (!p)
        return false;
    QVSmartPtr<ShellProcess> entry(p);
    entry->SetProgram(program.c_str());
    std::u16string arguments;
    entry->SetArguments(readString(key, u"Arguments", &arguments) ? arguments.c_str() : u"");
    DWORD group = 0;
    readDword(key, u"Group", &group);
    if (group > ShellSettings::GetLastGroup())
        group = ShellSettings::GetLastGroup();
    if (group < ShellSettings::GetFirstGroup())
        group = ShellSettings::GetFirstGroup();
    entry->SetGroup(group);
    DWORD crash = 0;
    entry->SetCrashCode(readDword(key, u"CrashCode", &crash) ? crash : group);
    DWORD ignore = 0;
    entry->SetIgnoreExit(readDword(key, u"IgnoreExit", &ignore) ? ignore : 0);
    (*table)[LONG(priority)] = entry;
    return true;
}

} // namespace

bool ProcessList::Read()
{
    std::u16string path = std::u16string(kListRoot) + m_name;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    bool ok = true;
    std::vector<WCHAR> name(kSubKeyChars);
    for (DWORD index = 0;; ++index) {
        DWORD n = kSubKeyChars;
        if (RegEnumKeyExW(key, index, name.data(), &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        std::u16string sub = path + u"\\" + std::u16string(name.data(), n);
        HKEY entryKey = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, sub.c_str(), 0, KEY_READ, &entryKey) != ERROR_SUCCESS)
            continue;
        ok = readEntry(entryKey, &m_table);
        RegCloseKey(entryKey);
        if (!ok)
            break;
    }
    RegCloseKey(key);
    return ok;
}
