// The data manager with the cloud connector's keys, and a PML table in place of the printer.
#include "pellorTestCard.h"

#include <errno.h>
#include <string.h>

#include "cardUp.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys0C.h"
#include "dmKeys30.h"
#include "dmLib.h"
#include "offRampServer.h"
#include "pellorKeys.h"
#include "pmlAccess.h"

PmlTable g_pml;

void PmlTable::text(std::vector<uint32_t> oid, const std::string &value)
{
    std::vector<uint8_t> bytes = {0, 106};
    bytes.insert(bytes.end(), value.begin(), value.end());
    objects[oid] = bytes;
}

void PmlTable::integer(std::vector<uint32_t> oid, int32_t value)
{
    std::vector<uint8_t> bytes(4);
    memcpy(bytes.data(), &value, 4);
    objects[oid] = bytes;
}

extern "C" int pmlAccessGet(const uint32_t *components, int count, int, void *buffer, int size, uint32_t, int)
{
    auto it = g_pml.objects.find(std::vector<uint32_t>(components, components + count));
    if (it == g_pml.objects.end()) {
        errno = -3;
        return -1;
    }
    if ((int)it->second.size() > size)
        return -2;
    memcpy(buffer, it->second.data(), it->second.size());
    return (int)it->second.size();
}

extern "C" int pmlAccessSet(const uint32_t *components, int count, int type, const void *value, int length, uint32_t,
                            int)
{
    std::string v;
    if (type == 8 && length == 4) {
        int32_t n;
        memcpy(&n, value, 4);
        v = std::to_string(n);
    } else {
        v.assign((const char *)value, (size_t)length);
    }
    g_pml.sets.emplace_back(count > 0 ? components[count - 1] : 0, v);
    return 0;
}

void pmlFixturePrinter()
{
    g_pml.clear();
    g_pml.text({1, 1, 3, 1}, "CQ999A");
    g_pml.text({1, 1, 3, 2}, "QV LaserPrinter 4100");
    g_pml.text({1, 1, 3, 3}, "CN12345678");
    g_pml.text({1, 1, 3, 6}, "20261201.1");
    g_pml.integer({2, 5, 1, 1, 10, 1}, 3);
    g_pml.text({2, 7, 1, 1, 3, 1, 3}, "GB");
    g_pml.text({2, 7, 1, 1, 2, 1, 3}, "en");
    const uint8_t mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0xAA};
    dmSetStruct(cKeyFpFactoryAddress, mac, sizeof mac, 0);
    dmSetString(cKeyBpPeripheralModel, "QV LaserPrinter 4100", 0);
}

testing::AssertionResult pellorCardUp(CardLevel level)
{
    static bool up;
    if (up)
        return testing::AssertionSuccess();
    testing::AssertionResult r = cardUpTo(level);
    if (!r)
        return r;
    // The keys of other modules that the connector reads.
    const uint8_t zero[64] = {};
    const uint32_t port = 0;
    if (dmEnsure(mirlKeySecUtilAES256Key, 32, zero) != 0 || dmEnsure(mirlKeyPasswdIntermediateKey, 64, zero) != 0 ||
        dmEnsure(cKeyFpFactoryAddress, 6, zero) != 0 || dmEnsure(mirlKeySuPartNum, 8, "CQ999A") != 0 ||
        dmEnsure(cKeyFpMacAddress, 12, zero) != 0 || dmEnsure(cKeyBpPeripheralModel, 51, "") != 0 ||
        dmEnsure(mirlKeyVoraWebProxyServerId, 256, "") != 0 || dmEnsure(mirlKeyVoraWebProxyServerPort, 4, &port) != 0 ||
        dmEnsure(mirlKeyVoraWebProxyUserName, 65, "") != 0 || dmEnsure(mirlKeyVoraWebProxyUserPasswd, 33, "") != 0 ||
        dmEnsure(mirlKeyVoraWebProxyConfigCtrl, 4, &port) != 0 || dmEnsure(mirlKeyTcpConfigTCPIPState, 4, &port) != 0 ||
        dmEnsure(mirlKeyVoraWebStarted, 4, &port) != 0 || dmEnsure(cKeyTcpAppIPPCtrl, 4, &port) != 0)
        return testing::AssertionFailure() << "the other modules' keys";
    if (PellorCreateKeys() != 0)
        return testing::AssertionFailure() << "PellorCreateKeys";
    if (offRampRecordsInit() != 0)
        return testing::AssertionFailure() << "offRampRecordsInit";
    up = true;
    return testing::AssertionSuccess();
}
