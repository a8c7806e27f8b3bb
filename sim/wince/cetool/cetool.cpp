// cetool: the CE layer of a run folder from the host's command line, for tests and users.
//   cetool [--root DIR] reg get KEY NAME
//   cetool [--root DIR] reg set KEY NAME dword|sz|expand_sz|multi_sz|binary VALUE...
//   cetool [--root DIR] reg delete KEY [NAME]
//   cetool [--root DIR] reg list KEY
//   cetool [--root DIR] event set|reset NAME
//   cetool [--root DIR] event wait NAME [MS]
//   cetool [--root DIR] nv get NAME VENDOR [u32|text|hex|file PATH]
//   cetool [--root DIR] nv set NAME VENDOR u32 N|text TEXT|file PATH [ATTRIBUTES]
//   cetool [--root DIR] nv delete NAME VENDOR
//   cetool [--root DIR] nv list
//   cetool [--root DIR] run PROGRAM [ARGUMENTS...]
//   cetool [--root DIR] post CLASS MESSAGE WPARAM LPARAM
// post: MESSAGE is a registered message's name or a number; the message is posted to the first
// window of CLASS of any process of the run folder.
// KEY is under HKEY_LOCAL_MACHINE ("HKLM\" in front is accepted). VENDOR is a vendor name of the
// preboot catalogue (BootControlVendor, PlatformVendor, ...) or a GUID in braces. Exit status:
// 0 done, 1 failed (with a message), 2 usage; run ends with the program's exit code (all 32
// bits for a CE parent, the low byte for a shell).
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <string.h>

#include <string>
#include <vector>

#include "PrebootVars.h"
#include "QvPlatformOS.h"
#include "ceSim.h"
#include "windows.h"

