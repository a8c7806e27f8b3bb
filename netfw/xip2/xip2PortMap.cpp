// The port remapping records and their configuration objects, and the ports the card's own
// services register.
#include <string.h>

#include "dmKeys34.h"
#include "dmLib.h"
#include "vslMap.h"
#include "xip2Log.h"
#include "xip2Mgr.h"

namespace {

constexpr uint32_t kPortMapBuckets = 29;
constexpr uint32_t kBpPortStride = 1280;

Xip2DataManager::PortMap *portMap()
{
    static Xip2DataManager::PortMap *map;
    if (map == nullptr)
        map = new Xip2DataManager::PortMap;
    return map;
}

// The registered ports: a record is written only while its port word is 0.
Xip2RegisteredPortRecord g_registered[Xip2DataManager::kRegisteredPorts];

int getRegistered(void *, void *buffer, uint32_t, uint32_t length, uint32_t index)
{
    if (index >= Xip2DataManager::kRegisteredPorts || buffer == nullptr)
        return -1;
    uint32_t n = length < sizeof g_registered[0] ? length : sizeof g_registered[0];
    memcpy(buffer, &g_registered[index], n);
    return 0;
}

int setRegistered(void *, const void *value, uint32_t, uint32_t length, uint32_t index)
{
    if (index >= Xip2DataManager::kRegisteredPorts || value == nullptr || g_registered[index].port != 0)
        return -1;
    Xip2RegisteredPortRecord r = {};
    memcpy(&r, value, length < sizeof r ? length : sizeof r);
    g_registered[index] = r;
    return 0;
}

} // namespace

Xip2DataManager::PortMap::PortMap() : sMapInt("Port Map", kPortMapBuckets, 0) {}

uint32_t Xip2DataManager::PortMap::Lookup(uint32_t key)
{
    PortMapEntry *e = static_cast<PortMapEntry *>(base_lookup(key));
    return e != nullptr ? e->value : 0xFFFFFFFFu;
}

uint32_t Xip2DataManager::GetKeyXip2PortMap(uint32_t bpPort, uint32_t port)
{
    return cKeyXip2PortRemapBase + bpPort * kBpPortStride + port;
}

int Xip2DataManager::AddPortMap(uint32_t key, uint32_t remapped)
{
    PortMapEntry *e = new PortMapEntry;
    if (e == nullptr) {
        xip2Log(XIP2_LOG_ERROR, __LINE__, "%s", "");
        return -1;
    }
    e->value = remapped;
    e->setMEKey(key);
    if (portMap()->base_add(key, e) == nullptr) {
        delete e;
        return -1;
    }
    // Other modules find the loopback port that stands for the printer's port by its key.
    if (dmCreateUint32(key, dmGetDefault, dmSetDefault, nullptr, remapped, &e->value, 1) < 0) {
        portMap()->removeKey(e);
        delete e;
        return -1;
    }
    return 0;
}

void Xip2DataManager::RemovePortMap(uint32_t key)
{
    PortMapEntry *e = static_cast<PortMapEntry *>(portMap()->base_lookup(key));
    if (e == nullptr)
        return;
    dmDestroy(key);
    portMap()->removeKey(e);
    delete e;
}

uint32_t Xip2DataManager::LookupPortMap(uint32_t key) { return portMap()->Lookup(key); }

void Xip2DataManager::CreateRegisteredPorts()
{
    memset(g_registered, 0, sizeof g_registered);
    Xip2RegisteredPortRecord r;
    if (dmGetStruct(aKeyXip2RegisteredPorts, &r, sizeof r, 0) >= 0)
        return;
    const Xip2RegisteredPortRecord none = {};
    if (dmCreateStruct(aKeyXip2RegisteredPorts, getRegistered, setRegistered, nullptr, &none, sizeof none, nullptr,
                       kRegisteredPorts) < 0)
        xip2Log(XIP2_LOG_ERROR, __LINE__, "%s", "");
}

int Xip2DataManager::RegisteredPort(uint16_t port, uint32_t protocol)
{
    for (uint32_t i = 0; i < kRegisteredPorts; i++) {
        Xip2RegisteredPortRecord r;
        if (dmGetStruct(aKeyXip2RegisteredPorts, &r, sizeof r, i) < 0)
            return 0;
        if (r.port == port && (r.mask & protocol) != 0)
            return 1;
    }
    return 0;
}
