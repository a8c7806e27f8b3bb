// The network stack's static host table and host name, kept in the layer: the machine's own
// host table and name are never read or changed.
#include <errno.h>
#include <pthread.h>
#include <stddef.h>
#include <string.h>

#include "netDevInternal.h"

namespace {

constexpr int kEntries = 32;
constexpr size_t kNameSize = 65;

struct Entry {
    char name[kNameSize];
    uint32_t address;
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
Entry g_table[kEntries];
char g_hostName[kNameSize];

struct Locked {
    Locked() { pthread_mutex_lock(&g_lock); }
    ~Locked() { pthread_mutex_unlock(&g_lock); }
};

bool named(const char *name) { return name != nullptr && name[0] != '\0' && strlen(name) < kNameSize; }

} // namespace

int hostTableAdd(const char *name, uint32_t address)
{
    if (!named(name) || address == 0)
        return -1;
    Locked hold;
    Entry *free = nullptr;
    for (Entry &e : g_table) {
        if (e.name[0] != '\0' && strcmp(e.name, name) == 0 && e.address == address)
            return 0;
        if (free == nullptr && e.name[0] == '\0')
            free = &e;
    }
    if (free == nullptr)
        return -1;
    strcpy(free->name, name);
    free->address = address;
    return 0;
}

int hostTableRemove(const char *name, uint32_t address)
{
    if (!named(name))
        return -1;
    Locked hold;
    for (Entry &e : g_table)
        if (e.name[0] != '\0' && strcmp(e.name, name) == 0 && e.address == address) {
            memset(&e, 0, sizeof e);
            return 0;
        }
    return -1;
}

uint32_t hostTableFind(const char *name)
{
    if (!named(name))
        return 0;
    Locked hold;
    for (const Entry &e : g_table)
        if (e.name[0] != '\0' && strcmp(e.name, name) == 0)
            return e.address;
    return 0;
}

bool hostTableName(uint32_t address, char *name, size_t size)
{
    if (address == 0 || name == nullptr || size == 0)
        return false;
    Locked hold;
    for (const Entry &e : g_table)
        if (e.name[0] != '\0' && e.address == address) {
            size_t n = strlen(e.name);
            if (n >= size)
                return false;
            memcpy(name, e.name, n + 1);
            return true;
        }
    return false;
}

void hostTableClear()
{
    Locked hold;
    memset(g_table, 0, sizeof g_table);
    g_hostName[0] = '\0';
}

extern "C" {

int sethostname(const char *name, size_t length) noexcept
{
    if (name == nullptr || length >= kNameSize) {
        errno = EINVAL;
        return -1;
    }
    Locked hold;
    memcpy(g_hostName, name, length);
    g_hostName[length] = '\0';
    return 0;
}

int gethostname(char *buffer, size_t size) noexcept
{
    if (buffer == nullptr || size == 0) {
        errno = EINVAL;
        return -1;
    }
    Locked hold;
    size_t n = strlen(g_hostName);
    if (n >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(buffer, g_hostName, n + 1);
    return 0;
}

} // extern "C"
