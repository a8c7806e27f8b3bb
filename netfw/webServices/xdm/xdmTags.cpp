// The device-management schema: the tag table, its value maps, attribute lists and namespaces.
#include "dmKeys09.h"
#include "dmKeys4B.h"
#include "dmKeys4F.h"
#include "dmKeys55.h"
#include "xdmInternal.h"

#ifndef XDM_VENDOR_NS_BASE
#define XDM_VENDOR_NS_BASE "http://www.qvimaging.example"
#endif
#define NS(path) XDM_VENDOR_NS_BASE "/schemas/qvimaging/con/" path

templateStruct templateObj;
kerbTempStruct kerbObj;
xdmLibService serCompObj;

const char *const xdmNamespaces[] = {"xml", "xdm",   "dd",    "xsi", "bsi",   "wsdl",
                                     "tt",  "ixasi", "ixasc", "xs",  "ipsec", "pwg"};

const char *const DEVICE_DEFS[] = {"dd",    NS("dictionaries/1.0/"),
                                   "xdm",   NS("xdm/1.1/"),
                                   "xsi",   "http://www.w3.org/2001/XMLSchema-instance/",
                                   "bsi",   NS("bsi/2003/08/21/"),
                                   "wsdl",  "http://schemas.xmlsoap.org/wsdl/",
                                   "ipsec", NS("ipsec/2006/08/14/"),
                                   "tt",    NS("capabilities/1.1/"),
                                   "ixasi", NS("ixa-setIntent/2.0/"),
                                   "ixasc", NS("ixa-setCap/2.0/"),
                                   "xs",    "http://www.w3.org/2001/XMLSchema/",
                                   "pwg",   NS("pwg/sm/1.0/"),
                                   nullptr, nullptr};

