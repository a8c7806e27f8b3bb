/* The stored IPsec and firewall policy: rules, address templates, service templates and IPsec
 * policies, kept as raw records in structure keys of the data manager (dmKeys4F.h), element by
 * element; the predefined templates and presets the administrator builds them from. Index
 * fields hold PM_INDEX_NONE (-10) for "none"; a record is free when its kind (type) is
 * PM_KIND_FREE. */
#ifndef PM_POLICY_H
#define PM_POLICY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PM_INDEX_NONE (-10)
#define PM_TEMPLATE_USED (-9)
#define PM_KIND_FREE 0x10000000u
#define PM_KIND_CUSTOM 0x20000000u

#define PM_RULES 12
#define PM_HI_LVL_RULES 13
#define PM_ID_POLICIES 8
#define PM_HI_LVL_ID_POLICIES 13
#define PM_SERVICE_POLICIES 10
#define PM_IPSEC_POLICIES 5
#define PM_TEMPLATE_SLOTS 64
#define PM_ADDRESS_TEXT 46

/* Template families of pmGetDefaultTemplate and the enumeration. */
enum { PM_FAMILY_SERVICE = 0, PM_FAMILY_ADDRESS = 1, PM_FAMILY_IPSEC = 2, PM_FAMILY_RULE = 3 };

/* ---- A rule (28 bytes). */
enum { PM_ACTION_NONE = 0, PM_ACTION_IPSEC = 1, PM_ACTION_ALLOW = 2, PM_ACTION_REJECT = 3, PM_ACTION_DROP = 4 };
enum { PM_RULE_ACTIVE = 0, PM_RULE_INACTIVE = 1, PM_RULE_FREE_STATE = 2 };
#define PM_RULE_DEFAULT_1 1u
#define PM_RULE_DEFAULT_2 2u
#define PM_PRECEDENCE_HI_LVL 90000000u

typedef struct PmRule {
    uint32_t action; /* PM_ACTION_ */
    uint32_t state; /* PM_RULE_ */
    uint32_t type; /* 1, 2 the default rules, PM_KIND_CUSTOM an administrator's, PM_KIND_FREE */
    uint32_t precedence; /* configured 1 to 90000000; high-level above */
    int32_t addressTemplate;
    int32_t ipsecPolicy; /* action 1 only */
    int32_t serviceTemplate;
} PmRule;

/* ---- An address template (276 bytes): two sides. */
enum {
    PM_ID_V4_ADDR = 0,
    PM_ID_V4_RANGE = 1,
    PM_ID_V4_PREFIX = 2,
    PM_ID_V4_ALL = 3,
    PM_ID_V6_ADDR = 4,
    PM_ID_V6_RANGE = 5,
    PM_ID_V6_PREFIX = 6,
    PM_ID_V6_ALL = 7,
    PM_ID_NONE = 8
};

typedef struct PmIpId {
    uint32_t kind; /* PM_ID_ */
    char first[PM_ADDRESS_TEXT]; /* the address, a range's first address or a prefix */
    char second[PM_ADDRESS_TEXT]; /* "0", a range's last address or a prefix length */
} PmIpId;

typedef struct PmIdPolicy {
    uint32_t kind; /* a predefined template bit, PM_KIND_CUSTOM or PM_KIND_FREE */
    char name[80];
    PmIpId local;
    PmIpId remote;
} PmIdPolicy;

/* ---- A service template (344 bytes): indices into the IPsec service table. */
typedef struct PmServicePolicy {
    int32_t useMark; /* PM_TEMPLATE_USED, or PM_INDEX_NONE */
    uint32_t kind; /* a template bit, PM_KIND_CUSTOM, PM_KIND_FREE */
    char name[80];
    int32_t services[PM_TEMPLATE_SLOTS]; /* PM_INDEX_NONE for an empty slot */
} PmServicePolicy;

