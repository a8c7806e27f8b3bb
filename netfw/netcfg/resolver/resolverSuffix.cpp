// The suffix entries and their store inside a configuration session: the accessors, the
// compaction, and the encode and decode the TCP/IP rules run at commit.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>

#include "dmKeys01.h"
#include "netcfgBase.h"
#include "resolvLib.h"
#include "tmLib.h"
#include "vslTaskLib.h"

namespace {

// The entries as read and as they become (16 KB: on the heap, not on a task's stack).
struct Entries {
    // Holds what the session has now, so that writeEntries can tell which entries changed.
    char before[RESOLV_SUFFIX_MAX][RESOLV_SUFFIX_LEN];
    char after[RESOLV_SUFFIX_MAX][RESOLV_SUFFIX_LEN];
};

// Returns null when memory is short instead of throwing, so each caller tests it. The parentheses
// clear both arrays.
std::unique_ptr<Entries> newEntries() { return std::unique_ptr<Entries>(new (std::nothrow) Entries()); }

constexpr const char *kTask = "mirlResCfg";

// Tells whether the caller is the resolver configuration task, going by the name that
// resolverCfgInit spawns it under.
bool inConfigTask()
{
    const char *name = taskName(taskIdSelf());
    return name != nullptr && strcmp(name, kTask) == 0;
}

// Turns a null session and any negative result into RESOLV_TM_ERROR and everything else into 0, so
// callers need only compare with 0. The suffix entries pass multiBit 1 and an index, the store 0
// and 0.
uint32_t getVar(void *session, uint32_t key, void *buffer, uint32_t length, uint32_t multiBit, uint32_t index)
{
    if (session == nullptr)
        return RESOLV_TM_ERROR;
    tmSessionObject_t o;
    tmFillSessObjVarStruct(&o, key, buffer, length, multiBit, index);
    return tmGet(session, &o) < 0 ? RESOLV_TM_ERROR : 0;
}

uint32_t setVar(void *session, uint32_t key, const void *buffer, uint32_t length, uint32_t multiBit, uint32_t index)
{
    if (session == nullptr)
        return RESOLV_TM_ERROR;
    tmSessionObject_t o;
    tmFillSessObjVarStruct(&o, key, (void *)buffer, length, multiBit, index);
    return tmSet(session, &o) < 0 ? RESOLV_TM_ERROR : 0;
}

// The length handed on counts the terminator: "@lab" is set with length 5, and "" with length 1,
// which is how an entry is emptied. Longer text is cut to RESOLV_SUFFIX_LEN - 1 characters.
uint32_t setEntry(void *session, const char *text, uint32_t index)
{
    size_t n = strnlen(text, RESOLV_SUFFIX_LEN - 1);
    char copy[RESOLV_SUFFIX_LEN] = {};
    memcpy(copy, text, n);
    return resolverSetTmSuffix(session, copy, (uint32_t)n + 1, index);
}

// All or nothing: one entry that cannot be read fails the whole call, so callers do not work on a
// partial list.
bool readEntries(void *session, char (*entries)[RESOLV_SUFFIX_LEN])
{
    for (uint32_t i = 0; i < RESOLV_SUFFIX_MAX; i++) {
        memset(entries[i], 0, RESOLV_SUFFIX_LEN);
        if (resolverGetTmSuffix(session, entries[i], RESOLV_SUFFIX_LEN, i) != 0)
            return false;
        entries[i][RESOLV_SUFFIX_LEN - 1] = '\0';
    }
    return true;
}

// Writes back the entries that changed.
bool writeEntries(void *session, const char (*before)[RESOLV_SUFFIX_LEN], const char (*after)[RESOLV_SUFFIX_LEN])
{
    // Stops at the first failing write; the entries written before it stay changed in the session.
    for (uint32_t i = 0; i < RESOLV_SUFFIX_MAX; i++)
        if (strcmp(before[i], after[i]) != 0 && setEntry(session, after[i], i) != 0)
            return false;
    return true;
}

} // namespace

