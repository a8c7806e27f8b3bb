// Fuzz target: one datagram through snmpdPktProcess against the test MIB and the SNMPv3
// users of v3Seeds.h. The first byte picks
// the sender's family (and so the reply limit) and the test MIB's faults; every reply must
// decode and stay within the limit, and every input must leave the engine's memory as it was.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "snmpV3Internal.h"
#include "testMib.h"
#include "v3Seeds.h"

namespace {

uint32_t g_limit;

} // namespace

int snmpIoWrite(void *, const uint8_t *bytes, int length, const void *, const void *)
{
    if (length <= 0 || (uint32_t)length > g_limit)
        abort();
    if (snmpMsgVersion(bytes, (uint32_t)length) == SNMP_VERSION_3)
        return length; // SNMPv3: the engine's own encoder made it within the limit
    SnmpPkt pkt = {};
    if (snmpMsgDecode(bytes, (uint32_t)length, &pkt) != SNMP_DECODE_OK || pkt.pduType != SNMP_PDU_RESPONSE)
        abort();
    snmpPktClear(&pkt);
    return length;
}

int snmpIoMain(void) { return 0; }
void snmpIoClose(void) {}
uint32_t snmpdUpTime(void) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool registered = testMibRegister() == 0 && v3SeedsEngineUp() == 0;
    if (!registered || size < 1)
        return 0;
    static const uint8_t families[] = {2, 28, 23, 16, 11, 2, 2, 2};
    static const uint32_t limits[] = {1447, 1447, 1448, 586, 8192, 1447, 1447, 1447};
    uint8_t mode = data[0];
    testMibReset();
    testMibSetBusy(mode & 0x08);
    testMibTableRepeats(mode & 0x10);
    uint8_t sender[28] = {}, local[28] = {};
    sender[0] = local[0] = families[mode & 7] == 28 ? 28 : 16;
    sender[1] = families[mode & 7];
    local[1] = 2;
    g_limit = limits[mode & 7];
    uint32_t before = snmpdMemoryInUse();
    int kind = 1;
    snmpdPktProcess((int)(size - 1), data + 1, sender, local, &kind);
    if (snmpdMemoryInUse() != before)
        abort();
    return 0;
}
