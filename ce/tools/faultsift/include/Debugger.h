// Faultsift's debugger: the output sinks, the Debugger attached to one process, its commands.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "FaultsiftOptions.h"
#include "cedebug.h"
#include "windows.h"

// ---- output ----
class OutputSink {
public:
    virtual ~OutputSink() = default;
    virtual bool WriteBytes(const void *bytes, DWORD length, DWORD *written) = 0;
};

// Standard output (or the stream FsSetOutput chose).
class ConsoleSink : public OutputSink {
public:
    bool WriteBytes(const void *bytes, DWORD length, DWORD *written) override;
};

class FileSink : public OutputSink {
public:
    explicit FileSink(HANDLE file) : m_file(file) {}
    ~FileSink() override;
    bool WriteBytes(const void *bytes, DWORD length, DWORD *written) override;

private:
    HANDLE m_file;
};

class TeeSink : public OutputSink {
public:
    TeeSink(FileSink *file, ConsoleSink *console) : m_file(file), m_console(console) {}
    bool WriteBytes(const void *bytes, DWORD length, DWORD *written) override;

private:
    std::unique_ptr<FileSink> m_file;
    std::unique_ptr<ConsoleSink> m_console;
};

void WriteText(OutputSink *sink, const char *text);

// The size of one DebugPrint; longer output is cut and stays terminated.
constexpr size_t kDebugPrintBytes = 4096;
// A console line: at most this many characters; a longer one is refused.
constexpr size_t kCommandLineMax = 1023;
constexpr DWORD kInitialWaitMs = 5000, kIdleWaitMs = 250, kBreakWaitMaxMs = 300000;
constexpr DWORD kClrNotManaged = 0x84440001;

class Debugger;

// ---- registered commands ----
class DebuggerCommand {
public:
    virtual ~DebuggerCommand() = default;
    virtual const char *CommandName() const = 0;
    virtual bool ExecuteCommand(const std::string &arguments) = 0;
    virtual int RequiredState() const = 0;
    virtual void ShowHelp(OutputSink *sink) const = 0;
};

class MemoryDumpCommand : public DebuggerCommand {
public:
    explicit MemoryDumpCommand(Debugger &d) : m_debugger(d) {}
    const char *CommandName() const override { return "dd"; }
    bool ExecuteCommand(const std::string &arguments) override;
    int RequiredState() const override { return 1; }
    void ShowHelp(OutputSink *sink) const override;

    uint32_t lastAddress = 0;
    uint32_t columns = 4;

private:
    Debugger &m_debugger;
};

class ModuleListCommand : public DebuggerCommand {
public:
    explicit ModuleListCommand(Debugger &d) : m_debugger(d) {}
    const char *CommandName() const override { return "lm"; }
    bool ExecuteCommand(const std::string &arguments) override;
    int RequiredState() const override { return 1; }
    void ShowHelp(OutputSink *sink) const override;

private:
    Debugger &m_debugger;
};

struct ModuleRecord {
    HANDLE file = nullptr;
    uint32_t loadAddress = 0;
    uint32_t debugInfoOffset = 0, debugInfoSize = 0;
    uint32_t imageName = 0; // address in the target
    bool unicode = false;
};

struct CommandLineSplit {
    std::string word, arguments;
    DebuggerCommand *command = nullptr;
};

// The stack-walk library's entries (C calling convention).
typedef DWORD (*StackOnlyFn)(HANDLE, DWORD, DWORD, char *, DWORD *);
typedef DWORD (*StackOnlyExFn)(HANDLE, DWORD, DWORD, char *, DWORD *, DWORD);

class Debugger {
public:
    explicit Debugger(bool verboseOption);
    ~Debugger();
    Debugger(const Debugger &) = delete;
    Debugger &operator=(const Debugger &) = delete;

    // Output.
    // The platform's conversions ("%S" wide text), so no printf attribute.
    void DebugPrint(const char *format, ...);
    void OpenLog(const char *path);
    void CloseLog();
    void ReportVersion();

    // Attach and run state.
    bool AttachTarget(uint32_t processId);
    void BreakTarget();
    void ResumeTarget();
    int GetRunState();
    void AddThread(uint32_t id, HANDLE handle, uint32_t localBase);
    void RemoveThread(uint32_t id);
    void AddModule(const ModuleRecord &record);
    void RemoveModule(uint32_t loadAddress);
    HANDLE FindThreadHandle(uint32_t id);
    void RegisterCommands();
    // The debugger thread's body after attaching: the events and the commands until "exit".
    void EventLoop();
    void HandleEvent(const DEBUG_EVENT &event, DWORD *status);

    // Commands.
    void QueueScript(const char16_t *script);
    void QueueCommand(const std::string &line);
    bool ProcessCommands();
    CommandLineSplit SplitCommandLine(const std::string &line) const;
    bool RequireBreak(const std::string &line);
    void ListThreads();
    void SwitchThread(const std::string &hexId);
    void ShowRegisters();

    // Stacks and registers.
    void LoadStackLibrary();
    void ReplaceStackLibrary(const char *path);
    void DumpThreadStack(uint32_t threadId, uint32_t localBase, bool managedOnly);
    void WriteNativeCallStack(HANDLE thread, OutputSink *sink);
    void ReportRegisters(const CONTEXT &context);

    // The console input thread's loop (reads lines of `in` until "exit" or its end).
    void ConsoleInput(FILE *in);

    HANDLE debuggerThread = nullptr;
    DWORD debuggerThreadId = 0;
    uint32_t processId = 0, kernelProcessId = 0;
    HANDLE endEvent = nullptr;
    std::recursive_mutex threadLock;
    std::map<uint32_t, HANDLE> threadHandles;
    std::map<uint32_t, uint32_t> threadLocalBases;
    uint32_t clrBase = 0;
    uint32_t activeThreadId = 0;
    std::recursive_mutex moduleLock;
    std::map<uint32_t, ModuleRecord> modules;
    CONTEXT context{};
    bool initialPhase = false;
    bool echoFlag = false;
    bool verbose = false;
    std::deque<std::string> commandQueue;
    std::recursive_mutex queueLock;
    HMODULE stackLibrary = nullptr;
    StackOnlyFn stackOnly = nullptr;
    StackOnlyExFn stackOnlyEx = nullptr;
    std::unique_ptr<OutputSink> sink;
    HANDLE processHandle = nullptr;
    std::map<std::string, std::unique_ptr<DebuggerCommand>> commands;
    int runState = 0;
    HANDLE activeThreadHandle = nullptr;
    HANDLE inputThread = nullptr;
    // Threads suspended by BreakTarget (each once, whatever the number of breaks).
    bool suspended = false;
    // The console the input thread reads (standard input unless a test gives another).
    FILE *input = stdin;
};

// The built-in command a line runs: its place in the table (0 to 26), or -1 for none.
int FindBuiltinCommand(const std::string &line, const CommandLineSplit &split);
// The text of a table entry (null past the table).
const char *BuiltinCommandText(int index);

extern const char kDefaultDebugLog[]; // "\MachineData\log\debug.log"

// The attach run.
void RunAttach(const FaultsiftOptions &options);