namespace {

// Returns the exit status 2, so that a handler can end with "return usage()".
int usage()
{
    fprintf(
        stderr,
        "usage: cetool [--root DIR] reg get KEY NAME | reg set KEY NAME TYPE VALUE... | reg delete KEY [NAME] |\n"
        "              reg list KEY | event set|reset NAME | event wait NAME [MS] |\n"
        "              nv get NAME VENDOR [u32|text|hex|file PATH] | nv set NAME VENDOR u32|text|file VALUE [ATTR] |\n"
        "              nv delete NAME VENDOR | nv list | run PROGRAM [ARGUMENTS...] |\n"
        "              post CLASS MESSAGE WPARAM LPARAM\n");
    return 2;
}

// Returns the exit status 1 for the caller to pass on. The code is printed in hex whatever its
// source: a Win32 error, an NV status, a size, or 0 where there is none.
int fail(const char *what, unsigned long code)
{
    fprintf(stderr, "cetool: %s (0x%08lX)\n", what, code);
    return 1;
}

std::u16string wide(const char *s) { return CeSimUtf16(s); }

// Strips the root's name without regard to case, since the callers pass HKEY_LOCAL_MACHINE
// themselves: "hklm\Software\X" becomes "Software\X". A key without the prefix is taken as it is.
std::u16string keyPath(const char *key)
{
    std::string k = key;
    for (const char *p : {"HKLM\\", "HKEY_LOCAL_MACHINE\\"})
        if (strncasecmp(k.c_str(), p, strlen(p)) == 0)
            k = k.substr(strlen(p));
    return wide(k.c_str());
}

// Accepts -2147483648 to 0xFFFFFFFF in C notation: 0x for hex, a leading 0 for octal, so "010" is
// 8. Negative input is wrapped to 32 bits, so "-1" gives 0xFFFFFFFF. *v is written even when the
// result is false, so callers must test the result first.
bool number(const char *s, unsigned long *v)
{
    char *end = nullptr;
    // strtoll and strtoull report overflow through errno and do not clear it on success, so an old
    // value would look like a failure.
    errno = 0;
    if (*s == '-') {
        long long n = strtoll(s, &end, 0);
        *v = (unsigned long)(uint32_t)n;
        return *end == 0 && errno == 0 && n >= INT32_MIN;
    }
    unsigned long long n = strtoull(s, &end, 0);
    *v = (unsigned long)n;
    // The test of *s refuses an empty string, for which strtoull stops at the terminator and would
    // otherwise pass as 0.
    return *s && *end == 0 && errno == 0 && n <= 0xFFFFFFFFULL;
}

// Appends to *out without clearing it. An empty file is a success that adds nothing; nv set checks
// for that itself.
bool readFile(const char *path, std::vector<uint8_t> *out)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart and has
    // to be asked before fclose.
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

bool writeFile(const char *path, const std::vector<uint8_t> &data)
{
    FILE *f = fopen(path, "wb");
    if (!f)
        return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    // fclose writes out what is still buffered, so a full disk may show only here. It stands first
    // in the condition so that the file is closed after a short write too.
    return fclose(f) == 0 && ok;
}

std::string hex(const uint8_t *p, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// Takes two digits per byte, so "0aff" gives 0A FF and an odd length is refused. On failure *out
// may already hold the bytes before the bad pair.
bool unhex(const char *s, std::vector<uint8_t> *out)
{
    size_t n = strlen(s);
    if (n % 2)
        return false;
    for (size_t i = 0; i < n; i += 2) {
        char b[3] = {s[i], s[i + 1], 0};
        char *end;
        long v = strtol(b, &end, 16);
        if (*end)
            return false;
        out->push_back(uint8_t(v));
    }
    return true;
}

// Renders a value's raw bytes for reg get and reg list. The type is the one stored with the value
// and need not fit the data, so sizes and terminators are checked here.
std::string showValue(DWORD type, const std::vector<uint8_t> &d)
{
    std::u16string w;
    // Strings are stored as UTF-16 with the low byte first: 41 00 becomes "A". An odd last byte is
    // left out.
    for (size_t i = 0; i + 1 < d.size(); i += 2)
        w += char16_t(d[i] | d[i + 1] << 8);
    switch (type) {
    case REG_DWORD:
        if (d.size() == 4) {
            char b[32];
            // The top byte is made unsigned before the shift; as a promoted int, a value of 0x80
            // or more would be shifted into the sign bit.
            snprintf(b, sizeof b, "dword 0x%08x", unsigned(d[0] | d[1] << 8 | d[2] << 16 | unsigned(d[3]) << 24));
            return b;
        }
        return "dword(bad size) " + hex(d.data(), d.size());
    case REG_SZ:
    case REG_EXPAND_SZ: {
        // The text ends at the first terminator, and what follows it is not shown. A value stored
        // without one is printed whole and marked.
        size_t z = w.find(u'\0');
        std::string t = CeSimUtf8(z == std::u16string::npos ? w : w.substr(0, z));
        return std::string(type == REG_SZ ? "sz " : "expand_sz ") + t +
               (z == std::u16string::npos ? " (no terminator)" : "");
    }
    case REG_MULTI_SZ: {
        std::string out = "multi_sz";
        size_t at = 0;
        // Strings follow each other, each with its terminator, and an empty one ends the list:
        // "a", 0, "b", 0, 0 prints as "multi_sz a b". If the last terminator is missing, z is set
        // to the end, which puts "at" past the size and stops the loop.
        while (at < w.size() && w[at]) {
            size_t z = w.find(u'\0', at);
            if (z == std::u16string::npos)
                z = w.size();
            out += " " + CeSimUtf8(w.substr(at, z - at));
            at = z + 1;
        }
        return out;
    }
    default: {
        char b[32];
        snprintf(b, sizeof b, "type%lu ", type);
        return (type == REG_BINARY ? std::string("binary ") : std::string(b)) + hex(d.data(), d.size());
    }
    }
}

// The arguments start after the word "reg": argv[0] is the operation, argv[1] the key and argv[2]
// the value's name. A wrong number of arguments matches no branch and ends in usage().
int reg(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    std::string op = argv[0];
    std::u16string path = keyPath(argv[1]);
    HKEY k = nullptr;
    LONG r;
    if (op == "get" && argc == 3) {
        if ((r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k)) != ERROR_SUCCESS)
            return fail("no such key", DWORD(r));
        std::u16string name = wide(argv[2]);
        DWORD type = 0, size = 0;
        // The first query has no buffer and yields the size; the second fills a buffer of that
        // size.
        r = RegQueryValueExW(k, name.c_str(), nullptr, &type, nullptr, &size);
        std::vector<uint8_t> d(size);
        if (r == ERROR_SUCCESS)
            r = RegQueryValueExW(k, name.c_str(), nullptr, &type, d.data(), &size);
        // The key is closed before r is judged, so the failure path does not leave it open.
        RegCloseKey(k);
        if (r != ERROR_SUCCESS)
            return fail("no such value", DWORD(r));
        d.resize(size);
        printf("%s\n", showValue(type, d).c_str());
        return 0;
    }
    // The value is parsed completely before the key is created, so a bad type or number leaves the
    // registry untouched.
    if (op == "set" && argc >= 5) {
        std::string type = argv[3];
        std::vector<uint8_t> d;
        DWORD t;
        // Appends one string as UTF-16, low byte first, with its terminator: "A" adds 41 00 00 00.
        auto putWide = [&](const char *s) {
            for (char16_t c : wide(s)) {
                d.push_back(uint8_t(c));
                d.push_back(uint8_t(c >> 8));
            }
            d.push_back(0);
            d.push_back(0);
        };
        if (type == "dword" && argc == 5) {
            unsigned long v;
            if (!number(argv[4], &v))
                return usage();
            t = REG_DWORD;
            // Low byte first: 0x12345678 is stored as 78 56 34 12, the order showValue reads.
            for (int i = 0; i < 4; ++i)
                d.push_back(uint8_t(v >> (8 * i)));
        } else if ((type == "sz" || type == "expand_sz") && argc == 5) {
            t = type == "sz" ? REG_SZ : REG_EXPAND_SZ;
            putWide(argv[4]);
        } else if (type == "multi_sz") {
            t = REG_MULTI_SZ;
            for (int i = 4; i < argc; ++i)
                putWide(argv[i]);
            // The additional empty string closes the list: "a" and "b" give 61 00 00 00 62 00 00
            // 00 00 00.
            d.push_back(0);
            d.push_back(0);
        } else if (type == "binary" && argc == 5) {
            t = REG_BINARY;
            if (!unhex(argv[4], &d))
                return usage();
        } else {
            return usage();
        }
        if ((r = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr)) !=
            ERROR_SUCCESS)
            return fail("cannot create the key", DWORD(r));
        r = RegSetValueExW(k, wide(argv[2]).c_str(), 0, t, d.data(), DWORD(d.size()));
        RegCloseKey(k);
        return r == ERROR_SUCCESS ? 0 : fail("cannot set the value", DWORD(r));
    }
    if (op == "delete" && (argc == 2 || argc == 3)) {
        // Without a NAME the key itself is deleted; with one, only that value goes and the key
        // stays.
        if (argc == 2) {
            r = RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
            return r == ERROR_SUCCESS ? 0 : fail("cannot delete the key", DWORD(r));
        }
        if ((r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_WRITE, &k)) != ERROR_SUCCESS)
            return fail("no such key", DWORD(r));
        r = RegDeleteValueW(k, wide(argv[2]).c_str());
        RegCloseKey(k);
        return r == ERROR_SUCCESS ? 0 : fail("cannot delete the value", DWORD(r));
    }
    if (op == "list" && argc == 2) {
        if ((r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k)) != ERROR_SUCCESS)
            return fail("no such key", DWORD(r));
        // Large enough for the longest value name the registry allows, 16383 characters and the
        // terminator. The loop over the subkeys shares the buffer.
        WCHAR name[16384];
        for (DWORD i = 0;; ++i) {
            // The call replaces n with the length of the name it found, so the capacity is set
            // again in each round. 256 holds the longest key name, 255 characters, and its
            // terminator.
            DWORD n = 256;
            if (RegEnumKeyExW(k, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            printf("[%s]\n", CeSimUtf8(name).c_str());
        }
        for (DWORD i = 0;; ++i) {
            DWORD n = 16384, type = 0, size = 0;
            // Asks for the data's size first. Like the subkey loop, this one ends at the first
            // status other than success, which is also how the end of the list shows.
            if (RegEnumValueW(k, i, name, &n, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
                break;
            std::vector<uint8_t> d(size);
            // The sizing call has overwritten n with the name's length, which leaves no room for
            // the terminator.
            n = 16384;
            if (RegEnumValueW(k, i, name, &n, nullptr, &type, d.data(), &size) != ERROR_SUCCESS)
                break;
            d.resize(size);
            printf("%s = %s\n", CeSimUtf8(name).c_str(), showValue(type, d).c_str());
        }
        RegCloseKey(k);
        return 0;
    }
    return usage();
}

int event(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    std::string op = argv[0];
    std::u16string name = wide(argv[1]);
    if ((op == "set" || op == "reset") && argc == 2) {
        // The event is opened, not created, so a mistyped name is reported instead of making a new
        // event nobody waits for.
        HANDLE h = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
        if (!h)
            return fail("no such event", GetLastError());
        BOOL ok = op == "set" ? SetEvent(h) : ResetEvent(h);
        CloseHandle(h);
        return ok ? 0 : fail("cannot change the event", GetLastError());
    }
    if (op == "wait" && (argc == 2 || argc == 3)) {
        // Without MS the wait has no limit.
        unsigned long ms = INFINITE;
        if (argc == 3 && !number(argv[2], &ms))
            return usage();
        HANDLE h = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
        if (!h)
            return fail("no such event", GetLastError());
        // A wait that succeeds also resets an auto-reset event, so this command can use up a
        // signal meant for another waiter.
        DWORD w = WaitForSingleObject(h, ms);
        CloseHandle(h);
        if (w == WAIT_OBJECT_0) {
            printf("signalled\n");
            return 0;
        }
        // A timeout exits with 1 just as a failed wait does; the printed word is what
        // distinguishes them.
        printf("%s\n", w == WAIT_TIMEOUT ? "timed out" : "failed");
        return 1;
    }
    return usage();
}

// The two parameters are checked before anything is registered or looked up. A success means that
// the message was queued, not that the window has handled it.
int post(int argc, char **argv)
{
    unsigned long msg = 0, w = 0, l = 0;
    if (argc != 4 || !number(argv[2], &w) || !number(argv[3], &l))
        return usage();
    std::u16string cls = wide(argv[0]);
    // A number wins over a name: "0x400" is sent as that message, and text that does not parse is
    // registered. Registering the same text gives the same number in each process, which lets the
    // receiver recognise it.
    if (!number(argv[1], &msg)) {
        msg = RegisterWindowMessageW(wide(argv[1]).c_str());
        if (!msg)
            return fail("cannot register the message", GetLastError());
    }
    HWND h = FindWindowW(cls.c_str(), nullptr);
    if (!h)
        return fail("no window of that class", GetLastError());
    return PostMessageW(h, UINT(msg), WPARAM(w), LPARAM(l)) ? 0 : fail("cannot post", GetLastError());
}

// Ties a name typed on the command line to an index into PvVendorGuids.
struct VendorName {
    const char *name;
    PV_VENDOR vendor;
};

// The order matters where two names share a vendor, because guidText returns the first match:
// PvLogoVendor is listed as LogoVendor, while vendorGuid accepts LogoControlVendor as well.
const VendorName kVendors[] = {
    {"PlatformVendor", PvPlatformVendor},
    {"MfgVarsVendor", PvMfgVarsVendor},
    {"BootControlVendor", PvBootControlVendor},
    {"ExecutionModeVendor", PvExecutionModeVendor},
    {"ProductIdentityVendor", PvProductIdentityVendor},
    {"VarStoreVendor", PvVarStoreVendor},
    {"DiskStatusVendor", PvDiskStatusVendor},
    {"DiskCommandVendor", PvDiskCommandVendor},
    {"DriveLockVendor", PvDriveLockVendor},
    {"DiskAutoLockVendor", PvDiskAutoLockVendor},
    {"LogRotationVendor", PvLogRotationVendor},
    {"ManufDataVendor", PvManufDataVendor},
    {"LogoVendor", PvLogoVendor},
    {"LogoControlVendor", PvLogoVendor},
    {"MacAddressVendor", PvMacAddressVendor},
    {"GlobalVariable", PvGlobalVariable},
    {"ShellEnvironment", PvShellEnvironment},
    {"IcbVariable", PvIcbVariable},
};

// Tries the names first, without regard to case, and then the form in braces. *g is written only
// on success.
bool vendorGuid(const char *s, GUID *g)
{
    for (auto &v : kVendors)
        if (!strcasecmp(s, v.name)) {
            memcpy(g, &PvVendorGuids[v.vendor], sizeof *g);
            return true;
        }
    unsigned a, b, c, d[8];
    // %n is not counted among the 11 conversions and is reached only after the closing brace
    // matched. If the brace is missing, n stays 0 and s[0], the opening brace, fails the test
    // below; text after the brace fails it too.
    int n = 0;
    if (sscanf(s, "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}%n", &a, &b, &c, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5],
               &d[6], &d[7], &n) != 11 ||
        s[n] != 0)
        return false;
    g->Data1 = a;
    g->Data2 = (unsigned short)b;
    g->Data3 = (unsigned short)c;
    for (int i = 0; i < 8; ++i)
        g->Data4[i] = (unsigned char)d[i];
    return true;
}

// The inverse of vendorGuid: a GUID not in the table is printed in braces, a form nv get accepts
// again.
std::string guidText(const GUID &g)
{
    char b[64];
    snprintf(b, sizeof b, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3, g.Data4[0],
             g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    for (auto &v : kVendors)
        if (!memcmp(&PvVendorGuids[v.vendor], &g, sizeof g))
            return v.name;
    return b;
}

int nv(int argc, char **argv)
{
    if (argc < 1)
        return usage();
    std::string op = argv[0];
    HANDLE dev;
    DWORD s = GetNVRamDevice(&dev);
    if (s != 0)
        return fail("no NV device", s);
    if (op == "list" && argc == 1) {
        // The name and the GUID are the cursor: the loop starts with both empty, and each call
        // takes the previous pair and replaces it with the next. Neither may be changed between
        // calls.
        WCHAR name[512] = {0};
        GUID g{};
        for (;;) {
            // The size is given in bytes, not characters, and is set afresh for each call.
            DWORD n = sizeof name;
            s = GetNextNVRamVariableName(dev, &n, name, &g);
            if (s != 0)
                break;
            printf("%s %s\n", guidText(g).c_str(), CeSimUtf8(name).c_str());
        }
        return 0;
    }
    if (argc < 3)
        return usage();
    std::u16string name = wide(argv[1]);
    GUID g;
    if (!vendorGuid(argv[2], &g))
        return usage();
    if (op == "get" && argc <= 5) {
        std::string form = argc >= 4 ? argv[3] : "hex";
        // A path must be given with "file" and with no other form: "file" alone and "u32 PATH"
        // both end in usage().
        if ((form == "file") != (argc == 5))
            return usage();
        DWORD size = 0, attr = 0;
        // This call passes no buffer, to learn the size. The status tested below leads to a second
        // call with a buffer of that size; other nonzero statuses are reported as failures.
        s = GetNVRamVariable(dev, name.c_str(), &g, &attr, &size, nullptr);
        std::vector<uint8_t> d(size);
        if (s == 0x80000005UL)
            s = GetNVRamVariable(dev, name.c_str(), &g, &attr, &size, d.data());
        if (s != 0)
            return fail("cannot read the variable", s);
        d.resize(size);
        if (form == "u32") {
            // The failure prints the actual size in the place of the code, so a variable of 8
            // bytes shows 0x00000008.
            if (size != 4)
                return fail("not a 32-bit value", size);
            printf("%u\n", unsigned(d[0] | d[1] << 8 | d[2] << 16 | unsigned(d[3]) << 24));
        } else if (form == "text") {
            // The bytes go out as stored, zeros included, followed by a newline; the "file" form
            // adds nothing.
            fwrite(d.data(), 1, d.size(), stdout);
            printf("\n");
        } else if (form == "hex") {
            printf("%s\n", hex(d.data(), d.size()).c_str());
        } else if (form == "file") {
            if (!writeFile(argv[4], d))
                return fail("cannot write the file", 0);
        } else {
            return usage();
        }
        return 0;
    }
    if (op == "set" && (argc == 5 || argc == 6)) {
        std::string form = argv[3];
        std::vector<uint8_t> d;
        unsigned long attr = PV_ATTR_NV_BS_RT;
        if (argc == 6 && !number(argv[5], &attr))
            return usage();
        if (form == "u32") {
            unsigned long v;
            if (!number(argv[4], &v))
                return usage();
            for (int i = 0; i < 4; ++i)
                d.push_back(uint8_t(v >> (8 * i)));
        } else if (form == "text") {
            // The text is stored as the bytes of the argument, without a terminator.
            d.assign(argv[4], argv[4] + strlen(argv[4]));
        } else if (form == "file") {
            if (!readFile(argv[4], &d))
                return fail("cannot read the file", 0);
        } else {
            return usage();
        }
        // Writing zero bytes is how the delete branch below removes a variable, so an empty text
        // or file must not get through as a set.
        if (d.empty())
            return fail("an empty value would delete the variable; use nv delete", 0);
        s = SetNVRamVariable(dev, name.c_str(), &g, attr, DWORD(d.size()), d.data());
        return s == 0 ? 0 : fail("cannot write the variable", s);
    }
    if (op == "delete" && argc == 3) {
        s = SetNVRamVariable(dev, name.c_str(), &g, 0, 0, nullptr);
        return s == 0 ? 0 : fail("cannot delete the variable", s);
    }
    return usage();
}

int run(int argc, char **argv)
{
    if (argc < 1)
        return usage();
    std::u16string program = wide(argv[0]);
    // The program's own path is left out: it is passed to CreateProcessW separately, and the
    // command line built here holds the arguments alone.
    std::vector<std::string> args(argv + 1, argv + argc);
    std::u16string cmd;
    for (size_t i = 0; i < args.size(); ++i) {
        std::u16string a = wide(args[i].c_str());
        if (i)
            cmd += u' ';
        // An argument without blanks or quotes is copied unchanged, its backslashes included. An
        // empty one must be quoted, or it would vanish from the line.
        if (!a.empty() && a.find_first_of(u" \t\"") == std::u16string::npos) {
            cmd += a;
            continue;
        }
        cmd += u'"';
        size_t slashes = 0;
        for (char16_t c : a) {
            if (c == u'\\') {
                ++slashes;
                continue;
            }
            // Backslashes are special only before a quote. There they are doubled and one more
            // escapes the quote, so one backslash and a quote become three backslashes and a
            // quote. Before other characters the count is kept.
            cmd.append(c == u'"' ? slashes * 2 + 1 : slashes, u'\\');
            slashes = 0;
            cmd += c;
        }
        cmd.append(slashes * 2, u'\\');
        cmd += u'"';
    }
    // CreateProcessW may write to the command line, so it gets a modifiable, terminated copy.
    std::vector<WCHAR> line(cmd.begin(), cmd.end());
    line.push_back(0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return fail("cannot start the program", GetLastError());
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    BOOL ok = GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (!ok)
        fprintf(stderr, "cetool: the exit code could not be read (0x%08lX)\n", GetLastError());
    // Leaves here instead of returning through main, with the child's code unchanged.
    ExitProcess(code);
}

} // namespace

int main(int argc, char **argv)
{
    int i = 1;
    if (argc > 2 && !strcmp(argv[1], "--root")) {
        // The run folder is chosen before the layer starts. --root is recognised only as the first
        // argument.
        CeSimSetRunFolder(argv[2]);
        i = 3;
    }
    CeSimProcessStart(argc, argv);
    if (argc - i < 1)
        ExitProcess(UINT(usage()));
    std::string what = argv[i];
    int r;
    if (what == "reg")
        r = reg(argc - i - 1, argv + i + 1);
    else if (what == "event")
        r = event(argc - i - 1, argv + i + 1);
    else if (what == "nv")
        r = nv(argc - i - 1, argv + i + 1);
    else if (what == "post")
        r = post(argc - i - 1, argv + i + 1);
    else if (what == "run")
        r = run(argc - i - 1, argv + i + 1);
    else
        r = usage();
    // The process ends through ExitProcess and not by returning from main, so buffered output is
    // written out first.
    fflush(stdout);
    ExitProcess(UINT(r));
}
