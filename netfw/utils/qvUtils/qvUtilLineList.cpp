// List-valued line commands: trap destinations, the access list, raw print ports, LPD queues
// and queue strings, and the peripheral upgrade.
#include <arpa/inet.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qvUtilLine.h"
#include "dmKeys01.h"
#include "dmKeys0A.h"

namespace {

const int kEntry = 420, kEntries = 3;
const char kNoCommunity[] = "FFFFFF";

bool digitsOnly(const char *t)
{
    if (t == nullptr || *t == '\0')
        return false;
    for (; *t != '\0'; t++)
        if (!isdigit((unsigned char)*t))
            return false;
    return true;
}

void copyText(char *to, const char *from, size_t max)
{
    memset(to, 0, max + 1);
    memcpy(to, from, strnlen(from, max));
}

void entryCommunity(unsigned char *e, const TcpTrapWork *work, const TcpTrapHost *host)
{
    const char *c = work->community[0] == '\0' ? "public" : work->community;
    if (strcmp(host->community, kNoCommunity) != 0)
        c = host->community;
    copyText((char *)e + 20, c, 32);
}

int trapDest(char **words, TcpTrapWork *work, void *session)
{
    unsigned char table[kEntry * kEntries] = {};
    uint32_t num = 0;
    if (tmGetValue(session, cKeyTrapDestTableWithPml, table, sizeof table, 0, 0) < 0 ||
        tmGetValue(session, cKeyTrapDestNum, &num, 4, 0, 0) < 0)
        return QVL_TRAP_FAILED;
    if (words[1] == nullptr)
        return QVL_TRAP_FAILED;
    uint32_t address = qvInet_addr(words[1]);
    if (address == 0 && strcmp(words[1], ".") != 0) {
        uint32_t removed = 0;
        for (int i = 0; i < kEntries; i++) {
            unsigned char *e = table + i * kEntry;
            if (e[0] != 1)
                continue;
            memset(e, 0, 12);
            memset(e + 20, 0, 33);
            memset(e + 54, 0, 6);
            removed++;
        }
        if (tmSetValue(session, cKeyTrapDestTableWithPml, table, sizeof table, 0, 0) < 0)
            return QVL_TRAP_FAILED;
        // A cleared table frees the destinations collected so far.
        for (int slot = 0; slot < 4; slot++)
            qvUtilTcpInitTrapHost(work, slot);
        if (removed != 0) {
            num = num > removed ? num - removed : 0;
            if (tmSetValue(session, cKeyTrapDestNum, &num, 4, 0, 0) < 0)
                return QVL_TRAP_FAILED;
        }
        return 0;
    }
    int slot = 3;
    for (int i = 0; i < 3; i++)
        if (work->hosts[i].address == 0) {
            slot = i;
            break;
        }
    if (slot == 3)
        qvUtilTcpInitTrapHost(work, 3);
    TcpTrapHost *host = &work->hosts[slot];
    if (!qvUtilTcpValidateIP(words[1]) || !qvUtilTcpValidateIP2(address, 0, 0))
        return QVL_TRAP_FAILED;
    host->address = address;
    if (words[2] != nullptr)
        copyText(host->community, words[2], 32);
    if (words[3] != nullptr)
        host->port = (uint32_t)strtoul(words[3], nullptr, 10);
    bool updated = false, added = false;
    for (int i = 0; i < kEntries; i++) {
        unsigned char *e = table + i * kEntry;
        uint32_t a;
        memcpy(&a, e + 4, 4);
        if (e[0] != 1 || a != host->address)
            continue;
        entryCommunity(e, work, host);
        uint16_t port = (uint16_t)host->port;
        memcpy(e + 8, &port, 2);
        updated = true;
    }
    int r = 0;
    if (!updated) {
        int free = -1;
        for (int i = 0; i < kEntries && free < 0; i++)
            if (table[i * kEntry] == 0)
                free = i;
        if (slot == 3 || free < 0) {
            qvUtilTcpInitTrapHost(work, slot);
            return QVL_TRAP_FULL;
        }
        unsigned char *e = table + free * kEntry;
        e[0] = 1;
        memcpy(e + 4, &host->address, 4);
        uint16_t port = (uint16_t)host->port, two = 2;
        memcpy(e + 8, &port, 2);
        e[10] = 0;
        memcpy(e + 54, &two, 2);
        e[56] = 3;
        memcpy(e + 58, &two, 2);
        entryCommunity(e, work, host);
        added = true;
    }
    // The destination now lives in the table: the pending slot is free for the next line.
    qvUtilTcpInitTrapHost(work, slot);
    if ((r = tmSetValue(session, cKeyTrapDestTableWithPml, table, sizeof table, 0, 0)) < 0)
        return QVL_TRAP_FAILED;
    if (added) {
        num++;
        if ((r = tmSetValue(session, cKeyTrapDestNum, &num, 4, 0, 0)) < 0)
            return QVL_TRAP_FAILED;
    }
    return r;
}

int authTrap(char **words, TcpTrapWork *work, void *session)
{
    if (words[1] == nullptr)
        return QVL_TRAP_FAILED;
    uint32_t v;
    if (!strcasecmp(words[1], "OFF") || !strcmp(words[1], "0"))
        v = 2;
    else if (!strcasecmp(words[1], "ON") || !strcmp(words[1], "1"))
        v = 1;
    else
        return QVL_TRAP_FAILED;
    work->authenticationTrap = v;
    return tmSetValue(session, cKeySnmpEnableAuthenTraps, &v, 4, 0, 0) == 0 ? 0 : QVL_TRAP_FAILED;
}

int allow(void *session, char **words, int count)
{
    int values = count - 1;
    if (values > 2)
        return QVU_OUT_OF_RANGE;
    uint32_t pair[2] = {0, 0};
    if (values == 0 || (values == 1 && !strcmp(words[1], "0")))
        return qvUtilProcessAccessList(session, mirlKeyAccessListEntries, pair, 8, 0);
    uint32_t n = 0;
    int r = tmGetValue(session, mirlKeyAccessListNum, &n, 4, 0, 0);
    if (r < 0)
        return r;
    if (!qvUtilTcpValidateIP(words[1]))
        return QVU_OUT_OF_RANGE;
    pair[0] = qvInet_addr(words[1]);
    if (values == 2) {
        if (!tcpValidateIP(words[2]))
            return QVU_OUT_OF_RANGE;
        pair[1] = qvInet_addr(words[2]);
    }
    return qvUtilProcessAccessList(session, mirlKeyAccessListEntries, pair, 8, (int)n);
}

int rawPort(void *session, char **words, int count)
{
    int values = count - 1;
    if (values > 2)
        return QVU_OUT_OF_RANGE;
    if (values == 0 || (values == 1 && !strcmp(words[1], "0")))
        return qvUtilProcess9100RawPortList(session, mirlKeyp9100RawPort, "0", 1, 0);
    int r = qvUtilProcess9100RawPortList(session, mirlKeyp9100RawPort, words[1], (int)strlen(words[1]), 0);
    if (r >= 0 && values == 2)
        r = qvUtilProcess9100RawPortList(session, mirlKeyp9100BPPort, words[2], (int)strlen(words[2]), 0);
    return r;
}

struct QueueRecord {
    char name[33];
    char prepend[33];
    char append[33];
    uint8_t spare;
    uint32_t processing;
};
static_assert(sizeof(QueueRecord) == 104, "LPD queue record");

int addQueue(void *session, char **words, int count)
{
    int values = count - 1;
    if (values < 1 || values > 4)
        return QVU_OUT_OF_RANGE;
    if (mirl_printFindQueue(session, words[1], nullptr, nullptr) == 0)
        return -62;
    QueueRecord q;
    int position = -1;
    for (int i = 0; i < 10; i++) {
        QueueRecord t = {};
        if (tmGetValue(session, mirlKeyLPDQueueEntries, &t, sizeof t, i, 0) < 0)
            return QVU_DM_GET_ERROR;
        if (t.name[0] == '\0') {
            position = i;
            q = t;
            break;
        }
    }
    if (position < 0)
        return -60;
    memset(q.name, 0, sizeof q.name);
    strncpy(q.name, words[1], 32);
    char *sides[2] = {q.prepend, q.append};
    for (int s = 0; s < 2; s++) {
        if (values < s + 2)
            continue;
        const char *w = words[s + 2];
        memset(sides[s], 0, 33);
        if (!strcmp(w, "NULL"))
            continue;
        if (mirl_printFindQString(session, w, nullptr) != 0)
            return -66;
        strncpy(sides[s], w, 32);
    }
    if (values == 4) {
        const char *w = words[4];
        if (!strncasecmp(w, "TEXT", 4))
            q.processing = 1;
        else if (!strncasecmp(w, "AUTO", 4))
            q.processing = 2;
        else if (!strncasecmp(w, "BINPS", 5))
            q.processing = 3;
        else if (!strncasecmp(w, "RAW", 3))
            q.processing = 0;
        else
            return -64;
    }
    return tmSetValue(session, mirlKeyLPDQueueEntries, &q, sizeof q, position, 0);
}

int deleteQueue(void *out, void *session, char **words, int count)
{
    if (count != 2)
        return QVU_OUT_OF_RANGE;
    if (mirl_printFindQueue(session, words[1], nullptr, nullptr) != 0)
        return -65;
    // The whole name must match: "ab" does not name the queue "abc".
    for (int i = 0; i < 10; i++) {
        QueueRecord t = {};
        if (tmGetValue(session, mirlKeyLPDQueueEntries, &t, sizeof t, i, 0) < 0)
            return QVU_DM_GET_ERROR;
        t.name[32] = '\0';
        if (t.name[0] == '\0' || strcasecmp(t.name, words[1]) != 0)
            continue;
        QueueRecord cleared = {};
        int r = tmSetValue(session, mirlKeyLPDQueueEntries, &cleared, sizeof cleared, i, 0);
        if (out != nullptr && r == -107)
            sdprintf(out, "\n %s\n", "Default Queue cannot be deleted");
        if (out != nullptr && r == -109)
            sdprintf(out, "\n %s\n", "Built in Queues cannot be deleted");
        return r;
    }
    return 0;
}

int defaultQueue(void *session, char **words, int count)
{
    if (count != 2)
        return QVU_OUT_OF_RANGE;
    if (mirl_printFindQueue(session, words[1], nullptr, nullptr) != 0)
        return -65;
    return qvUtilSetStrValue(session, mirlKeyLPDDefaultQueue, words[1], (int)strlen(words[1]), 0);
}

int addString(void *session, char **words, int count)
{
    if (count != 3)
        return QVU_OUT_OF_RANGE;
    if (mirl_printFindQString(session, words[1], nullptr) == 0)
        return -63;
    for (int i = 0; i < 8; i++) {
        char e[274] = {};
        if (tmGetValue(session, mirlKeyLPDQueueStrings, e, sizeof e, i, 0) < 0)
            return QVU_DM_GET_ERROR;
        if (e[0] != '\0')
            continue;
        memset(e, 0, sizeof e);
        strncpy(e, words[1], 32);
        strncpy(e + 33, words[2], 240);
        return tmSetValue(session, mirlKeyLPDQueueStrings, e, sizeof e, i, 0);
    }
    return -61;
}

int deleteString(void *session, char **words, int count)
{
    if (count != 2)
        return QVU_OUT_OF_RANGE;
    if (mirl_printFindQString(session, words[1], nullptr) != 0)
        return -66;
    for (int i = 0; i < 8; i++) {
        char e[274] = {};
        if (tmGetValue(session, mirlKeyLPDQueueStrings, e, sizeof e, i, 0) < 0)
            return QVU_DM_GET_ERROR;
        e[32] = '\0';
        if (e[0] == '\0' || strcmp(e, words[1]) != 0)
            continue;
        memset(e, 0, sizeof e);
        return tmSetValue(session, mirlKeyLPDQueueStrings, e, sizeof e, i, 0);
    }
    return 0;
}

// "<model>" "<version>" "<file>": the first token ends at a double quote, the others at
// double quotes and blanks.
int peripheralUpgrade(void *session, char **words, int count)
{
    if (count != 2 || words[1] == nullptr)
        return QVU_OUT_OF_RANGE;
    char text[QVL_LINE_MAX + 1];
    snprintf(text, sizeof text, "%s", words[1]);
    char *save = nullptr;
    char *model = strtok_r(text, "\"", &save);
    char *version = model != nullptr ? strtok_r(nullptr, "\" ", &save) : nullptr;
    char *file = version != nullptr ? strtok_r(nullptr, "\" ", &save) : nullptr;
    unsigned char record[156] = {};
    if (model != nullptr)
        strncpy((char *)record, model, 79);
    if (version != nullptr)
        strncpy((char *)record + 80, version, 8);
    if (file != nullptr)
        strncpy((char *)record + 89, file, 64);
    return tmSetValue(session, mirlKeyTcpConfigPeripheralUpgrade, record, sizeof record, 0, 0);
}

} // namespace

