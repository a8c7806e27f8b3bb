// The nine SNMPv3 record layouts of the data manager (texts left-aligned without terminator,
// their lengths apart, 32-bit fields little-endian, padding zero) and the older layouts a set
// of their exact length still takes.
#ifndef SNMP_V3_RECORDS_H
#define SNMP_V3_RECORDS_H

#include <stdint.h>

namespace snmpv3 {

constexpr int kText = 32;

struct UserRow {
    uint8_t name[kText];
    uint8_t authKey[20];
    uint8_t privKey[16];
    uint8_t nameLength;
    uint8_t auth; // 1 none, 2 HMAC-MD5-96, 3 HMAC-SHA-96
    uint8_t priv; // 1 none, 2 CBC-DES, 3 CFB128-AES-128
    uint8_t status;
};
struct OldUserRow {
    uint8_t name[kText];
    uint8_t authKey[16];
    uint8_t privKey[16];
    uint8_t trailer[4]; // name length, protocols, status
};
struct SecToGroupRow {
    uint8_t securityName[kText];
    uint8_t groupName[kText];
    uint8_t securityNameLength;
    uint8_t groupNameLength;
    uint8_t model;
    uint8_t status;
};
struct AccessRow {
    uint8_t group[kText];
    uint8_t context[kText];
    uint8_t readView[kText];
    uint8_t writeView[kText];
    uint8_t notifyView[kText];
    uint8_t lengths[5]; // in the order of the texts
    uint8_t contextMatch; // 1 exact, 2 prefix
    uint8_t model;
    uint8_t level;
    uint8_t status;
    uint8_t pad[3];
};
struct ViewRow {
    uint8_t name[kText];
    uint8_t subtree[kText]; // compact form
    uint8_t mask[4]; // 32-bit number
    uint8_t nameLength;
    uint8_t subtreeLength;
    uint8_t type; // 1 included, 2 excluded
    uint8_t status;
};
struct TargetAddrRow {
    uint8_t name[kText];
    uint8_t params[kText];
    uint8_t tagList[kText];
    uint8_t address[12]; // UDP: address and port, network order; IPX: network, node, socket
    uint8_t pad1[6];
    uint8_t nameLength;
    uint8_t paramsLength;
    uint8_t tagListLength;
    uint8_t pad2[3];
    uint8_t timeout[4]; // hundredths of a second
    uint8_t retryCount[4];
    uint8_t domain; // 1 snmpUDPDomain, 5 snmpIPXDomain
    uint8_t status;
    uint8_t pad3[2];
};
struct TargetParamsRow {
    uint8_t name[kText];
    uint8_t securityName[kText];
    uint8_t nameLength;
    uint8_t securityNameLength;
    uint8_t mpModel;
    uint8_t securityModel;
    uint8_t level;
    uint8_t status;
    uint8_t pad[2];
};
constexpr int kNotifyTag = 8;
struct NotifyRow {
    uint8_t name[kText];
    uint8_t tag[kNotifyTag];
    uint8_t nameLength;
    uint8_t tagLength;
    uint8_t type; // 1 trap, 2 inform
    uint8_t status;
};
struct FilterRow {
    uint8_t profileName[kText];
    uint8_t subtree[kText];
    uint8_t profileNameLength;
    uint8_t subtreeLength;
    uint8_t pad1[2];
    uint8_t mask[4];
    uint8_t type;
    uint8_t status;
    uint8_t pad2[2];
};
struct ProfileRow {
    uint8_t paramsName[kText]; // the index
    uint8_t profileName[kText];
    uint8_t paramsNameLength;
    uint8_t profileNameLength;
    uint8_t status;
    uint8_t pad;
};

static_assert(sizeof(UserRow) == 72, "user row");
static_assert(sizeof(OldUserRow) == 68, "older user row");
static_assert(sizeof(SecToGroupRow) == 68, "security-to-group row");
static_assert(sizeof(AccessRow) == 172, "access row");
static_assert(sizeof(ViewRow) == 72, "view row");
static_assert(sizeof(TargetAddrRow) == 132, "target address row");
static_assert(sizeof(TargetParamsRow) == 72, "target parameters row");
static_assert(sizeof(NotifyRow) == 44, "notify row");
static_assert(sizeof(FilterRow) == 76, "notify filter row");
static_assert(sizeof(ProfileRow) == 68, "notify filter profile row");

// Rows per record, and the older records' unpadded row sizes.
constexpr int kUsers = 3, kGroups = 3, kAccess = 3, kViews = 10, kTargetAddrs = 3, kTargetParams = 3, kNotify = 10,
              kFilters = 10, kProfiles = 10;
constexpr int kOldAccessRow = 169, kOldTargetParamsRow = 70, kOldProfileRow = 67;
static_assert(sizeof(UserRow) * kUsers == 216 && sizeof(OldUserRow) * kUsers == 204, "user record");
static_assert(sizeof(AccessRow) * kAccess == 516 && kOldAccessRow * kAccess == 507, "access record");
static_assert(sizeof(ViewRow) * kViews == 720, "view record");
static_assert(sizeof(SecToGroupRow) * kGroups == 204, "security-to-group record");
static_assert(sizeof(TargetAddrRow) * kTargetAddrs == 396, "target address record");
static_assert(sizeof(TargetParamsRow) * kTargetParams == 216 && kOldTargetParamsRow * kTargetParams == 210,
              "target parameters record");
static_assert(sizeof(NotifyRow) * kNotify == 440, "notify record");
static_assert(sizeof(FilterRow) * kFilters == 760, "notify filter record");
static_assert(sizeof(ProfileRow) * kProfiles == 680 && kOldProfileRow * kProfiles == 670, "profile record");

} // namespace snmpv3

#endif