namespace {

#define MAP(n) n, sizeof n / sizeof n[0]
const mgrMapEntry POLICY_STATUS_MAP[] = {{"enabled", 1}, {"disabled", 0}};
const mgrMapEntry BOOL_STATUS_MAP[] = {{"enabled", 1}, {"disabled", 0}};
const mgrMapEntry BYPASS_TYPE_MAP[] = {{"DHCPv4", 1}, {"DHCPv6", 2}, {"NTP", 0}, {"ICMPv4", 5},      {"ICMPv6", 6},
                                       {"IGMPv2", 7}, {"mDNS", 4},   {"SLP", 3}, {"WS-Discovery", 8}};
const mgrMapEntry RULE_STATUS_MAP[] = {{"enabled", 0}, {"disabled", 1}, {"none", 2}};
const mgrMapEntry TEMPLATE_TYPE_MAP[] = {
    {"custom", 0x20000000}, {"default", 4}, {"default", 1}, {"default", 2}, {"none", 0x10000000}};
const mgrMapEntry ACTION_TYPE_MAP[] = {{"allow", 2}, {"drop", 4}, {"ipsec_required", 1}, {"none", 0}};
const mgrMapEntry ADDRESS_TEMPLATE_TYPE_MAP[] = {{"all_ipv4", 2},      {"all_ipv6", 4},       {"non_link_localv6", 16},
                                                 {"link_localv6", 8},  {"all_xcast", 128},    {"all", 1},
                                                 {"none", 0x10000000}, {"custom", 0x20000000}};
const mgrMapEntry ADDRESS_TYPE_MAP[] = {
    {"ipv4_address", 0}, {"ipv4_address_range", 1}, {"ipv4_address_prefix", 2}, {"all", 3},
    {"ipv6_address", 4}, {"ipv6_address_range", 5}, {"ipv6_address_prefix", 6}, {"all", 7},
    {"all", 8}};
const mgrMapEntry SERVICE_TEMPLATE_TYPE_MAP[] = {{"all_services", 1},
                                                 {"all_netvora_print_services", 2},
                                                 {"all_netvora_management_services", 4},
                                                 {"all_management_services", 32},
                                                 {"all_print_services", 16},
                                                 {"all_digital_send_services", 64},
                                                 {"all_diagnostic_services", 128},
                                                 {"all_thirdparty_services", 256},
                                                 {"all_legacy_peripheral_services", 8},
                                                 {"all_discovery_services", 2048},
                                                 {"none", 0x10000000},
                                                 {"custom", 0x20000000}};
const mgrMapEntry SERVICE_TYPE_MAP[] = {{"local", 0}, {"remote", 1}, {"none", 2}};
const mgrMapEntry CFGD_BY_TYPE_MAP[] = {{"none", 0},    {"user", 1}, {"peripheral", 2}, {"peripheral_legacy", 3},
                                        {"netvora", 4}, {"xdm", 5}};
const mgrMapEntry PROTOCOL_TYPE_MAP[] = {{"TCP", 6},     {"UDP", 17},   {"ICMPv4", 1},
                                         {"ICMPv6", 58}, {"IGMPv2", 2}, {"all", 0}};
const mgrMapEntry PORT_TYPE_MAP[] = {{"none", 0}, {"all_ports", 1}, {"port_range", 3}, {"single_port", 2}};
const mgrMapEntry ENCAPSULATION_TYPE_MAP[] = {{"transport", 0}, {"tunnel", 1}};
const mgrMapEntry COMPRESSION_METHOD_MAP[] = {{"none", 1}};
const mgrMapEntry IPSEC_PROTO_TYPE_MAP[] = {{"none", 1}, {"AH", 2}, {"ESP", 4}};
const mgrMapEntry ENCRYPTION_METHOD_MAP[] = {{"none", 1},    {"DES", 2},      {"triple_DES", 4},
                                             {"AES_128", 8}, {"AES_192", 16}, {"AES_256", 32}};
const mgrMapEntry AUTHENTICATION_METHOD_MAP[] = {{"none", 1},    {"MD5", 2},     {"SHA1", 4},    {"SHA256", 16},
                                                 {"SHA384", 32}, {"SHA512", 64}, {"AES_XCBC", 8}};
const mgrMapEntry NEGOTIATION_TYPE_MAP[] = {{"none", 0}, {"IKEv1", 1}, {"manual", 2}};
const mgrMapEntry PFS_FLAG_MAP[] = {{"none", 1}, {"key_requested", 2}, {"key_required", 4}};
const mgrMapEntry DH_GROUP_MAP[] = {{"none", 1},     {"group1", 2},    {"group2", 4},
                                    {"group5", 8},   {"group14", 16},  {"group15", 32},
                                    {"group16", 64}, {"group17", 128}, {"group18", 256}};
const mgrMapEntry ANTI_REPLAY_MAP[] = {{"enabled", 1}, {"disabled", 0}};
const mgrMapEntry PHASE_ONE_AUTH_MAP[] = {{"none", 0}, {"PSK", 1}, {"certificates", 2}, {"kerberos", 3}};
const mgrMapEntry IKE_PHASE_ONE_MODE_MAP[] = {{"main", 0}, {"aggressive", 1}};

const char *const ZV1000_ATTS[] = {"componentType", "io", "id", "zv1000", nullptr};
const char *const ZV2000_ATTS[] = {"componentType", "security", "id", "zv2000", nullptr};
const char *const ACCESS_CONTROL_ATTS[] = {"PolicyType", "ipsec", nullptr};
const char *const ZV3000_ATTS[] = {"componentType", "security", "id", "zv3000", nullptr};
const char *const SERVICE_ATTS[] = {"idRef", "zv1000", nullptr};

char XDM_IPSEC_VER[] = "IPsec1.0";
char kIpsecText[] = "ipsec";
char kKerberosText[] = "kerberos";

typedef XdmLibGet G;
#define NOMAP nullptr, 0
#define T(o) static_cast<void *>(&(o))
#define TO T(templateObj)
#define KO T(kerbObj)
#define IP templateObj.ipsec
#define IKE templateObj.ipsec.keying.ike
#define MAN templateObj.ipsec.keying.manual

// tag, set start/text/end, map, key, value type, list, set object, level, get, frame, get object,
// attributes, length.
#define ROW(...)    \
    {               \
        __VA_ARGS__ \
    }
#define PLAIN(tag, level)                                                                                        \
    ROW(tag, S_NONE, S_NONE, S_NONE, NOMAP, 0, 255, 0, nullptr, level, &G::nullGetHandler, &G::nullFrameHandler, \
        nullptr, nullptr, 0)
#define VALS(tag, level, end, map, get, go, so) \
    ROW(tag, S_NONE, S_appendCurrentTagValue, end, map, 0, 255, 0, so, level, get, &G::nullFrameHandler, go, nullptr, 0)
#define VAL(tag, level, end, map, get, go) \
    ROW(tag, S_NONE, S_appendCurrentTagValue, end, map, 0, 255, 0, go, level, get, &G::nullFrameHandler, go, nullptr, 0)
#define TXT(tag, level, go, len)                                                                                     \
    ROW(tag, S_NONE, S_appendTagValue, S_NONE, NOMAP, 0, 255, 0, go, level, &G::addString, &G::nullFrameHandler, go, \
        nullptr, len)
#define SECRET(tag, level, so, len)                                                                                 \
    ROW(tag, S_NONE, S_appendTagValue, S_NONE, NOMAP, 0, 255, 0, so, level, nullptr, &G::nullFrameHandler, nullptr, \
        nullptr, len)
#define SHOWN(tag, level, go, len)                                                                              \
    ROW(tag, S_NONE, S_NONE, S_NONE, NOMAP, 0, 255, 0, nullptr, level, &G::addString, &G::nullFrameHandler, go, \
        nullptr, len)

} // namespace

