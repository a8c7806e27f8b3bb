// LoadLibraryW by a name map of the run folder and of the build.
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "ceInternal.h"

namespace cesim {
namespace {

// Turns a CE library name into a host shared object and opens it with dlopen. LoadLibraryW
// resolves a name with a folder in it directly; a bare name goes through the run folder's map,
// then the build's map, then \Windows. openHost does the loading, and its HMODULE is the plain
// dlopen handle, which FreeLibrary and the GetProcAddress calls give back to the dl functions.
bool hasExtension(const std::u16string &p)
{
    size_t sep = p.find_last_of(u"\\/");
    size_t dot = p.rfind(u'.');
    return dot != std::u16string::npos && (sep == std::u16string::npos || dot > sep);
}

std::string trim(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos)
        return std::string();
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

// The host file a map file gives for a library name, or empty.
std::string lookUp(const std::string &mapFile, const std::u16string &name)
{
    FILE *f = fopen(mapFile.c_str(), "r");
    if (!f)
        return std::string();
    char line[4096];
    std::string found;
    while (found.empty() && fgets(line, sizeof line, f)) {
        std::string l = trim(line);
        if (l.empty() || l[0] == '#')
            continue;
        // The key ends at the first blank and the rest is the path, which may hold blanks itself:
        // "a.dll /opt/my libs/a.so" splits at 5. As l is trimmed, text follows that blank, so a
        // match is not empty and ends the loop.
        size_t sp = l.find_first_of(" \t");
        if (sp == std::string::npos)
            continue;
        std::u16string key = utf16(l.data(), sp);
        if (compareFold(key, name) == 0)
            found = trim(l.substr(sp));
    }
    fclose(f);
    return found;
}

std::string buildMap()
{
    Dl_info info;
    // dladdr names the module that holds LoadLibraryW, so /opt/sim/libce.so leads to
    // /opt/sim/wince-libraries.map.
    if (!dladdr(reinterpret_cast<void *>(&LoadLibraryW), &info) || !info.dli_fname)
        return std::string();
    std::string self = info.dli_fname;
    size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/wince-libraries.map";
}

HMODULE openHost(const std::string &path)
{
    struct stat st;
    // Tested first so that a missing file and one that dlopen refuses get different errors.
    if (stat(path.c_str(), &st) != 0) {
        setError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // RTLD_NOW makes an unresolved function fail the load here, not at its first call.
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        setError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    debugModulesNote();
    return static_cast<HMODULE>(h);
}

} // namespace
} // namespace cesim

using namespace cesim;

extern "C" {

HMODULE LoadLibraryW(LPCWSTR file)
{
    ensureStarted();
    if (!file || !*file || wcsnlen(file, MAX_PATH) >= MAX_PATH) {
        setError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::u16string name(file);
    std::string host;
    if (name.find_first_of(u"\\/") != std::u16string::npos) {
        DWORD e = resolvePath(name.c_str(), false, &host);
        if (e != ERROR_SUCCESS) {
            setError(e == ERROR_PATH_NOT_FOUND || e == ERROR_FILE_NOT_FOUND ? ERROR_MOD_NOT_FOUND : e);
            return nullptr;
        }
        return openHost(host);
    }
    // Added before the lookups, so map keys need the extension too: "foo" is sought as "foo.dll".
    if (!hasExtension(name))
        name += u".dll";
    host = lookUp(statePath("libraries.map"), name);
    if (host.empty())
        host = lookUp(buildMap(), name);
    if (host.empty()) {
        std::u16string ce = u"\\Windows\\" + name;
        if (resolvePath(ce.c_str(), false, &host) != ERROR_SUCCESS) {
            setError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
    }
    return openHost(host);
}

BOOL FreeLibrary(HMODULE h)
{
    if (!h || dlclose(h) != 0) {
        setError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    debugModulesNote();
    return TRUE;
}

FARPROC GetProcAddressA(HMODULE h, LPCSTR name)
{
    // Values below 0x10000 are ordinals in Win32, not pointers, so they are turned away before
    // dlsym reads through them. Null falls in this range too.
    if (!h || reinterpret_cast<uintptr_t>(name) < 0x10000) {
        setError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    void *p = dlsym(h, name);
    if (!p) {
        setError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(p);
}

FARPROC GetProcAddressW(HMODULE h, LPCWSTR name)
{
    // Tested here as well, because wcsnlen below already reads through the pointer.
    if (reinterpret_cast<uintptr_t>(name) < 0x10000) {
        setError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    std::string n = utf8(name, wcsnlen(name, 1024));
    return GetProcAddressA(h, n.c_str());
}

} // extern "C"