/* ---- An IPsec policy (956 bytes). From offset 84 the keying: the IKE view or manual keys. */
enum { PM_KEYING_NONE = 0, PM_KEYING_IKE = 1, PM_KEYING_MANUAL = 2 };
enum { PM_AUTH_NONE = 0, PM_AUTH_PSK = 1, PM_AUTH_CERT = 2, PM_AUTH_KERBEROS = 3 };
#define PM_LIFETIME_NONE 1u
#define PM_LIFETIME_SECONDS 2u
#define PM_LIFETIME_KB 4u
#define PM_PROTO_NONE 1u
#define PM_PROTO_AH 2u
#define PM_PROTO_ESP 4u
#define PM_PSK_TEXT 128
#define PM_NATT_PORT 2746u

typedef struct PmSaLifetime {
    uint32_t flags; /* PM_LIFETIME_ */
    uint32_t seconds;
    uint32_t kilobytes;
} PmSaLifetime;

/* An IKEv2 pre-shared key: encoding 1 text, 2 hexadecimal. */
typedef struct PmIkePsk {
    uint32_t encoding;
    uint32_t length;
    char key[PM_PSK_TEXT];
} PmIkePsk;

/* An IKE identity: type 1 to 5 (4 an e-mail address). */
typedef struct PmIkeIdentity {
    uint32_t type;
    uint32_t length;
    char value[PM_PSK_TEXT];
} PmIkeIdentity;

/* The IKE view from offset 88. The IKEv1 key is 128 characters without a terminator when full. */
typedef struct PmIkeP1Info {
    PmSaLifetime lifetime;
    uint32_t dhGroups;
    uint32_t encryption;
    uint32_t integrity;
    uint32_t reserved; /* 0 */
    uint32_t auth; /* PM_AUTH_ */
    union {
        char psk[PM_PSK_TEXT];
        struct {
            uint32_t idCertKey; /* certificates: the keys of the identity and CA certificates */
            uint32_t caCertKey;
        } cert;
    };
    uint32_t version; /* 1 IKEv1, 2 IKEv2 */
    uint32_t remoteAuth;
    PmIkePsk localPsk;
    PmIkePsk remotePsk;
    PmIkeIdentity localId;
    PmIkeIdentity remoteId;
} PmIkeP1Info;

/* The manual-key view from offset 88: key texts, one character per key byte. */
typedef struct PmManualKeys {
    uint32_t espInSpi;
    uint32_t espOutSpi;
    uint32_t ahInSpi;
    uint32_t ahOutSpi;
    uint32_t compression[2];
    char encIn[33];
    char encOut[33];
    char intIn[65];
    char intOut[65];
    char unused[492];
} PmManualKeys;

/* The part of an IPsec policy from offset 84. */
typedef struct PmIkeP2 {
    uint32_t keyingMode; /* PM_KEYING_ */
    union {
        PmIkeP1Info ike;
        PmManualKeys manual;
    };
} PmIkeP2;

typedef struct PmPfs {
    uint32_t on;
    uint32_t groups;
    uint32_t mode; /* 1 while off; 2, 4, 8 while on */
} PmPfs;

typedef struct PmNatt {
    uint32_t on;
    uint32_t port;
} PmNatt;

typedef struct PmIpsecPolicy {
    char name[80];
    uint32_t type; /* PM_KIND_CUSTOM in use, PM_KIND_FREE */
    PmIkeP2 keying;
    char tunnelPeer[PM_ADDRESS_TEXT]; /* "0" when none */
    char tunnelLocal[PM_ADDRESS_TEXT];
    PmSaLifetime saLifetime;
    PmPfs pfs;
    uint32_t encapsulation; /* 0 transport, 1 tunnel */
    PmNatt natt;
    uint32_t protocols; /* PM_PROTO_ */
    uint32_t antiReplay;
    uint32_t encryption; /* 1 none, 2, 4, 8, 16, 32 */
    uint32_t integrity; /* 1 none, 2 ... 64 */
    uint32_t reserved; /* 1 */
    uint32_t flags;
    uint32_t esn; /* 1 32-bit, 2 64-bit, 3 both */
} PmIpsecPolicy;

