// The NIC IPv4 configuration protocol of the NICs: one record per interface, the permanent one
// kept in the NIC's configuration file (see UefiSimNet.h).
#include <stdio.h>
#include <string.h>

#include <list>
#include <string>
#include <vector>

#include "UefiLoader.h"
#include "UefiSimNet.h"
#include "coreInternal.h"
#include "tcpInternal.h"

namespace uefisim {
namespace {

EFI_GUID kNicIp4Guid = EFI_NIC_IP4_CONFIG_PROTOCOL_GUID;

#define ROUTE_SIZE 12u
#define MAX_ROUTES 64u

struct NicIp4 {
    EFI_NIC_IP4_CONFIG_PROTOCOL proto; // first
    UINTN index;
    UINT8 address[NIC_IP4_CONFIG_SOURCE]; // the interface address block
    std::string file;
    std::vector<UINT8> record; // empty: not configured; the route table pointer stored as 0
};

std::list<NicIp4 *> g_configs;

NicIp4 *config(const void *p)
{
    for (NicIp4 *c : g_configs)
        if (c == p)
            return c;
    return nullptr;
}

UINT32 rd32(const UINT8 *p)
{
    UINT32 v;
    memcpy(&v, p, 4);
    return v;
}

void save(const NicIp4 *c)
{
    if (c->file.empty())
        return;
    if (c->record.empty()) {
        remove(c->file.c_str());
        return;
    }
    FILE *f = fopen(c->file.c_str(), "wb");
    if (!f)
        return;
    fwrite(c->record.data(), 1, c->record.size(), f);
    fclose(f);
}

void load(NicIp4 *c)
{
    FILE *f = c->file.empty() ? nullptr : fopen(c->file.c_str(), "rb");
    if (!f)
        return;
    std::vector<UINT8> r(NIC_IP4_RECORD_MIN + MAX_ROUTES * ROUTE_SIZE);
    size_t n = fread(r.data(), 1, r.size(), f);
    fclose(f);
    if (n < NIC_IP4_RECORD_MIN || rd32(&r[NIC_IP4_ROUTES]) > MAX_ROUTES ||
        n != NIC_IP4_RECORD_MIN + rd32(&r[NIC_IP4_ROUTES]) * ROUTE_SIZE)
        return; // a damaged file: not configured
    r.resize(n);
    c->record.swap(r);
}

EFI_STATUS EFIAPI getName(EFI_NIC_IP4_CONFIG_PROTOCOL *This, CHAR16 *Name, VOID *NicAddr)
{
    NicIp4 *c = config(This);
    if (!c)
        return EFI_INVALID_PARAMETER;
    if (Name) {
        char text[NIC_IP4_NAME_LENGTH];
        snprintf(text, sizeof text, "eth%u", (unsigned)c->index);
        for (size_t i = 0; i < sizeof text; ++i)
            Name[i] = (CHAR16)(unsigned char)text[i];
    }
    if (NicAddr)
        memcpy(NicAddr, c->address, sizeof c->address);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI getInfo(EFI_NIC_IP4_CONFIG_PROTOCOL *This, UINTN *Size, VOID *Record)
{
    NicIp4 *c = config(This);
    if (!c || !Size)
        return EFI_INVALID_PARAMETER;
    if (c->record.empty())
        return EFI_NOT_FOUND;
    if (*Size < c->record.size() || !Record) {
        *Size = c->record.size();
        return EFI_BUFFER_TOO_SMALL;
    }
    auto *r = static_cast<UINT8 *>(Record);
    memcpy(r, c->record.data(), c->record.size());
    UINT8 *table = r + NIC_IP4_RECORD_MIN;
    memcpy(r + NIC_IP4_ROUTE_TABLE, &table, sizeof table);
    *Size = c->record.size();
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI setInfo(EFI_NIC_IP4_CONFIG_PROTOCOL *This, VOID *Record, BOOLEAN)
{
    NicIp4 *c = config(This);
    if (!c)
        return EFI_INVALID_PARAMETER;
    if (!Record) {
        c->record.clear();
        save(c);
        return EFI_SUCCESS;
    }
    const auto *r = static_cast<const UINT8 *>(Record);
    UINT32 routes = rd32(r + NIC_IP4_ROUTES), source = rd32(r + NIC_IP4_CONFIG_SOURCE);
    if (routes > MAX_ROUTES || source > 1)
        return EFI_INVALID_PARAMETER;
    UINT8 *table = nullptr;
    memcpy(&table, r + NIC_IP4_ROUTE_TABLE, sizeof table);
    if (routes && !table)
        return EFI_INVALID_PARAMETER;
    std::vector<UINT8> rec(r, r + NIC_IP4_RECORD_MIN);
    memset(&rec[NIC_IP4_ROUTE_TABLE], 0, 4);
    if (routes)
        rec.insert(rec.end(), table, table + routes * ROUTE_SIZE);
    c->record.swap(rec);
    if (c->record[NIC_IP4_PERMANENT])
        save(c);
    else if (!c->file.empty())
        remove(c->file.c_str()); // a temporary setting leaves no permanent one behind
    return EFI_SUCCESS;
}

} // namespace

EFI_STATUS nicIp4AttachNic(EFI_HANDLE Handle, const UefiSimNic &Nic)
{
    auto *c = new NicIp4;
    c->proto = {getName, getInfo, setInfo};
    c->index = g_configs.size();
    memset(c->address, 0, sizeof c->address);
    c->address[0] = 0x02;
    memcpy(c->address + 2, Nic.Address, 4);
    c->address[32] = 1; // Ethernet
    c->address[33] = 6; // address length
    if (Nic.ConfigFile)
        c->file = Nic.ConfigFile;
    load(c);
    EFI_STATUS s = gBS->InstallProtocolInterface(&Handle, &kNicIp4Guid, EFI_NATIVE_INTERFACE, &c->proto);
    if (EFI_ERROR(s)) {
        delete c;
        return s;
    }
    g_configs.push_back(c);
    return EFI_SUCCESS;
}

void nicIp4Reset()
{
    for (NicIp4 *c : g_configs)
        delete c;
    g_configs.clear();
}

} // namespace uefisim
