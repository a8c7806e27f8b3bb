// Calls on a mounted volume for the volume code's tests: names, file patterns, shell runs,
// opening, writing and SetInfo (a new name, a new size).
#pragma once

#include <stdio.h>
#include <string.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "simFat.h"

namespace volumeCalls {

// These helpers drive a mounted volume through its EFI file protocol and report failure as null,
// false or -1 instead of asserting. Names come in as std::string and pass through w before a
// protocol call. put and setInfo each open the file by name, make their change and close it again,
// so no handle stays open between calls, while a handle from open is the caller's to close.
inline const UINT64 RW = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, RWC = RW | EFI_FILE_MODE_CREATE;
inline EFI_GUID kInfo = EFI_FILE_INFO_ID;

inline void fixedNow(EFI_TIME *t)
{
    memset(t, 0, sizeof *t);
    t->Year = 2026;
    t->Month = 12;
    t->Day = 31;
    t->Hour = 7;
}

// Widens each char to one unit without decoding, so names must be ASCII; the added zero ends the
// string for the protocol.
inline std::vector<CHAR16> w(const std::string &s)
{
    std::vector<CHAR16> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

// With seed 1, bytes 0 and 256 are both 7 but byte 512 is 8: the i / 509 term keeps successive
// sectors from being equal, so a misplaced sector shows.
inline std::string pattern(size_t n, int seed)
{
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 31 + seed * 7 + i / 509) & 0xFF);
    return s;
}

inline int sh(const std::string &cmd, std::string *out)
{
    out->clear();
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    char buf[4096];
    size_t n;
    // Reading to the end before pclose keeps the command from blocking on a full pipe.
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out->append(buf, n);
    int st = p ? pclose(p) : -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Opens (or makes) a file; null when the volume refused.
inline EFI_FILE_PROTOCOL *open(EFI_FILE_PROTOCOL *root, const std::string &name, UINT64 mode, UINT64 attr = 0)
{
    EFI_FILE_PROTOCOL *f = nullptr;
    auto n = w(name);
    return EFI_ERROR(root->Open(root, &f, n.data(), mode, attr)) ? nullptr : f;
}

// Without append the write starts at the front and does not shorten a longer file.
inline bool put(EFI_FILE_PROTOCOL *root, const std::string &name, const std::string &data, bool append = false)
{
    EFI_FILE_PROTOCOL *f = open(root, name, RWC);
    if (!f)
        return false;
    UINTN n = data.size();
    // Position ~0 means the end of the file; a short write counts as failure.
    bool ok = (!append || !EFI_ERROR(f->SetPosition(f, ~0ull))) &&
              !EFI_ERROR(f->Write(f, &n, const_cast<char *>(data.data()))) && n == data.size();
    f->Close(f);
    return ok;
}

inline bool setInfo(EFI_FILE_PROTOCOL *root, const std::string &name, const std::string *newName, const UINT64 *size)
{
    EFI_FILE_PROTOCOL *f = open(root, name, RW);
    if (!f)
        return false;
    // The 600 spare bytes hold a 255-character name with its terminator, 512 bytes.
    std::vector<UINT8> info(SIZE_OF_EFI_FILE_INFO + 600);
    UINTN n = info.size();
    bool ok = !EFI_ERROR(f->GetInfo(f, &kInfo, &n, info.data()));
    auto *fi = reinterpret_cast<EFI_FILE_INFO *>(info.data());
    if (ok && newName) {
        auto nn = w(*newName);
        memcpy(fi->FileName, nn.data(), nn.size() * 2);
        fi->Size = SIZE_OF_EFI_FILE_INFO + nn.size() * 2;
    }
    if (ok && size)
        fi->FileSize = *size;
    ok = ok && !EFI_ERROR(f->SetInfo(f, &kInfo, info.size(), fi));
    f->Close(f);
    return ok;
}

} // namespace volumeCalls