extern "C" {

void qvUtilTcpInitTrapStruct(TcpTrapWork *work)
{
    if (work == nullptr)
        return;
    memset(work, 0, sizeof *work);
    work->authenticationTrap = 2;
    strcpy(work->community, "public");
    for (int slot = 0; slot < 4; slot++)
        qvUtilTcpInitTrapHost(work, slot);
}

int qvUtilTcpTrapHandler(const CommandLineEntry *entry, char **words, TcpTrapWork *work, void *session)
{
    if (entry == nullptr || words == nullptr || work == nullptr)
        return QVL_TRAP_FAILED;
    if (entry->key == cKeyTrapDestTableWithPml)
        return trapDest(words, work, session);
    if (entry->key == cKeySnmpEnableAuthenTraps)
        return authTrap(words, work, session);
    return QVL_TRAP_FAILED;
}

int qvUtilProcessAccessList(void *session, uint32_t key, const void *entry, int size, int count)
{
    if (size != 8 || key != mirlKeyAccessListEntries || entry == nullptr)
        return QVL_LIST_BADARG;
    if (count > 9)
        return QVL_LIST_FULL;
    if (count < 0)
        return QVL_LIST_BADINDEX;
    uint32_t stored = 0;
    int r = tmGetValue(session, mirlKeyAccessListNum, &stored, 4, 0, 0);
    if (r < 0)
        return r;
    uint32_t pair[2];
    memcpy(pair, entry, 8);
    if (pair[0] == 0 && pair[1] == 0) {
        const uint32_t freePair[2] = {0, 0xffffffffu};
        for (int i = 0; i < 10; i++)
            if ((r = tmSetValue(session, mirlKeyAccessListEntries, freePair, 8, i, 0)) < 0)
                return r;
        uint32_t zero = 0;
        return tmSetValue(session, mirlKeyAccessListNum, &zero, 4, 0, 0);
    }
    if (pair[0] == 0) {
        if (count == 0)
            return QVU_OUT_OF_RANGE;
        uint32_t last[2];
        if ((r = tmGetValue(session, mirlKeyAccessListEntries, last, 8, count - 1, 0)) < 0)
            return r;
        last[1] = pair[1];
        return tmSetValue(session, mirlKeyAccessListEntries, last, 8, count - 1, 0);
    }
    if (pair[1] == 0)
        pair[1] = 0xffffffffu;
    for (int i = 0; i < 10; i++) {
        uint32_t e[2];
        if ((r = tmGetValue(session, mirlKeyAccessListEntries, e, 8, i, 0)) < 0)
            return r;
        if (e[0] == 0)
            break;
        if (e[0] == pair[0] && e[1] == pair[1])
            return QVL_LIST_DUP;
    }
    if ((r = tmSetValue(session, mirlKeyAccessListEntries, pair, 8, count, 0)) < 0)
        return r;
    uint32_t n = (uint32_t)count + 1;
    return tmSetValue(session, mirlKeyAccessListNum, &n, 4, 0, 0);
}

int qvUtilProcess9100RawPortList(void *session, uint32_t key, const char *text, int, int index)
{
    if (index != 0)
        return QVL_LIST_BADINDEX;
    if (key == mirlKeyp9100RawPortIndex)
        return QVL_LIST_BADARG;
    uint32_t n = 0;
    int r = tmGetValue(session, mirlKeyp9100RawPortIndex, &n, 4, 0, 0);
    if (r < 0)
        return r;
    if (key == mirlKeyp9100RawPort) {
        if (text != nullptr && !strcmp(text, "0")) {
            uint32_t zero = 0, one = 1;
            for (int i = 0; i < 2; i++) {
                if ((r = tmSetValue(session, mirlKeyp9100RawPort, &zero, 4, i, 0)) < 0 ||
                    (r = tmSetValue(session, mirlKeyp9100BPPort, &one, 4, i, 0)) < 0)
                    return r;
            }
            return tmSetValue(session, mirlKeyp9100RawPortIndex, &zero, 4, 0, 0);
        }
        if (!digitsOnly(text) || strlen(text) > 9)
            return QVL_LIST_BADARG;
        if (n > 1)
            return QVL_LIST_FULL;
        uint32_t port = (uint32_t)strtoul(text, nullptr, 10);
        for (uint32_t i = 0; i < n; i++) {
            uint32_t p = 0;
            if ((r = tmGetValue(session, mirlKeyp9100RawPort, &p, 4, (int)i, 0)) < 0)
                return r;
            if (p == port)
                return QVL_LIST_DUP;
        }
        if ((r = tmSetValue(session, mirlKeyp9100RawPort, &port, 4, (int)n, 0)) < 0)
            return r;
        n++;
        return tmSetValue(session, mirlKeyp9100RawPortIndex, &n, 4, 0, 0);
    }
    if (key == mirlKeyp9100BPPort) {
        if (n != 1 && n != 2)
            return QVL_LIST_FULL;
        if (!digitsOnly(text) || strlen(text) > 9)
            return QVL_LIST_BADARG;
        uint32_t printer = (uint32_t)strtoul(text, nullptr, 10);
        return tmSetValue(session, mirlKeyp9100BPPort, &printer, 4, (int)n - 1, 0);
    }
    return 0;
}

// The list branches of the set operation; handled is raised for the keys served here.
int qvUtilLineListCommand(void *out, void *session, CommandLineEntry *entry, char **words, int count,
                          TcpTrapWork *trapWork, int *handled)
{
    *handled = 1;
    const char *name = entry->name != nullptr ? entry->name : "";
    switch (entry->key) {
    case cKeyTrapDestTableWithPml:
    case cKeySnmpEnableAuthenTraps:
        if (trapWork == nullptr)
            return QVL_TRAP_FAILED;
        if (count < 2)
            return QVL_TRAP_FAILED;
        return qvUtilTcpTrapHandler(entry, words, trapWork, session);
    case mirlKeyAccessListEntries: return allow(session, words, count);
    case mirlKeyp9100RawPort: return rawPort(session, words, count);
    case mirlKeyLPDQueueEntries:
        return !strcmp(name, "deleteq") ? deleteQueue(out, session, words, count) : addQueue(session, words, count);
    case mirlKeyLPDDefaultQueue: return defaultQueue(session, words, count);
    case mirlKeyLPDQueueStrings:
        return !strcmp(name, "deletestring") ? deleteString(session, words, count) : addString(session, words, count);
    case mirlKeyTcpConfigPeripheralUpgrade: return peripheralUpgrade(session, words, count);
    default: *handled = 0; return 0;
    }
}

} // extern "C"