extern "C" {

uint32_t resolverGetTmSuffix(void *session, void *buffer, uint32_t length, uint32_t index)
{
    return getVar(session, mirlKeyTcpConfigDnsSuffixList, buffer, length, 1, index);
}

uint32_t resolverSetTmSuffix(void *session, const void *buffer, uint32_t length, uint32_t index)
{
    return setVar(session, mirlKeyTcpConfigDnsSuffixList, buffer, length, 1, index);
}

uint32_t resolverGetTmSuffixList(void *session, void *buffer, uint32_t length)
{
    if (session == nullptr) {
        printf("resolverGetTmSuffixList called with NULL TM session");
        return RESOLV_TM_ERROR;
    }
    tmSessionObject_t o;
    tmFillSessObjVarStruct(&o, cKeyTcpAppDNSSearchListStore, buffer, length, 0, 0);
    int r = tmGet(session, &o);
    if (r < 0) {
        printf("resolverGetTmSuffixList() : tmGet for suffix list returned error 0x%08x \n", (unsigned)r);
        return RESOLV_TM_ERROR;
    }
    return 0;
}

uint32_t resolverSetTmSuffixList(void *session, const void *buffer, uint32_t length)
{
    return setVar(session, cKeyTcpAppDNSSearchListStore, buffer, length, 0, 0);
}

// The count lives under a key of its own. Compaction and decoding write it, and both encoding and
// decoding rely on it.
uint32_t resolverGetTmSuffixListSize(void *session, uint32_t *value)
{
    if (session == nullptr || value == nullptr)
        return RESOLV_TM_ERROR;
    tmSessionObject_t o;
    tmFillSessObjUint32(&o, mirlKeyTcpConfigKept2030, value, 0, 0);
    return tmGet(session, &o) < 0 ? RESOLV_TM_ERROR : 0;
}

uint32_t resolverSetTmSuffixListSize(void *session, uint32_t value)
{
    if (session == nullptr)
        return RESOLV_TM_ERROR;
    tmSessionObject_t o;
    tmFillSessObjUint32(&o, mirlKeyTcpConfigKept2030, &value, 0, 0);
    return tmSet(session, &o) < 0 ? RESOLV_TM_ERROR : 0;
}

// Reads the entries, compacts a copy, writes back the differences and then stores the new count.
// The compaction is told whether it runs in the configuration task and whether the session belongs
// to DHCP.
int resolverCompactSuffixList(void *session)
{
    auto e = newEntries();
    if (e == nullptr || !readEntries(session, e->before))
        return -1;
    memcpy(e->after, e->before, sizeof e->after);
    int count = resolverCompactEntries(e->after, inConfigTask() ? 1 : 0, tmGetSessionConfigurator(session) == eCfgDhcp);
    if (!writeEntries(session, e->before, e->after))
        return -1;
    return resolverSetTmSuffixListSize(session, (uint32_t)count) != 0 ? -1 : 0;
}

int resolverEncodeDNSSearchList(void *session)
{
    // Comes first because it stores the count that is read back next.
    if (resolverCompactSuffixList(session) != 0)
        return -1;
    uint32_t count = 0;
    if (resolverGetTmSuffixListSize(session, &count) != 0)
        return -1;
    uint8_t store[RESOLV_STORE_LEN] = {};
    // An empty list is stored as all zeros; a first byte of 0 is what firstPass and the decoding
    // take as no list.
    if (count == 0)
        return resolverSetTmSuffixList(session, store, sizeof store) != 0 ? -1 : 0;
    auto e = newEntries();
    if (e == nullptr || !readEntries(session, e->before))
        return -1;
    int failed = -1;
    // The count comes from a session key, so it is limited to the array's size before it is used
    // as one.
    int used =
        resolverStoreEncode(e->before, count > RESOLV_SUFFIX_MAX ? RESOLV_SUFFIX_MAX : (int)count, store, &failed);
    // When the encoder names the entry it failed on, that entry is emptied in the session. The
    // call still returns -1, and the store is not written.
    if (used < 0) {
        if (failed >= 0)
            setEntry(session, "", (uint32_t)failed);
        return -1;
    }
    // The whole 258 bytes: a shorter value would leave an older list's tail behind it.
    return resolverSetTmSuffixList(session, store, sizeof store) != 0 ? -1 : 0;
}

// Appends the stored names behind the first n entries and returns the new total, not the number
// added: with n at 2, three names found and room for them, the result is 5.
int resolverDecodeDNSSearchList(void *session)
{
    bool dhcpv4 = tmGetSessionConfigurator(session) == eCfgDhcp;
    auto e = newEntries();
    if (e == nullptr || !readEntries(session, e->before))
        return -1;
    char(*entries)[RESOLV_SUFFIX_LEN] = e->before;
    // Here the second array is just room for the decoded names; no comparison is made with it.
    char(*names)[RESOLV_SUFFIX_LEN] = e->after;
    // A DHCP session drops the entries marked '@' before it adds its own marked names below.
    if (dhcpv4)
        for (uint32_t i = 0; i < RESOLV_SUFFIX_MAX; i++)
            if (entries[i][0] == '@' && setEntry(session, "", i) == 0)
                entries[i][0] = '\0';
    uint32_t n = 0;
    if (resolverGetTmSuffixListSize(session, &n) != 0)
        return -1;
    if (n > RESOLV_SUFFIX_MAX)
        n = RESOLV_SUFFIX_MAX;
    // Slots from n upwards are about to be filled, so leftover text in them is cleared first.
    for (uint32_t i = n; i < RESOLV_SUFFIX_MAX; i++)
        if (entries[i][0] != '\0' && setEntry(session, "", i) != 0)
            return -1;
    uint8_t store[RESOLV_STORE_LEN] = {};
    // An empty store counts as a failure here, although the clearing above has by then been
    // written to the session.
    if (resolverGetTmSuffixList(session, store, sizeof store) != 0 || store[0] == 0)
        return -1;
    int found = resolverStoreDecode(store, sizeof store, names, RESOLV_SUFFIX_MAX);
    // Ends when the names or the free slots run out. An empty name skipped for DHCP uses no slot,
    // because n moves only after a write.
    for (int k = 0; k < found && n < RESOLV_SUFFIX_MAX; k++) {
        char entry[RESOLV_SUFFIX_LEN] = {};
        if (dhcpv4) {
            if (names[k][0] == '\0')
                continue;
            // The mark is added once: "lab.example" becomes "@lab.example", while a name that
            // already starts with '@' stays as it is.
            snprintf(entry, 257, "%s%s", names[k][0] == '@' ? "" : "@", names[k]); // at most 256 characters
        } else {
            snprintf(entry, sizeof entry, "%s", names[k]);
        }
        if (setEntry(session, entry, n) != 0)
            return -1;
        n++;
    }
    return resolverSetTmSuffixListSize(session, n) != 0 ? -1 : (int)n;
}

} // extern "C"
