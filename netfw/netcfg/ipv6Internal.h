// Inside the network configuration: the IPv6 manager, its data objects, its link to the
// IPv6 side of the stack and the DHCPv6 client glue.
#ifndef IPV6_INTERNAL_H
#define IPV6_INTERNAL_H

#include <stdint.h>

#include "dhcp6cLib.h"
#include "ipv6Info.h"

// The DHCPv6 address table's entry and the unit of the address requests (28 bytes).
struct qvInaddr6pl_t {
    uint8_t addr[16]; // network order
    uint32_t prefixLen;
    uint32_t validLifetime; // seconds, 0xFFFFFFFF infinite
    uint32_t preferredLifetime;
};
static_assert(sizeof(qvInaddr6pl_t) == 28, "DHCPv6 address entry");

// What the stack's hooks tell the manager, one at a time over the loopback link (84 bytes;
// numbers in host order, the address in network order).
enum class Ipv6MsgKind : uint8_t { RouterDiscovery = 0, Dad = 1, AddressChange = 2 };
struct __attribute__((packed)) ipv6Message {
    uint8_t kind;
    uint8_t code;
    uint8_t addr[16]; // kind 0, code 0: the interface name in the first 8 bytes
    uint16_t prefixLen;
    uint8_t zero1[2];
    int32_t status;
    char ifName[8]; // at most 7 characters
    uint8_t zero2[50];
};
static_assert(sizeof(ipv6Message) == 84, "stack event");

// Data objects and the manager's configurator precedence table.
constexpr uint32_t kIpv6AddrChangeCount = 0x0850100Du;
constexpr uint32_t kIpv6DhcpAddrs = 0x1050100Cu;
constexpr int kIpv6TableEntries = 7;
constexpr int kIpv6DhcpEntries = 5;

extern "C" {
int create_ipv6_keys(void);
int ipv6MgrGetAddr(void *storage, void *buffer, uint32_t key, uint32_t size, uint32_t index);
int ipv6MgrSetAddr(void *storage, const void *value, uint32_t key, uint32_t size, uint32_t index);
int ipv6MgrGetDHCP(void *storage, void *buffer, uint32_t key, uint32_t size, uint32_t index);
int ipv6MgrSetDHCP(void *storage, const void *value, uint32_t key, uint32_t size, uint32_t index);
int ipv6MgrGetDNS(void *storage, void *buffer, uint32_t key, uint32_t size, uint32_t index);
int ipv6MgrSetDNS(void *storage, const void *value, uint32_t key, uint32_t size, uint32_t index);
int ipv6MgrGetDummy(void *storage, void *buffer, uint32_t key, uint32_t size, uint32_t index);
int ipv6MgrSetDummy(void *storage, const void *value, uint32_t key, uint32_t size, uint32_t index);
int ipv6MgrValAddr(uint32_t key, const void *value, uint32_t length);
int ipv6MgrValDNS(uint32_t key, const void *value, uint32_t length);
int ipv6MgrValDHCP(uint32_t key, const void *value, uint32_t length);
int ipv6MgrVal(uint32_t key, const void *value, uint32_t length);
int ipv6MgrValDummy(uint32_t key, const void *value, uint32_t length);
int ipv6MgrGetPTbl(void *storage, void *buffer, uint32_t key, uint32_t size, uint32_t index);
int ipv6MgrSetPTbl(void *storage, const void *value, uint32_t key, uint32_t size, uint32_t index);
int ipv6MgrValPTbl(uint32_t key, const void *value, uint32_t length);
void init_prec_tbl(uint32_t table[5]);

int ipv6MgrInit(void);
int ipv6MgrActv(void);

// The stack operations on the card's interface: 0, or -1.
int vantor_configure_link_local_address(void);
int ifConfigSetIPv6Proto(uint32_t value);
int ipv6_stack_program_address(const qvInaddr6pl_t *entry);
int ipv6_stack_purge_address(const uint8_t address[16]);
int ipv6_accept_rtadv(int value);
int vantor_start_rtsol(void);
int vantor_stop_rtsol(void);
int vantor_ipv6GetIPv6Info(qvIPv6Info_t *array, int size);
}

