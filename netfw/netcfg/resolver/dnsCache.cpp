// The host-answer and negative caches: fixed tables, one lock each (address cache before
// negative cache where both are held), aged one second per pass. No platform calls.
#include <string.h>
#include <strings.h>

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "resolvArena.h"
#include "resolvLib.h"

namespace {

constexpr size_t kNameCompare = 255, kQualified = 258;

struct HostSlot {
    std::string name;
    std::vector<std::string> aliases;
    int family = 0, length = 0;
    std::vector<std::array<uint8_t, 16>> addresses;
    uint32_t lifetime = 0; // 0: free
};

struct NegativeSlot {
    std::string name;
    int family = 0;
    uint32_t lifetime = 0;
};

// Made on first use: the firmware's static objects are not constructed before the card
// starts.
struct Tables {
    std::recursive_mutex hostLock, negativeLock;
    HostSlot hosts[DNS_CACHE_SLOTS];
    NegativeSlot negative[DNS_NEGATIVE_SLOTS];
};

Tables &tables()
{
    static Tables t;
    return t;
}

std::atomic<int> g_entries{0};
std::atomic<bool> g_enabled{false};
dnsCacheSettings g_settings{};

bool same(const std::string &a, const char *b, bool ignoreCase)
{
    return ignoreCase ? strncasecmp(a.c_str(), b, kNameCompare) == 0 : strncmp(a.c_str(), b, kNameCompare) == 0;
}

// name, and name.domain when there is room: what a short name is stored under.
std::string qualified(const char *name)
{
    std::string q(name, strnlen(name, kQualified));
    if (q.size() < 256) {
        char domain[RESOLV_NAME_LEN] = {};
        if (g_settings.domainName != nullptr)
            g_settings.domainName(domain, sizeof domain);
        domain[sizeof domain - 1] = '\0';
        q += ".";
        q += domain;
        if (q.size() > kQualified)
            q.resize(kQualified);
    }
    return q;
}

void freeHost(HostSlot &s)
{
    if (s.lifetime != 0 || !s.name.empty())
        g_entries--;
    s = HostSlot();
}

void freeNegative(NegativeSlot &s)
{
    if (s.lifetime != 0 || !s.name.empty())
        g_entries--;
    s = NegativeSlot();
}

// The held answer for name of family: by name or name.domain, else by one of its aliases.
HostSlot *findHost(const char *name, int family, bool ignoreCase)
{
    std::string q = qualified(name);
    for (auto &s : tables().hosts) {
        if (s.name.empty() || s.family != family || s.lifetime == 0)
            continue;
        if (same(s.name, name, ignoreCase) || same(s.name, q.c_str(), ignoreCase))
            return &s;
        for (size_t i = 0; i < s.aliases.size() && i < DNS_CACHE_ALIASES; i++)
            if (same(s.aliases[i], name, ignoreCase))
                return &s;
    }
    return nullptr;
}

NegativeSlot *findNegative(const char *name, int family)
{
    std::string q = qualified(name);
    for (auto &s : tables().negative)
        if (!s.name.empty() && s.family == family && s.lifetime != 0 &&
            (same(s.name, name, true) || same(s.name, q.c_str(), true)))
            return &s;
    return nullptr;
}

// The first free slot, else the one closest to expiry (the lowest-numbered among equals).
HostSlot &victim()
{
    HostSlot *choice = &tables().hosts[0];
    for (auto &s : tables().hosts) {
        if (s.lifetime == 0)
            return s;
        if (s.lifetime < choice->lifetime)
            choice = &s;
    }
    return *choice;
}

NegativeSlot &negativeVictim(uint32_t bound)
{
    NegativeSlot *choice = &tables().negative[0];
    for (auto &s : tables().negative) {
        if (s.lifetime == 0)
            return s;
        if (s.lifetime < bound) {
            choice = &s;
            bound = s.lifetime;
        }
    }
    return *choice;
}

uint32_t negativeLifetime() { return g_settings.negativeLifetime != nullptr ? g_settings.negativeLifetime() : 60; }

} // namespace

