// Capture of the "Page " lines in the printer's back-channel data into a short history.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bpData.h"
#include "bpCrcInternal.h"
#include "dmLib.h"
#include "iioMgr.h"
#include "iosLib.h"
#include "lmLib.h"
#include "dmKeys0B.h"

BpCrcMgr *BpCrcMgrPtr = nullptr;

namespace {

constexpr uint32_t kLine = 79; // the line buffer: text and terminator

// Match position in the search text, then the column in the line buffer (per port).
uint8_t crc_len[BpCrcMgr::kPorts];
char *scratchBuffer[BpCrcMgr::kPorts];

constexpr LmSource kLog = {LM_MODULE_IIO, LM_MODULE_IIO, "bpCrc", 10};

bool crcNumberKey(uint32_t key) { return key == cKeyBpCrcValue || key == cKeyBpCrcCount; }

} // namespace

BpCrcMgr::BpCrcMgr(uint32_t n) : ports(n > kPorts ? kPorts : n) {}

uint32_t BpCrcMgr::slotKey(uint32_t n)
{
    if (n < 8)
        return cKeyBpCrcSlot0 + n;
    if (n < 20)
        return cKeyBpCrcSlot8 + (n - 8);
    return 0;
}

int BpCrcMgr::slotOf(uint32_t key)
{
    if (key >= cKeyBpCrcSlot0 && key <= cKeyBpCrcSlot7)
        return (int)(key - cKeyBpCrcSlot0);
    if (key >= cKeyBpCrcSlot8 && key <= cKeyBpCrcSlot19)
        return (int)(key - cKeyBpCrcSlot8 + 8);
    return -1;
}

int BpCrcMgr::Register(uint32_t n)
{
    int result = 0;
    auto check = [&](int rc) {
        if (rc != 0 && errnoGet() != S_dm_KEY_EXISTS)
            result = -1;
    };
    check(dmCreateUint32(cKeyBpCrcValue, bpGetUint32Default, bpSetUint32Default, nullptr, 0, this, n));
    check(dmCreateUint32(cKeyBpCrcCount, bpGetUint32Default, bpSetUint32Default, nullptr, 0, this, n));
    for (uint32_t s = 0; s < kSlots; s++)
        check(dmCreateString(slotKey(s), bpGetStringDefault, bpSetStringDefault, nullptr, "", kRecord, this, n));
    check(dmCreateString(cKeyBpCrcRecord, bpGetStringDefault, bpSetStringDefault, nullptr, "", kRecord, this, n));
    return result;
}

// The callbacks' share for the capture's keys: -2 for keys that are not its own.
int bpCrcGet(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index)
{
    int slot = BpCrcMgr::slotOf(key);
    if (!crcNumberKey(key) && slot < 0 && key != cKeyBpCrcRecord)
        return -2;
    BpCrcMgr *m = (BpCrcMgr *)context;
    if (m == nullptr || buffer == nullptr || index >= m->ports)
        return -1;
    if (crcNumberKey(key)) {
        memcpy(buffer, key == cKeyBpCrcValue ? &m->value[index] : &m->counter[index], 4);
        return 0;
    }
    if (length == 0)
        return 0;
    if (slot < 0)
        slot = (int)((m->counter[index] + BpCrcMgr::kSlots - 1) % BpCrcMgr::kSlots);
    const char *text = m->records[index][slot];
    size_t n = strnlen(text, BpCrcMgr::kRecord - 1);
    if (n > length - 1)
        n = length - 1;
    memcpy(buffer, text, n);
    ((char *)buffer)[n] = 0;
    return 0;
}