// What the stack holds of one address now: Unknown when the interface cannot be read.
enum class Ipv6StackAddress { Unknown, Absent, Tentative, Duplicated, Valid };
Ipv6StackAddress ipv6_stack_address_state(const uint8_t address[16]);

extern "C" {
int vantor_ipv6GetPrefixInfo(qvInaddr6p_t *array, int size);
int vantor_ipv6GetRouterInfo(qvIPv6RouterInfo_t *array, int size);

// The link: the hooks' end (a socket resource), or null; the manager's end.
void *open_ipv6_mgr_connection(void);
void close_ipv6_mgr_connection(void);
int write_ipv6_mgr_message(const ipv6Message *message);
void *get_ipv6_mgr_s_socket(void);
void *get_ipv6_mgr_c_socket(void);
// Messages the link could not send at once and keeps for the next send (at most 32; when
// full, the oldest two of the same kind and address are merged).
int ipv6_mgr_pending_messages(void);

// The stack's hooks.
int zv_ipv6_dad_state(const char *ifName, const char *address, int prefixLen, int code);
int zv_ipv6_address_update(const char *ifName, const char *address, int code, int prefixLen, int status);
int zv_ipv6_mo_flag_status(int managed, int other);
int zv_ipv6_rs_finished(const char *ifName);

// One stack event as the manager's task takes it from the link.
void ipv6MgrStackEvent(const ipv6Message *message);

// The address table (the manager's).
int ipv6_address_match_by_addr(const qvInaddr6p_t *address, qvIPv6AddrInfo_t *record, int *index);
int ipv6_address_match_by_type(int kind, qvIPv6AddrInfo_t *record, int *index);

// What the DHCPv6 client is told (tcpDHCPv6SetStatus codes in order, 0 none): on a change of
// the policy, and on a router-discovery event (0 no answer to the solicitations, 1 neither
// flag after a wireless bring-up, 2 the managed flag, 3 the other-configuration flag only),
// given the policy and the client's state.
struct Ipv6DhcpSteps {
    int codes[2];
};
Ipv6DhcpSteps ipv6DhcpStepsOnPolicy(int policy, int state);
Ipv6DhcpSteps ipv6DhcpStepsOnRouter(int code, int policy, int state);

// The DHCPv6 client glue, as the manager drives it.
int tcpDHCPv6SetStatus(int code);
int tcpDHCPv6GetState(void);
int tcpDHCPv6GetAddressIndex(const uint8_t address[16]);
// The active leased address put in the stack again when the stack lost it (the device was
// down), with what is left of its lifetimes; its DAD follows. 0, or -1 when that failed.
int tcpDHCPv6ProgramActiveAgain(void);
// The hooks the glue hands the stack's DHCPv6 client.
const Dhcp6cHooks *tcpDhcp6ClientHooks(void);
// A reply's domain search list: the entries DHCPv6 stored before ("#" first) cleared in the
// data manager, then the names (one final dot dropped, "#" before each) set in the session
// from the list's first free entry on, while entries are left. 0, or -1 when a set failed.
// Before the resolver restored the stored suffix list the names wait instead (the newest list
// replaces a waiting one) and nothing is changed; tcpDhcp6StorePendingSearchList stores them
// in a session of its own once the restore is done (the manager calls it when
// mirlKeyTcpConfigKept2035 changes): 0, or -1.
int tcpDhcp6StoreSearchList(void *session, const char (*names)[258], int count);
int tcpDhcp6StorePendingSearchList(void);
// 1 while a search list waits for the resolver's restore, else 0.
int tcpDhcp6SearchListWaiting(void);
}

#endif
