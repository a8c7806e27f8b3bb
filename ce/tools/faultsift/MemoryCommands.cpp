// The registered commands "dd" (memory as words) and "lm" (the modules).
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "Debugger.h"
#include "tlhelp32.h"

namespace {

constexpr DWORD kDumpBytes = 128;

std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> out;
    std::string w;
    for (char c : text) {
        if (c == ' ' || c == ';') {
            if (!w.empty())
                out.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    if (!w.empty())
        out.push_back(w);
    return out;
}

struct ModuleEntry {
    uint32_t base, size;
    std::u16string name;
};

void snapshotModules(uint32_t pid, std::vector<ModuleEntry> *out)
{
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
    if (snap == INVALID_HANDLE_VALUE)
        return;
    MODULEENTRY32W m;
    m.dwSize = sizeof m;
    for (BOOL more = Module32FirstW(snap, &m); more; more = Module32NextW(snap, &m))
        out->push_back(ModuleEntry{uint32_t(uintptr_t(m.modBaseAddr)), m.modBaseSize, m.szModule});
    CloseToolhelp32Snapshot(snap);
}

} // namespace

void Debugger::RegisterCommands()
{
    std::unique_ptr<DebuggerCommand> dd(new MemoryDumpCommand(*this));
    std::unique_ptr<DebuggerCommand> lm(new ModuleListCommand(*this));
    commands[dd->CommandName()] = std::move(dd);
    commands[lm->CommandName()] = std::move(lm);
}

bool MemoryDumpCommand::ExecuteCommand(const std::string &arguments)
{
    uint32_t address = lastAddress, cols = columns;
    std::vector<std::string> w = words(arguments);
    for (size_t i = 0; i < w.size(); ++i) {
        if (w[i] == "/c") {
            if (i + 1 >= w.size())
                break;
            cols = uint32_t(strtoul(w[++i].c_str(), nullptr, 10));
            if (cols == 0)
                cols = 4;
        } else if (w[i].find("/c") != std::string::npos) {
            cols = w[i].size() > 2 ? uint32_t(strtoul(w[i].c_str() + 2, nullptr, 10)) : 0;
            if (cols == 0)
                cols = 4;
        } else if (uint32_t v = uint32_t(strtoul(w[i].c_str(), nullptr, 16))) {
            address = v;
        }
    }
    if (address == 0) {
        m_debugger.DebugPrint("Didn't understand memory range %x!\r\n", unsigned(address));
        return true;
    }
    uint32_t data[kDumpBytes / 4];
    if (!ReadProcessMemory(m_debugger.processHandle, reinterpret_cast<LPCVOID>(uintptr_t(address)), data, kDumpBytes,
                           nullptr)) {
        m_debugger.DebugPrint("Failed to read process memory!\r\n");
        return true;
    }
    columns = cols;
    for (size_t i = 0; i < kDumpBytes / 4;) {
        m_debugger.DebugPrint("0x%08x : ", unsigned(address));
        for (uint32_t c = 0; c < cols && i < kDumpBytes / 4; ++c, ++i, address += 4)
            m_debugger.DebugPrint("0x%08x ", unsigned(data[i]));
        m_debugger.DebugPrint("\r\n");
    }
    lastAddress = address;
    return true;
}

void MemoryDumpCommand::ShowHelp(OutputSink *sink) const { WriteText(sink, "dd [/c] range     ->  Lists memory\r\n"); }

bool ModuleListCommand::ExecuteCommand(const std::string &arguments)
{
    Debugger &d = m_debugger;
    ConsoleSink console;
    OutputSink *out = d.sink ? d.sink.get() : &console;
    if (arguments.find("-v") != std::string::npos) {
        std::vector<ModuleEntry> list;
        if (d.kernelProcessId) // 0: no kernel process was found
            snapshotModules(d.kernelProcessId, &list);
        if (d.processId != d.kernelProcessId)
            snapshotModules(d.processId, &list);
        std::stable_sort(list.begin(), list.end(),
                         [](const ModuleEntry &a, const ModuleEntry &b) { return a.base < b.base; });
        const char *head = "BaseAddr   BaseSize   Base+Size  Module\r\n";
        DWORD put = 0;
        if (!out->WriteBytes(head, DWORD(strlen(head)), &put))
            return true;
        for (size_t i = 0; i < list.size(); ++i) {
            if (i > 0 && list[i].base == list[i - 1].base)
                continue;
            char line[1024];
            _snprintf(line, sizeof line, "0x%08X 0x%08X 0x%08X %S\r\n", unsigned(list[i].base), unsigned(list[i].size),
                      unsigned(list[i].base + list[i].size), list[i].name.c_str());
            WriteText(out, line);
        }
        return true;
    }
    WriteText(out, "BaseAddr   Module\r\n");
    std::lock_guard<std::recursive_mutex> l(d.moduleLock);
    for (auto &m : d.modules) {
        WCHAR name[260];
        if (!ReadProcessMemory(d.processHandle, reinterpret_cast<LPCVOID>(uintptr_t(m.second.imageName)), name,
                               sizeof name, nullptr))
            continue;
        name[259] = 0;
        char line[600];
        _snprintf(line, sizeof line, "0x%08X %S\r\n", unsigned(m.first), name);
        WriteText(out, line);
    }
    return true;
}

void ModuleListCommand::ShowHelp(OutputSink *sink) const
{
    WriteText(sink, "lm     ->  Lists base address and module\r\n");
    WriteText(sink, "lm -v  ->  Provides more detail (including base, base + size) but takes a process snapshot.\r\n");
}
