// The processes of one ToolHelp snapshot, by which a process is found by its executable name.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "windows.h"

class ProcessTable {
public:
    struct Entry {
        uint32_t processId;
        std::u16string exeName;
    };
    static constexpr size_t kCapacity = 256;

    // Takes the snapshot at once; a snapshot that cannot be taken leaves the table empty (with
    // a line). Processes past the capacity are left out with a line.
    explicit ProcessTable(size_t capacity = kCapacity);

    const std::vector<Entry> &Entries() const { return m_entries; }
    // The first entry whose name equals name without regard to case.
    bool FindProcessByName(const char16_t *name, uint32_t *processId) const;

private:
    std::vector<Entry> m_entries;
};