const xdmLibRequest XDM_LIB_TAGS[] = {
    PLAIN("?xml", 0),
    ROW("ixasi:SetIntent", S_NONE, S_NONE, S_commitChanges, NOMAP, 0, 255, 0, nullptr, 0, &G::nullGetHandler,
        &G::nullFrameHandler, nullptr, nullptr, 0),
    PLAIN("ixasc:GroupCapabilities", 0),
    PLAIN("ixasc:Group", 0),
    PLAIN("ixasc:ChangeType", 0),
    PLAIN("xdm:Device", 0),
    ROW("xdm:Configuration", S_NONE, S_NONE, S_NONE, NOMAP, 0, 255, 0, nullptr, 1, &G::nullGetHandler, &G::addEmptyTag,
        nullptr, nullptr, 0),
    PLAIN("xdm:Information", 1),
    ROW("xdm:Component", S_NONE, S_NONE, S_NONE, NOMAP, 0, 255, 0, nullptr, 2, &G::nullGetHandler, &G::addStaticAtts,
        nullptr, ZV1000_ATTS, 250),
    SHOWN("dd:String", 3, XDM_IPSEC_VER, 0),
    ROW("dd:MakeAndModel", S_NONE, S_NONE, S_NONE, NOMAP, cKeySuProdName, 1, 0, nullptr, 3, &G::getAndMap,
        &G::nullFrameHandler, nullptr, nullptr, 0),
    ROW("dd:ProductNumber", S_NONE, S_NONE, S_NONE, NOMAP, mirlKeySuPartNum, 1, 0, nullptr, 3, &G::getAndMap,
        &G::nullFrameHandler, nullptr, nullptr, 0),
    PLAIN("dd:Version", 3),
    ROW("dd:Revision", S_NONE, S_NONE, S_NONE, NOMAP, mirlKeySuFwRev, 1, 0, nullptr, 4, &G::getAndMap,
        &G::nullFrameHandler, nullptr, nullptr, 0),
    ROW("dd:Date", S_NONE, S_NONE, S_NONE, NOMAP, cKeySuMfgDate, 1, 0, nullptr, 4, &G::getAndMap, &G::nullFrameHandler,
        nullptr, nullptr, 250),
    ROW("dd:HardwareAddress", S_NONE, S_NONE, S_NONE, NOMAP, mirlKeyInterfaceMacAddress, 2, 0, nullptr, 3,
        &G::mapMacAddr, &G::nullFrameHandler, nullptr, nullptr, 0),
    ROW("xdm:Component", S_NONE, S_NONE, S_NONE, NOMAP, 0, 255, 0, nullptr, 2, &G::nullGetHandler, &G::addStaticAtts,
        nullptr, ZV2000_ATTS, 250),
    SHOWN("dd:NetworkComponentType", 3, kIpsecText, 0),
    ROW("ipsec:AccessControlPolicy", S_createPolicy, S_NONE, S_setPolicy, NOMAP, 0, 255, 0, nullptr, 3,
        &G::nullGetHandler, &G::addStaticAtts, nullptr, ACCESS_CONTROL_ATTS, 0),
    ROW("dd:PolicyStatus", S_NONE, S_appendCurrentTagValue, S_mapAndSet, MAP(POLICY_STATUS_MAP), cKeyPmIpsecState, 0, 0,
        nullptr, 4, &G::getAndMap, &G::nullFrameHandler, nullptr, nullptr, 0),
    PLAIN("ipsec:AdvancedPolicyOptions", 4),
    ROW("dd:FailsafeOption", S_NONE, S_appendCurrentTagValue, S_mapAndSet, MAP(BOOL_STATUS_MAP), cKeyPmFailSafe, 0, 0,
        nullptr, 5, &G::getAndMap, &G::nullFrameHandler, nullptr, nullptr, 0),
    ROW("dd:BroadcastMulticastBypassService", S_NONE, S_appendCurrentTagValue, S_setBypassValue, MAP(BYPASS_TYPE_MAP),
        0, 0, 1, nullptr, 5, &G::buildBypassEntries, &G::nullFrameHandler, nullptr, nullptr, 0),
    ROW("dd:IKEv1Retries", S_NONE, S_appendCurrentTagValue, S_setUnsignedIntKey, NOMAP, cKeyPmIkeRetries, 0, 0, TO, 5,
        &G::getAndMap, &G::nullFrameHandler, nullptr, nullptr, 0),
    ROW("dd:IKEv1RetransmitInterval", S_NONE, S_appendCurrentTagValue, S_setUnsignedIntKey, NOMAP, cKeyPmIkeRetryTimer,
        0, 0, nullptr, 5, &G::getAndMap, &G::nullFrameHandler, nullptr, nullptr, 0),
    ROW("ipsec:PolicyRules", S_NONE, S_NONE, S_NONE, NOMAP, 0, 255, 0, nullptr, 4, &G::setupIterations,
        &G::nullFrameHandler, TO, nullptr, 250),
    ROW("ipsec:AddressTemplates", S_NONE, S_NONE, S_NONE, NOMAP, 0, 255, 0, nullptr, 4, &G::setupIterations,
        &G::nullFrameHandler, nullptr, nullptr, 250),
    ROW("ipsec:ServiceTemplates", S_NONE, S_NONE, S_NONE, NOMAP, 0, 255, 0, nullptr, 4, &G::setupIterations,
        &G::nullFrameHandler, nullptr, nullptr, 250),
    ROW("ipsec:Services", S_NONE, S_NONE, S_NONE, NOMAP, 0, 255, 0, nullptr, 4, &G::setupIterations,
        &G::nullFrameHandler, nullptr, nullptr, 250),
    ROW("ipsec:IPsecTemplates", S_NONE, S_NONE, S_NONE, NOMAP, 0, 255, 0, nullptr, 4, &G::setupIterations,
        &G::nullFrameHandler, nullptr, nullptr, 250),
    ROW("xdm:Component", S_NONE, S_NONE, S_NONE, NOMAP, 0, 255, 0, nullptr, 2, &G::nullGetHandler, &G::addStaticAtts,
        nullptr, ZV3000_ATTS, 250),
    SHOWN("dd:NetworkComponentType", 3, kKerberosText, 0),
    ROW("ipsec:KerberosAuthentication", S_createKerberosSettings, S_NONE, S_setKerberosSettings, NOMAP, 0, 255, 0, KO,
        3, &G::nullGetHandler, &G::nullFrameHandler, nullptr, nullptr, 0),
    ROW("ipsec:KerberosConfig", S_NONE, S_NONE, S_addKerberosConfig, NOMAP, mirlKeyKrbConfigInfo, 2, 0, KO, 4,
        &G::mapTmKey, &G::nullFrameHandler, KO, nullptr, 250),
    ROW("dd:KDCServerAddress", S_NONE, S_appendTagValue, S_NONE, NOMAP, 0, 255, 0, kerbObj.config.kdcServer, 5,
        &G::addString, &G::nullFrameHandler, kerbObj.config.kdcServer, nullptr, 0),
    ROW("dd:ServicePrincipleRealm", S_NONE, S_appendTagValue, S_NONE, NOMAP, 0, 255, 0, kerbObj.config.principalRealm,
        5, &G::addString, &G::nullFrameHandler, kerbObj.config.principalRealm, nullptr, 0),
    SECRET("dd:Password", 5, kerbObj.config.keytabPassword, 0),
    ROW("dd:KerbEncryptionMethod", S_NONE, S_appendCurrentTagValue, S_setUnsignedIntItemKer, NOMAP, 0, 255, 0,
        T(kerbObj.config.encryptionType), 5, &G::mapIntegerKer, &G::nullFrameHandler, T(kerbObj.config.encryptionType),
        nullptr, 0),
    ROW("dd:IntegerCounter", S_NONE, S_appendCurrentTagValue, S_setUnsignedIntItem, NOMAP, 0, 255, 0,
        T(kerbObj.config.counter), 5, &G::mapInteger, &G::nullFrameHandler, T(kerbObj.config.counter), nullptr, 0),
    ROW("dd:KeyVersionNumber", S_NONE, S_appendCurrentTagValue, S_setUnsignedIntItem, NOMAP, 0, 255, 0,
        T(kerbObj.config.keyVersion), 5, &G::mapInteger, &G::nullFrameHandler, T(kerbObj.config.keyVersion), nullptr,
        0),
    ROW("dd:ClockSkew", S_NONE, S_appendCurrentTagValue, S_setUnsignedIntItem, NOMAP, 0, 255, 0,
        T(kerbObj.config.clockSkew), 5, &G::mapInteger, &G::nullFrameHandler, T(kerbObj.config.clockSkew), nullptr, 0),
    ROW("ipsec:SNTPConfig", S_NONE, S_NONE, S_addSNTPConfig, NOMAP, mirlKeyKrbSntpInfo, 2, 0, KO, 4, &G::mapTmKey,
        &G::nullFrameHandler, KO, nullptr, 250),
    ROW("dd:SNTPServerAddress", S_NONE, S_appendTagValue, S_NONE, NOMAP, 0, 255, 0, kerbObj.sntp.server, 5,
        &G::addString, &G::nullFrameHandler, kerbObj.sntp.server, nullptr, 0),
    ROW("dd:TimeSyncPeriod", S_NONE, S_appendCurrentTagValue, S_setUnsignedIntItem, NOMAP, 0, 255, 0,
        T(kerbObj.sntp.period), 5, &G::mapInteger, &G::nullFrameHandler, T(kerbObj.sntp.period), nullptr, 0),
    ROW("xdm:Metrics", S_NONE, S_NONE, S_NONE, NOMAP, 0, 255, 0, nullptr, 1, &G::nullGetHandler, &G::addEmptyTag,
        nullptr, nullptr, 0),
    ROW("xdm:Services", S_NONE, S_NONE, S_NONE, NOMAP, 0, 255, 0, nullptr, 1, &G::setupIterations, &G::nullFrameHandler,
        nullptr, nullptr, 250),
    ROW("xdm:Status", S_NONE, S_NONE, S_NONE, NOMAP, 0, 255, 0, nullptr, 1, &G::nullGetHandler, &G::addEmptyTag,
        nullptr, nullptr, 0),
    ROW("ipsec:PolicyRule", S_createRule, S_NONE, S_addRule, NOMAP, cKeyPmRule, 2, 1, TO, 0, &G::mapTmKey,
        &G::nullFrameHandler, TO, nullptr, 250),
    VAL("dd:RulePrecedence", 1, S_setUnsignedIntItem, NOMAP, &G::mapInteger, T(templateObj.rule.precedence)),
    VAL("dd:RuleStatus", 1, S_setMappedItem, MAP(RULE_STATUS_MAP), &G::mapMapped, T(templateObj.rule.state)),
    VAL("dd:RuleType", 1, S_setMappedItem, MAP(TEMPLATE_TYPE_MAP), &G::mapMapped, T(templateObj.rule.type)),
    ROW("dd:AddressTemplateName", S_NONE, S_appendTagValue, S_NONE, NOMAP, 0, 255, 0, templateObj.addressName, 1,
        &G::mapTemplateName, &G::nullFrameHandler, T(templateObj.rule.addressTemplate), nullptr, 80),
    ROW("dd:ServiceTemplateName", S_NONE, S_appendTagValue, S_NONE, NOMAP, 0, 255, 0, templateObj.serviceTemplateName,
        1, &G::mapTemplateName, &G::nullFrameHandler, T(templateObj.rule.serviceTemplate), nullptr, 250),
    PLAIN("ipsec:RuleAction", 1),
    ROW("dd:ActionType", S_NONE, S_appendCurrentTagValue, S_setMappedItem, MAP(ACTION_TYPE_MAP), 2, 255, 0,
        T(templateObj.rule.action), 2, &G::mapMapped, &G::nullFrameHandler, T(templateObj.rule.action), nullptr, 0),
    ROW("dd:IPsecTemplateName", S_NONE, S_appendTagValue, S_NONE, NOMAP, 0, 255, 0, templateObj.ipsecName, 2,
        &G::mapTemplateName, &G::nullFrameHandler, T(templateObj.rule.ipsecPolicy), nullptr, 80),
    ROW("ipsec:AddressTemplate", S_createIdTemp, S_NONE, S_setIdTemp, NOMAP, cKeyPmIdPolicy, 2, 1, TO, 0, &G::mapTmKey,
        &G::nullFrameHandler, TO, nullptr, 80),
    TXT("dd:AddressTemplateName", 1, templateObj.idPolicy.name, 250),
    VAL("dd:AddressTemplateType", 1, S_setMappedItem, MAP(ADDRESS_TEMPLATE_TYPE_MAP), &G::mapMapped,
        T(templateObj.idPolicy.kind)),
    ROW("ipsec:LocalAddressRange", S_clearAddressRange, S_NONE, S_addLocalAddressRange, MAP(ADDRESS_TYPE_MAP), 0, 255,
        0, TO, 1, &G::addAddressRange, &G::addRangeAtts, T(templateObj.idPolicy.local), nullptr, 250),
    ROW("ipsec:RemoteAddressRange", S_clearAddressRange, S_NONE, S_addRemoteAddressRange, MAP(ADDRESS_TYPE_MAP), 0, 255,
        0, TO, 1, &G::addAddressRange, &G::addRangeAtts, T(templateObj.idPolicy.remote), nullptr, 250),
    ROW("dd:IPAddressRange", S_NONE, S_NONE, S_NONE, NOMAP, 0, 255, 0, nullptr, 0, &G::nullGetHandler,
        &G::nullFrameHandler, nullptr, nullptr, 250),
    TXT("dd:IPAddressStart", 1, templateObj.addressRange.first, 46),
    TXT("dd:IPAddressEnd", 1, templateObj.addressRange.second, 46),
    ROW("dd:IPAddressPrefix", S_NONE, S_NONE, S_NONE, NOMAP, 0, 255, 0, nullptr, 0, &G::nullGetHandler,
        &G::nullFrameHandler, nullptr, nullptr, 250),
    TXT("dd:IPAddress", 1, templateObj.addressRange.first, 250),
    TXT("dd:Prefix", 1, templateObj.addressRange.second, 0),
    ROW("ipsec:ServiceTemplate", S_createServiceTemp, S_NONE, S_addServiceTemp, NOMAP, cKeyPmServiceTemplate, 2, 1, TO,
        0, &G::mapTmKey, &G::nullFrameHandler, TO, nullptr, 80),
    TXT("dd:ServiceTemplateName", 1, templateObj.serviceTemplate.name, 80),
    VAL("dd:ServiceTemplateType", 1, S_setMappedItem, MAP(SERVICE_TEMPLATE_TYPE_MAP), &G::mapMapped,
        T(templateObj.serviceTemplate.kind)),
    ROW("dd:ServiceId", S_NONE, S_appendCurrentTagValue, S_setServiceId, NOMAP, 0, 255, 0, TO, 1, &G::processServiceIDs,
        &G::nullFrameHandler, T(templateObj.serviceTemplate.services), nullptr, 250),
    ROW("ipsec:Service", S_createService, S_NONE, S_setService, NOMAP, cKeyPmIpsecService, 2, 1, TO, 0, &G::mapTmKey,
        &G::nullFrameHandler, TO, nullptr, 0),
    ROW("dd:ServiceId", S_NONE, S_appendCurrentTagValue, S_setServiceId, NOMAP, 0, 255, 0, TO, 1, &G::getServiceId,
        &G::nullFrameHandler, nullptr, nullptr, 80),
    TXT("dd:ServiceName", 1, templateObj.service.name, 80),
    VAL("dd:ServiceType", 1, S_setMappedItem, MAP(SERVICE_TYPE_MAP), &G::mapMapped, T(templateObj.service.direction)),
    ROW("dd:ConfiguredBy", S_NONE, S_NONE, S_NONE, MAP(CFGD_BY_TYPE_MAP), 0, 255, 0, TO, 1, &G::mapMapped,
        &G::nullFrameHandler, T(templateObj.service.source), nullptr, 0),
    VAL("dd:ServiceTransportType", 1, S_setMappedItem, MAP(PROTOCOL_TYPE_MAP), &G::mapMapped,
        T(templateObj.service.protocol)),
    ROW("ipsec:ServiceSendPortRange", S_clearPortRange, S_NONE, S_addSendPortRange, MAP(PORT_TYPE_MAP), 0, 255, 0, TO,
        1, &G::addPortRange, &G::addRangeAtts, T(templateObj.service.localKind), nullptr, 250),
    ROW("ipsec:ServiceRecvPortRange", S_clearPortRange, S_NONE, S_addReceivePortRange, MAP(PORT_TYPE_MAP), 0, 255, 0,
        TO, 1, &G::addPortRange, &G::addRangeAtts, T(templateObj.service.remoteKind), nullptr, 250),
    ROW("dd:PortRange", S_NONE, S_NONE, S_NONE, NOMAP, 0, 255, 0, nullptr, 0, &G::nullGetHandler, &G::nullFrameHandler,
        nullptr, nullptr, 250),
    VAL("dd:PortStart", 1, S_setUnsignedIntItem, NOMAP, &G::mapInteger, T(templateObj.portRange.low)),
    VAL("dd:PortEnd", 1, S_setUnsignedIntItem, NOMAP, &G::mapInteger, T(templateObj.portRange.high)),
    ROW("dd:Port", S_NONE, S_appendCurrentTagValue, S_setUnsignedIntItem, NOMAP, 0, 255, 0,
        T(templateObj.portRange.low), 0, &G::mapInteger, &G::nullFrameHandler, T(templateObj.portRange.low), nullptr,
        250),
    ROW("ipsec:IPsecTemplate", S_createIPsecTemp, S_NONE, S_setIPsecTemp, NOMAP, cKeyPmIpsecPolicy, 2, 1, TO, 0,
        &G::mapTmKey, &G::nullFrameHandler, TO, nullptr, 80),
    TXT("dd:IPsecTemplateName", 1, IP.name, 250),
    VAL("dd:IPsecTemplateType", 1, S_setMappedItem, MAP(TEMPLATE_TYPE_MAP), &G::mapMapped, T(IP.type)),
    ROW("ipsec:ProtocolInfo", S_saveCurrentEncrAuth, S_NONE, S_addRestoreEncrAuth, NOMAP, 0, 255, 0, TO, 1,
        &G::nullGetHandler, &G::nullFrameHandler, nullptr, nullptr, 0),
    VAL("dd:EncapsulationType", 2, S_setMappedItem, MAP(ENCAPSULATION_TYPE_MAP), &G::mapMapped, T(IP.encapsulation)),
    VAL("dd:CompressionMethod", 2, S_setBitMappedItem, MAP(COMPRESSION_METHOD_MAP), &G::getBitMappedItems,
        T(IP.reserved)),
    VAL("dd:ProtocolType", 2, S_setBitMappedItem, MAP(IPSEC_PROTO_TYPE_MAP), &G::getBitMappedItems, T(IP.protocols)),
    VALS("dd:EncryptionMethod", 2, S_setBitMappedItem, MAP(ENCRYPTION_METHOD_MAP), &G::getBitMappedItems,
         T(IP.encryption), T(templateObj.encryption)),
    VALS("dd:AuthenticationMethod", 2, S_setBitMappedItem, MAP(AUTHENTICATION_METHOD_MAP), &G::getBitMappedItems,
         T(IP.integrity), T(templateObj.authentication)),
    VAL("dd:NegotiationMethod", 1, S_setMappedItem, MAP(NEGOTIATION_TYPE_MAP), &G::addNegotiationMethod,
        T(IP.keying.keyingMode)),
    ROW("ipsec:ManualConfig", S_clearManualConfig, S_NONE, S_NONE, NOMAP, 0, 255, 0, TO, 0, &G::nullGetHandler,
        &G::nullFrameHandler, nullptr, nullptr, 250),
    ROW("dd:ESPSPIIn", S_NONE, S_appendCurrentTagValue, S_setUnsignedIntItem, NOMAP, 0, 255, 0, T(MAN.espInSpi), 1,
        &G::addCypher, &G::nullFrameHandler, T(MAN.espInSpi), nullptr, 250),
    ROW("dd:ESPSPIOut", S_NONE, S_appendCurrentTagValue, S_setUnsignedIntItem, NOMAP, 0, 255, 0, T(MAN.espOutSpi), 1,
        &G::addCypher, &G::nullFrameHandler, T(MAN.espOutSpi), nullptr, 250),
    ROW("dd:AHSPIIn", S_NONE, S_appendCurrentTagValue, S_setUnsignedIntItem, NOMAP, 0, 255, 0, T(MAN.ahInSpi), 1,
        &G::addCypher, &G::nullFrameHandler, T(MAN.ahInSpi), nullptr, 250),
    ROW("dd:AHSPIOut", S_NONE, S_appendCurrentTagValue, S_setUnsignedIntItem, NOMAP, 0, 255, 0, T(MAN.ahOutSpi), 1,
        &G::addCypher, &G::nullFrameHandler, T(MAN.ahOutSpi), nullptr, 250),
    SECRET("dd:ESPEncryptionKeyIn", 1, MAN.encIn, 33),
    SECRET("dd:ESPEncryptionKeyOut", 1, MAN.encOut, 33),
    SECRET("dd:AuthenticationKeyIn", 1, MAN.intIn, 65),
    SECRET("dd:AuthenticationKeyOut", 1, MAN.intOut, 65),
    TXT("dd:IPAddressStart", 1, IP.tunnelLocal, 46),
    TXT("dd:IPAddressEnd", 1, IP.tunnelPeer, 46),
    ROW("ipsec:IKEv1Config", S_clearIKEConfig, S_NONE, S_addPhaseOneFlags, NOMAP, 0, 255, 0, TO, 0, &G::nullGetHandler,
        &G::nullFrameHandler, nullptr, nullptr, 250),
    ROW("ipsec:PFS", S_saveCurrentDHGroups, S_NONE, S_addRestoreDHGroups, NOMAP, 0, 255, 0, TO, 1, &G::nullGetHandler,
        &G::nullFrameHandler, nullptr, nullptr, 0),
    VAL("dd:PFSFlags", 2, S_setBitMappedItem, MAP(PFS_FLAG_MAP), &G::getBitMappedItems, T(IP.pfs.mode)),
    VALS("dd:DHGroup", 2, S_setBitMappedItem, MAP(DH_GROUP_MAP), &G::getBitMappedItems, T(IP.pfs.groups),
         T(templateObj.dhGroups)),
    VAL("dd:ReplayDetection", 1, S_setMappedItem, MAP(ANTI_REPLAY_MAP), &G::mapMapped, T(IP.antiReplay)),
    VAL("dd:DHGroup", 1, S_setBitMappedItem, MAP(DH_GROUP_MAP), &G::getBitMappedItems, T(IKE.dhGroups)),
    PLAIN("ipsec:Phase1Authentication", 1),
    ROW("dd:AuthenticationType", S_NONE, S_appendCurrentTagValue, S_setAuthenticationType, MAP(PHASE_ONE_AUTH_MAP), 2,
        255, 0, TO, 2, &G::mapMapped, &G::nullFrameHandler, T(IKE.auth), nullptr, 0),
    SECRET("dd:PreSharedKey", 2, IKE.psk, 128),
    VAL("dd:Phase1NegotiationMode", 1, S_setMappedItem, MAP(IKE_PHASE_ONE_MODE_MAP), &G::mapMapped, T(IKE.reserved)),
    VAL("dd:EncryptionMethod", 1, S_setBitMappedItem, MAP(ENCRYPTION_METHOD_MAP), &G::getBitMappedItems,
        T(IKE.encryption)),
    VAL("dd:AuthenticationMethod", 1, S_setBitMappedItem, MAP(AUTHENTICATION_METHOD_MAP), &G::getBitMappedItems,
        T(IKE.integrity)),
    ROW("ipsec:Phase1SALifetime", S_clearSALife, S_NONE, S_setPhaseOneSALife, NOMAP, 0, 255, 0, TO, 1,
        &G::nullGetHandler, &G::nullFrameHandler, nullptr, nullptr, 0),
    VALS("dd:NumberSeconds", 2, S_setUnsignedIntItem, NOMAP, &G::mapPositiveInteger, T(IKE.lifetime.seconds),
         T(templateObj.lifetime.seconds)),
    VALS("dd:NumberKilobytes", 2, S_setUnsignedIntItem, NOMAP, &G::mapPositiveInteger, T(IKE.lifetime.kilobytes),
         T(templateObj.lifetime.kilobytes)),
    ROW("ipsec:Phase2SALifetime", S_clearSALife, S_NONE, S_setPhaseTwoSALife, NOMAP, 0, 255, 0, TO, 1,
        &G::nullGetHandler, &G::nullFrameHandler, nullptr, nullptr, 0),
    VAL("dd:NumberSeconds", 2, S_setUnsignedIntItem, NOMAP, &G::mapPositiveInteger, T(IP.saLifetime.seconds)),
    VAL("dd:NumberKilobytes", 2, S_setUnsignedIntItem, NOMAP, &G::mapPositiveInteger, T(IP.saLifetime.kilobytes)),
    ROW("dd:Service", S_NONE, S_NONE, S_NONE, NOMAP, 0, 255, 0, nullptr, 0, &G::copyServiceComponent, &G::addStaticAtts,
        T(serCompObj), SERVICE_ATTS, 250),
    PLAIN("bsi:BSIService", 1),
    SHOWN("bsi:serviceID", 2, serCompObj.serviceId, 64),
    SHOWN("bsi:serviceURN", 2, serCompObj.serviceUrn, 128),
    SHOWN("bsi:Name", 2, serCompObj.name, 32),
    SHOWN("bsi:Version", 2, serCompObj.version, 32),
    SHOWN("bsi:Type", 2, serCompObj.type, 32),
    SHOWN("bsi:LocationURI", 2, serCompObj.locationUri, 64),
    SHOWN("bsi:DescriptionDocURI", 2, serCompObj.descriptionUri, 64),
    SHOWN("bsi:SupportDocURI", 2, serCompObj.supportUri, 64),
    SHOWN("bsi:State", 2, serCompObj.state, 32),
    PLAIN("dd:EntryPoints", 1),
    SHOWN("dd:URI", 2, serCompObj.entryPointUri, 64),
    SHOWN("wsdl:WSDLDescription", 1, serCompObj.wsdlUri, 64),
    ROW(nullptr, S_NONE, S_NONE, S_NONE, NOMAP, 0, 255, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0),
};

const int XDM_LIB_TAG_ROWS = sizeof XDM_LIB_TAGS / sizeof XDM_LIB_TAGS[0];
static_assert(sizeof XDM_LIB_TAGS / sizeof XDM_LIB_TAGS[0] == 137, "the tag table has 137 rows");