extern "C" {

void dnsCacheConnect(const dnsCacheSettings *settings)
{
    std::lock_guard<std::recursive_mutex> a(tables().hostLock);
    g_settings = settings != nullptr ? *settings : dnsCacheSettings{};
}

int dnsCacheInit(void)
{
    dnsCacheFlush(nullptr, 0, 1);
    srvTxtCacheFlush();
    g_enabled = true;
    return 0;
}

void dnsCacheDisable(void) { g_enabled = false; }
int dnsCacheIsEnabled(void) { return g_enabled ? 1 : 0; }
int dnsCacheCount(void) { return g_entries; }

void dnsCacheTimer(void)
{
    if (!g_enabled)
        return;
    std::lock_guard<std::recursive_mutex> a(tables().hostLock);
    std::lock_guard<std::recursive_mutex> n(tables().negativeLock);
    srvTxtCacheAge();
    if (g_entries == 0)
        return;
    for (auto &s : tables().hosts)
        if (s.lifetime != 0 && --s.lifetime == 0)
            freeHost(s);
    for (auto &s : tables().negative)
        if (s.lifetime != 0 && --s.lifetime == 0)
            freeNegative(s);
}

void dnsCacheFlush(const char *name, int family, int all)
{
    std::lock_guard<std::recursive_mutex> a(tables().hostLock);
    std::lock_guard<std::recursive_mutex> n(tables().negativeLock);
    if (name == nullptr || all != 0) {
        for (auto &s : tables().hosts)
            freeHost(s);
        for (auto &s : tables().negative)
            freeNegative(s);
        return;
    }
    if (family != 0 && family != 2 && family != 28)
        return;
    for (int f : {2, 28}) {
        if (family != 0 && family != f)
            continue;
        if (HostSlot *s = findHost(name, f, true))
            freeHost(*s);
        if (NegativeSlot *s = findNegative(name, f))
            freeNegative(*s);
    }
}

int dnsCacheCopyEntry(resolvHostent *result, const resolvHostent *entry, char *buffer, size_t size)
{
    if (result == nullptr || entry == nullptr || buffer == nullptr || entry->h_name == nullptr)
        return -1;
    ResolvArena a{buffer, size, 0};
    size_t aliasCount = 0;
    while (entry->h_aliases != nullptr && aliasCount < DNS_CACHE_ALIASES && entry->h_aliases[aliasCount] != nullptr)
        aliasCount++;
    auto **aliases = (char **)a.take(sizeof(char *) * (aliasCount + 1), sizeof(char *));
    auto **addresses = (char **)a.take(sizeof(char *) * 2, sizeof(char *));
    char *name = a.text(entry->h_name);
    if (aliases == nullptr || addresses == nullptr || name == nullptr)
        return -1;
    for (size_t i = 0; i < aliasCount; i++)
        if ((aliases[i] = a.text(entry->h_aliases[i])) == nullptr)
            return -1;
    aliases[aliasCount] = nullptr;
    addresses[0] = addresses[1] = nullptr;
    if (entry->h_addr_list != nullptr && entry->h_addr_list[0] != nullptr) {
        if (entry->h_length != 4 && entry->h_length != 16)
            return -1;
        if ((addresses[0] = a.take((size_t)entry->h_length, 4)) == nullptr)
            return -1;
        memcpy(addresses[0], entry->h_addr_list[0], (size_t)entry->h_length);
    }
    result->h_name = name;
    result->h_aliases = aliases;
    result->h_addr_list = addresses;
    result->h_addrtype = entry->h_addrtype;
    result->h_length = entry->h_length;
    result->h_ttl = entry->h_ttl;
    return 0;
}

resolvHostent *dnsCacheLookup(const char *name, int family, resolvHostent *result, char *buffer, size_t size)
{
    if (!g_enabled || name == nullptr)
        return nullptr;
    std::lock_guard<std::recursive_mutex> a(tables().hostLock);
    HostSlot *s = findHost(name, family, false);
    if (s == nullptr)
        return nullptr;
    char *aliases[DNS_CACHE_ALIASES + 1] = {};
    for (size_t i = 0; i < s->aliases.size() && i < DNS_CACHE_ALIASES; i++)
        aliases[i] = (char *)s->aliases[i].c_str();
    char *addresses[2] = {s->addresses.empty() ? nullptr : (char *)s->addresses[0].data(), nullptr};
    resolvHostent entry{(char *)s->name.c_str(), aliases, s->family, s->length, addresses, s->lifetime};
    return dnsCacheCopyEntry(result, &entry, buffer, size) == 0 ? result : nullptr;
}

int dnsCacheStore(resolvHostent *answer)
{
    if (!g_enabled || answer == nullptr || answer->h_name == nullptr || answer->h_name[0] == '\0' ||
        (answer->h_length != 4 && answer->h_length != 16))
        return -1;
    std::lock_guard<std::recursive_mutex> a(tables().hostLock);
    std::string q = qualified(answer->h_name);
    for (auto &s : tables().hosts)
        if (!s.name.empty() && s.family == answer->h_addrtype && s.lifetime != 0 &&
            (same(s.name, answer->h_name, false) || same(s.name, q.c_str(), false))) {
            answer->h_ttl = s.lifetime; // the held entry stays as it is
            return 0;
        }
    HostSlot &s = victim();
    freeHost(s);
    s.name.assign(answer->h_name, strnlen(answer->h_name, kNameCompare));
    for (size_t i = 0; answer->h_aliases != nullptr && i < DNS_CACHE_ALIASES && answer->h_aliases[i] != nullptr; i++)
        s.aliases.emplace_back(answer->h_aliases[i], strnlen(answer->h_aliases[i], kNameCompare));
    s.family = answer->h_addrtype;
    s.length = answer->h_length;
    for (size_t i = 0; answer->h_addr_list != nullptr && i < DNS_CACHE_ADDRESSES && answer->h_addr_list[i] != nullptr;
         i++) {
        std::array<uint8_t, 16> address{};
        memcpy(address.data(), answer->h_addr_list[i], (size_t)answer->h_length);
        s.addresses.push_back(address);
    }
    s.lifetime = answer->h_ttl;
    g_entries++;
    return 0;
}

int dnsCacheIsNegative(const char *name, int family)
{
    if (!g_enabled || name == nullptr)
        return 0;
    std::lock_guard<std::recursive_mutex> n(tables().negativeLock);
    return findNegative(name, family) != nullptr ? 1 : 0;
}

int setAddrInfoEntryInDnsCacheNoName(const char *name, int family)
{
    if (family == 0)
        family = 2;
    if (family != 2 && family != 28)
        return 5;
    if (name == nullptr || name[0] == '\0')
        return -1;
    std::lock_guard<std::recursive_mutex> n(tables().negativeLock);
    // Aged from its creation: a name asked for again is not renewed, so that it resolves once
    // it exists.
    if (findNegative(name, family) != nullptr)
        return 0;
    uint32_t lifetime = negativeLifetime();
    NegativeSlot &s = negativeVictim(lifetime);
    freeNegative(s);
    s.name.assign(name, strnlen(name, kNameCompare));
    s.family = family;
    s.lifetime = lifetime;
    g_entries++;
    return 0;
}

int dnsCacheAddresses(const char *name, int family, uint8_t (*out)[16], int max, char *canonical, size_t size)
{
    if (!g_enabled || name == nullptr || out == nullptr)
        return 0;
    {
        std::lock_guard<std::recursive_mutex> n(tables().negativeLock);
        if (findNegative(name, family) != nullptr)
            return -1;
    }
    std::lock_guard<std::recursive_mutex> a(tables().hostLock);
    HostSlot *s = findHost(name, family, true);
    if (s == nullptr || s->addresses.empty())
        return 0;
    int count = 0;
    for (const auto &address : s->addresses) {
        if (count >= max)
            break;
        memcpy(out[count++], address.data(), 16);
    }
    if (canonical != nullptr && size > 0) {
        size_t k = s->name.size() < size - 1 ? s->name.size() : size - 1;
        memcpy(canonical, s->name.c_str(), k);
        canonical[k] = '\0';
    }
    return count;
}

int setAddrInfoEntryInDnsCache(const char *name, int family, const uint8_t *address, const char *canonical,
                               uint32_t lifetime)
{
    if (!g_enabled || name == nullptr || name[0] == '\0' || address == nullptr || (family != 2 && family != 28))
        return -1;
    std::lock_guard<std::recursive_mutex> a(tables().hostLock);
    size_t length = family == 2 ? 4 : 16;
    std::array<uint8_t, 16> copy{};
    memcpy(copy.data(), address, length);
    if (HostSlot *s = findHost(name, family, true)) {
        if (s->addresses.size() >= DNS_CACHE_ADDRESSES)
            return -1;
        s->addresses.push_back(copy);
        return 0;
    }
    HostSlot &s = victim();
    freeHost(s);
    s.name.assign(name, strnlen(name, kNameCompare));
    if (canonical != nullptr && canonical[0] != '\0')
        s.aliases.emplace_back(canonical, strnlen(canonical, kNameCompare));
    s.family = family;
    s.length = (int)length;
    s.addresses.push_back(copy);
    s.lifetime = lifetime;
    if (lifetime != 0)
        g_entries++;
    return 0;
}

} // extern "C"
