// The shell's process-list entries, the handle that shares them, the wrapper of a process
// record, and a list read from the registry.
#pragma once

#include <map>
#include <string>

#include "windows.h"

class ShellProcess {
public:
    ShellProcess();
    virtual ~ShellProcess();
    ShellProcess(const ShellProcess &) = delete;
    ShellProcess &operator=(const ShellProcess &) = delete;

    // Never null.
    const WCHAR *GetProgram() const;
    const WCHAR *GetArguments() const;
    // A copy of the text (null stores the empty string).
    void SetProgram(const WCHAR *program);
    void SetArguments(const WCHAR *arguments);
    static void CopyString(const WCHAR *source, WCHAR **field);
    static void FreeAndResetString(WCHAR **field);

    void AddRef();
    // Deletes the entry when the last reference goes.
    void Release();
    static LONG GetNextId();

    DWORD GetGroup() const { return m_group; }
    void SetGroup(DWORD g) { m_group = g; }
    DWORD GetExitCode() const { return m_exitCode; }
    void SetExitCode(DWORD c) { m_exitCode = c; }
    DWORD GetProcessId() const { return m_processId; }
    void SetProcessId(DWORD id) { m_processId = id; }
    LONG GetInternalId() const { return m_internalId; }
    DWORD GetCrashCode() const { return m_crashCode; }
    void SetCrashCode(DWORD c) { m_crashCode = c; }
    DWORD GetIgnoreExit() const { return m_ignoreExit; }
    void SetIgnoreExit(DWORD v) { m_ignoreExit = v; }

private:
    DWORD m_group;
    DWORD m_exitCode;
    DWORD m_processId;
    LONG m_internalId;
    DWORD m_crashCode;
    DWORD m_ignoreExit;
    WCHAR *m_program;
    WCHAR *m_arguments;
    LONG volatile m_refs;
};

// A counted handle: making or copying one adds a reference, dropping or overwriting one takes
// it away. It may hold null.
template <class T> class QVSmartPtr {
public:
    QVSmartPtr() : m_p(nullptr) {}
    explicit QVSmartPtr(T *p) : m_p(p)
    {
        if (m_p)
            m_p->AddRef();
    }
    QVSmartPtr(const QVSmartPtr &o) : m_p(o.m_p)
    {
        if (m_p)
            m_p->AddRef();
    }
    virtual ~QVSmartPtr()
    {
        if (m_p)
            m_p->Release();
    }
    QVSmartPtr &operator=(const QVSmartPtr &o)
    {
        if (o.m_p)
            o.m_p->AddRef();
        T *old = m_p;
        m_p = o.m_p;
        if (old)
            old->Release();
        return *this;
    }
    T *operator->() const { return m_p; }
    T &operator*() const { return *m_p; }
    T *Get() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

private:
    T *m_p;
};

// A process record that closes its handles when it goes.
class ProcessInformation {
public:
    ProcessInformation();
    virtual ~ProcessInformation();
    // Takes the other record's ids only: the handles keep their one owner.
    ProcessInformation &operator=(const ProcessInformation &other);
    operator PROCESS_INFORMATION *() { return &m_info; }
    operator PROCESS_INFORMATION &() { return m_info; }

private:
    PROCESS_INFORMATION m_info;
};

// A process list: HKEY_LOCAL_MACHINE "SOFTWARE\Varnoth\DXR\Tarsk\ShellSettings\<name>", one
// sub-key per entry, in ascending signed priority.
class ProcessList {
public:
    explicit ProcessList(const WCHAR *name);
    // Reads the entries into the table (an entry of a priority already there replaces it);
    // false when the key cannot be had or an entry lacks a valid Priority or Program, which
    // ends the read (entries read before stay).
    bool Read();
    void Clear() { m_table.clear(); }
    bool Empty() const { return m_table.empty(); }
    const std::u16string &Name() const { return m_name; }
    const std::map<LONG, QVSmartPtr<ShellProcess>> &Table() const { return m_table; }

private:
    std::u16string m_name;
    std::map<LONG, QVSmartPtr<ShellProcess>> m_table;
};