int bpCrcSet(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index)
{
    int slot = BpCrcMgr::slotOf(key);
    if (!crcNumberKey(key) && slot < 0 && key != cKeyBpCrcRecord)
        return -2;
    BpCrcMgr *m = (BpCrcMgr *)context;
    if (m == nullptr || value == nullptr || index >= m->ports)
        return -1;
    if (crcNumberKey(key)) {
        memcpy(key == cKeyBpCrcValue ? &m->value[index] : &m->counter[index], value, 4);
        return 0;
    }
    if (key == cKeyBpCrcRecord) {
        // An empty text is no record (the data manager sets the empty default at creation).
        if (strnlen((const char *)value, length) == 0)
            return 0;
        slot = (int)(m->counter[index] % BpCrcMgr::kSlots);
        m->counter[index] = m->counter[index] + 1 >= 65536 ? 0 : m->counter[index] + 1;
    }
    char *to = m->records[index][slot];
    size_t n = strnlen((const char *)value, length);
    if (n > BpCrcMgr::kRecord - 1)
        n = BpCrcMgr::kRecord - 1;
    memcpy(to, value, n);
    to[n] = 0;
    return 0;
}

static bool makeCrcMgr()
{
    uint32_t ports = BpDataMgrPtr != nullptr ? BpDataMgrPtr->ports() : 1;
    if (ports > BpCrcMgr::kPorts)
        ports = BpCrcMgr::kPorts;
    BpCrcMgr *m = new BpCrcMgr(ports);
    if (m == nullptr)
        return false;
    for (uint32_t p = 0; p < ports; p++) {
        if (scratchBuffer[p] == nullptr)
            scratchBuffer[p] = (char *)calloc(1, kLine + 1);
        if (scratchBuffer[p] == nullptr) {
            delete m;
            return false;
        }
    }
    BpCrcMgrPtr = m;
    m->Register(ports);
    return true;
}

extern "C" void bpParseBackchannelForCrc(const uint8_t *buffer, uint32_t length, uint32_t channel, uint32_t port,
                                         const char *search)
{
    if (search == nullptr)
        search = "Page ";
    uint32_t ports = BpDataMgrPtr != nullptr ? BpDataMgrPtr->ports() : 0;
    if (port >= ports || port >= BpCrcMgr::kPorts) {
        lmcReport(&kLog, LM_LEVEL_ERROR, 0x0100, "Invalid port specified");
        return;
    }
    uint32_t filter = 0;
    if (dmGetUint32(cKeyBpCrcFilter, &filter, port) >= 0 && filter != 0 && filter != channel)
        return;
    size_t searchLength = strlen(search);
    // The search text is the start of a kept line: it must leave room in the line buffer.
    if (buffer == nullptr || searchLength == 0 || searchLength >= kLine)
        return;
    uint8_t &pos = crc_len[port];
    uint32_t i = 0;
    while (i < length) {
        if (pos < searchLength) {
            uint8_t b = buffer[i++];
            pos = b == (uint8_t)search[pos] ? (uint8_t)(pos + 1) : 0;
            if (pos < searchLength)
                continue;
            if (BpCrcMgrPtr == nullptr && !makeCrcMgr()) {
                lmcReport(&kLog, LM_LEVEL_ERROR, 0x0101, "Insufficient memory to perform CRC checking");
                pos = 0;
                return;
            }
            memcpy(scratchBuffer[port], search, searchLength);
            continue;
        }
        // Collecting the line; the line feed is left for the matching step.
        uint8_t b = buffer[i];
        if (b == '\n') {
            char *line = scratchBuffer[port];
            line[pos] = 0;
            char record[BpCrcMgr::kRecord + 1];
            uint8_t c = (uint8_t)channel;
            if (c != 0) {
                record[0] = (char)c;
                snprintf(record + 1, sizeof record - 1, "%s", line);
            } else {
                snprintf(record, sizeof record, "%s", line);
            }
            pos = 0;
            dmSetString(cKeyBpCrcRecord, record, port);
            continue;
        }
        scratchBuffer[port][pos++] = b == 0 ? '@' : (char)b;
        i++;
        if (pos >= kLine)
            pos = 0; // too long: the line is dropped
    }
}

extern "C" int bpSetBackchannelCrcParsing(int on)
{
    if (IioMgrPtr != nullptr)
        IioMgrPtr->crcParsing = on != 0;
    dmSetUint32(cKeyBpCrcParsing, (uint32_t)on, 0);
    return 0;
}

extern "C" int bpGetBackchannelCrcParsing(void) { return IioMgrPtr != nullptr && IioMgrPtr->crcParsing ? 1 : 0; }
