// The process table of one ToolHelp snapshot.
#include "ProcessTable.h"

#include "FaultsiftOptions.h"
#include "tlhelp32.h"

ProcessTable::ProcessTable(size_t capacity)
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS | TH32CS_SNAPNOHEAPS, 0);
    if (snap == INVALID_HANDLE_VALUE) {
        FsPrint("failed to create toolhelp snapshot.\r\n");
        return;
    }
    PROCESSENTRY32W e;
    e.dwSize = sizeof e;
    unsigned left = 0;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
        if (m_entries.size() < capacity)
            m_entries.push_back(Entry{uint32_t(e.th32ProcessID), std::u16string(e.szExeFile)});
        else
            ++left;
    }
    if (left)
        FsPrint("The process table holds %u processes; %u more were left out.\r\n", unsigned(capacity), left);
    CloseToolhelp32Snapshot(snap);
}

bool ProcessTable::FindProcessByName(const char16_t *name, uint32_t *processId) const
{
    for (const Entry &e : m_entries)
        if (_wcsicmp(e.exeName.c_str(), name) == 0) {
            *processId = e.processId;
            return true;
        }
    return false;
}
