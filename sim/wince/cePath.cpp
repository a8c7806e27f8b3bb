// CE paths under the run folder's CE root, matched without regard to case.
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "ceInternal.h"

namespace cesim {
namespace {

// Turns a CE path into a host path below the root folder, matching names without regard to case.
// resolvePath() first splits and checks the whole path, then walks it part by part, asking
// findEntry() for the spelling on disk. A missing last part is accepted as written when the caller
// wants to create it, which is also how CeSimHostPath() asks.
bool badChar(char16_t c)
{
    return c < 0x20 || c == u'*' || c == u'?' || c == u'<' || c == u'>' || c == u'|' || c == u'"' || c == u':';
}

bool isDir(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The entry of folder dir whose name matches want without regard to case: the exact spelling
// when it exists, else the first match in byte order. Empty when none.
std::string findEntry(const std::string &dir, const std::u16string &want)
{
    std::string exact = utf8(want.data(), want.size());
    struct stat st;
    // Links are not followed, so a link with a missing target still counts as an entry.
    if (fstatat(AT_FDCWD, (dir + "/" + exact).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return exact;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return std::string();
    std::string best;
    while (struct dirent *e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
            continue;
        std::u16string name = utf16(e->d_name, strlen(e->d_name));
        // Keeping the smallest name makes the result independent of the folder's order: for
        // "readme", "README" wins over "Readme".
        if (equalFold(name.data(), name.size(), want.data(), want.size()) && (best.empty() || best > e->d_name))
            best = e->d_name;
    }
    closedir(d);
    return best;
}

} // namespace

DWORD resolvePath(const char16_t *cePath, bool forCreate, std::string *host)
{
    if (!cePath)
        return ERROR_INVALID_PARAMETER;
    size_t len = wcsnlen(cePath, MAX_PATH);
    if (len >= MAX_PATH)
        return ERROR_FILENAME_EXCED_RANGE;
    std::vector<std::u16string> parts;
    std::u16string cur;
    for (size_t i = 0; i <= len; ++i) {
        // A separator added after the end closes the last part through the same branch.
        char16_t c = i < len ? cePath[i] : u'\\';
        if (c == u'\\' || c == u'/') {
            // Refused outright, so no part can step up to a parent folder.
            if (cur == u"..")
                return ERROR_INVALID_NAME;
            if (!cur.empty() && cur != u".")
                parts.push_back(cur);
            cur.clear();
        } else if (badChar(c)) {
            return ERROR_INVALID_NAME;
        } else {
            cur += c;
        }
    }
    std::string path = rootFolder();
    for (size_t i = 0; i < parts.size(); ++i) {
        bool last = i + 1 == parts.size();
        // Each part needs a folder to be looked up in; a path without parts gives the root itself.
        if (!isDir(path))
            return ERROR_PATH_NOT_FOUND;
        std::string entry = findEntry(path, parts[i]);
        if (entry.empty()) {
            if (!last)
                return ERROR_PATH_NOT_FOUND;
            if (!forCreate)
                return ERROR_FILE_NOT_FOUND;
            entry = utf8(parts[i].data(), parts[i].size());
        }
        path += "/" + entry;
    }
    *host = path;
    return ERROR_SUCCESS;
}

} // namespace cesim

std::string CeSimHostPath(const WCHAR *cePath, DWORD *error)
{
    std::string host;
    DWORD e = cesim::resolvePath(cePath, true, &host);
    if (error)
        *error = e;
    return e == ERROR_SUCCESS ? host : std::string();
}