/* The outbound integrity key of the older IPsec policy layout starts at offset 199. */
#define PM_OLD_INT_OUT_OFFSET 199
#define PM_INT_OUT_OFFSET 243

/* ---- Free records. */
void pmGetFreeServicePolicy(PmServicePolicy *policy);
void pmGetFreeRule(PmRule *rule);
void pmGetDefaultIpId(PmIpId *side);
void pmGetFreeIdPolicy(PmIdPolicy *policy);
void pmGetDefaultSaLifetime(PmSaLifetime *lifetime);
/* The part from offset 84 for keying mode 1 or 2; null for another mode. */
PmIkeP2 *pmGetDefaultIkeP2(PmIkeP2 *block, uint32_t keyingMode);

/* ---- Predefined templates. Service templates are filled from the registered services. */
/* Fills one record; the number of records that follow within the template, or -1. */
int pmGetDefaultTemplate(void *record, uint32_t bit, int family, int variant);
/* The message id of a template's name (pmNames.h), or -1. */
int pmGetTemplateName(uint32_t bit, int family, int plain, int deprecated);
/* The name's text in the current language into text (size bytes): 0 or -1. */
int pmGetTemplateNameText(uint32_t bit, int family, int plain, int deprecated, char *text, int size);
uint32_t pmGetPreDefinedTemplates(int family, int older);
uint32_t pmGetNonEmptyPreDefinedTemplates(int family, int older);
uint32_t pmGetNextPreDefinedTemplate(uint32_t mask, uint32_t previous, int family, int single);
int pmGetNumPreDefinedTemplates(uint32_t mask, int family, int single);
int pmGetNumRulesByTemplate(uint32_t bit, int family);
int pmGetPreDefinedTemplateByIpId(const PmIpId *side);
int pmGetIdTemplateNameToDisplay(const PmIdPolicy *policy, char *text);
/* The address family of an address text (AF_INET, AF_INET6), or -1. */
int pmGetIpVersion(const char *text);
/* Adds every service of the table key that carries the bit to the template (first empty slot,
 * unless held already): 0, or 0x1000002 when slot 63 is needed and in use. Reads the data
 * manager; the session variant is pmAddServiceToTemplateByType. */
int pmFillTemplateByType(PmServicePolicy *policy, uint32_t bit, uint32_t key);

/* The texts of the names (English), by message id. */
const char *pmTemplateText(int messageId);

#ifdef __cplusplus
}
static_assert(sizeof(PmRule) == 28, "PmRule is stored as 28 bytes");
static_assert(sizeof(PmIpId) == 96, "PmIpId is stored as 96 bytes");
static_assert(sizeof(PmIdPolicy) == 276, "PmIdPolicy is stored as 276 bytes");
static_assert(sizeof(PmServicePolicy) == 344, "PmServicePolicy is stored as 344 bytes");
static_assert(sizeof(PmIkeP1Info) == 712, "the IKE view spans offsets 88 to 799");
static_assert(sizeof(PmManualKeys) == sizeof(PmIkeP1Info), "the two views share offsets 88 to 799");
static_assert(sizeof(PmIpsecPolicy) == 956, "PmIpsecPolicy is stored as 956 bytes");
static_assert(__builtin_offsetof(PmIpsecPolicy, keying.manual.intOut) == PM_INT_OUT_OFFSET, "manual-key layout");
static_assert(__builtin_offsetof(PmIpsecPolicy, keying.ike.version) == 248, "IKE view layout");
static_assert(__builtin_offsetof(PmIpsecPolicy, tunnelPeer) == 800, "tunnel addresses at 800");
static_assert(__builtin_offsetof(PmIpsecPolicy, saLifetime) == 892, "IPsec SA at 892");
#endif
#endif
