// The variables section of a hand-over file, as the OS side reads it.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "UefiLoader.h"

namespace handover {

struct Variable {
    std::u16string name;
    EFI_GUID vendor;
    UINT32 attributes;
    std::string data;
};

// The variables after the page and the records; false when the file is cut short.
inline bool variables(const std::string &file, std::vector<Variable> *out)
{
    out->clear();
    OS_HANDOVER_FILE_HEADER h;
    if (file.size() < sizeof h + OS_HANDOVER_PAGE_SIZE)
        return false;
    memcpy(&h, file.data(), sizeof h);
    size_t at = sizeof h + OS_HANDOVER_PAGE_SIZE;
    for (UINT32 i = 0; i < h.RecordCount; ++i) {
        OS_HANDOVER_FILE_RECORD r;
        if (file.size() - at < sizeof r)
            return false;
        memcpy(&r, file.data() + at, sizeof r);
        at += sizeof r;
        if (file.size() - at < r.Length)
            return false;
        at += r.Length;
    }
    for (UINT32 i = 0; i < h.VariableCount; ++i) {
        OS_HANDOVER_FILE_VARIABLE v;
        if (file.size() - at < sizeof v)
            return false;
        memcpy(&v, file.data() + at, sizeof v);
        at += sizeof v;
        if (file.size() - at < (size_t)v.NameSize + v.DataSize || v.NameSize < 2 || v.NameSize % 2)
            return false;
        std::u16string name(v.NameSize / 2 - 1, u'\0');
        memcpy(&name[0], file.data() + at, name.size() * 2);
        at += v.NameSize;
        out->push_back({name, v.Vendor, v.Attributes, file.substr(at, v.DataSize)});
        at += v.DataSize;
    }
    return at == file.size();
}

// The variable of that name and vendor, or null.
inline const Variable *find(const std::vector<Variable> &vars, const char16_t *name, const EFI_GUID &vendor)
{
    for (const Variable &v : vars)
        if (v.name == name && memcmp(&v.vendor, &vendor, sizeof vendor) == 0)
            return &v;
    return nullptr;
}

} // namespace handover
