// The managers that store the IPsec policy and the Kerberos settings of an intent ticket within
// the set call's session.
#ifndef XDM_POLICY_MGR_H
#define XDM_POLICY_MGR_H

#include "xdmInternal.h"

// One rule of the ticket with the names of the templates it uses.
struct PolicyRule {
    PmRule rule;
    char address[81];
    char ipsec[81];
    char service[81];
};

// One service template of the ticket with the service numbers it lists.
struct ServiceTemplate {
    PmServicePolicy policy;
    char name[81];
    int32_t ids[PM_TEMPLATE_SLOTS];
    uint32_t count;
};

// A template's name as rules give it (up to 80 characters) and its stored list index.
struct XdmNameEntry {
    int32_t index;
    char name[81];
};

enum XdmItemKind {
    XDM_ITEM_NONE = 0,
    XDM_ITEM_RULE,
    XDM_ITEM_ADDRESS,
    XDM_ITEM_SERVICE_TEMPLATE,
    XDM_ITEM_SERVICE,
    XDM_ITEM_IPSEC
};
enum XdmWordKind { XDM_WORDS_ENCR_AUTH = 1, XDM_WORDS_DH = 2 };
enum XdmWordUse { XDM_USE_IPSEC = 1, XDM_USE_PFS = 2 };

class XdmIPsecPolicyMgr : public XdmMgr {
public:
    XdmIPsecPolicyMgr();

    // Element starts.
    void clearGlobalRule(templateStruct *t);
    void clearGlobalIdTemp(templateStruct *t);
    void clearGlobalServiceTemp(templateStruct *t);
    void clearGlobalService(templateStruct *t);
    void clearGlobalIPsecTemp(templateStruct *t);
    void clearGlobalP2Config(templateStruct *t, uint32_t keyingMode);
    void clearGlobalSALife(templateStruct *t);
    void clearGlobalAddressRange(templateStruct *t, const char **atts, const mgrMapEntry *map, uint32_t entries);
    void clearGlobalPortRange(templateStruct *t, const char **atts, const mgrMapEntry *map, uint32_t entries);
    void saveFlags(templateStruct *t, int words);

    // Element ends.
    void addRule(templateStruct *t, const tmSessionObject_t &object);
    void addServiceTemp(templateStruct *t, const tmSessionObject_t &object);
    void setIdTemplate(TransactionManager *s, const tmSessionObject_t &object, templateStruct *t);
    void setIPsecTemplate(TransactionManager *s, const tmSessionObject_t &object, templateStruct *t, bool tunnelGiven);
    void setService(TransactionManager *s, const tmSessionObject_t &object, templateStruct *t);
    void addAddressRange(templateStruct *t, bool local);
    void addPortRange(templateStruct *t, bool send);
    void addSALife(templateStruct *t, int phase);
    void addAndRestoreFlags(templateStruct *t, int words, int use);
    void setFlags(templateStruct *t);
    void addServiceId(templateStruct *t, uint32_t number);

    // The policy.
    void validate(const char **atts);
    void setServiceTemplates(TransactionManager *s);
    void setRules(TransactionManager *s);
    void setModified(TransactionManager *s, uint32_t value);
    void enableBypass(const char *name, TransactionManager *s, const mgrMapEntry *map, uint32_t entries);

    static int indexMap(const char *name, const XdmNameEntry *table, int count);
    static void validateIPsecTemplateBitmaps(PmIpsecPolicy *p);
    void addIPsecExceptionDetails(const char *type, const char *id, bool withCode);
    // The data fault of a value: the detail "dd:UnknownElementValue".
    void invalidValue(const char *value);

    int kind = XDM_ITEM_NONE;
    std::vector<PolicyRule> rulesVector;
    std::vector<ServiceTemplate> serviceTemplateVector;
    tmSessionObject_t rulesObject{};
    tmSessionObject_t serviceTemplatesObject{};
    XdmNameEntry addressNames[PM_ID_POLICIES]{};
    XdmNameEntry ipsecNames[PM_IPSEC_POLICIES]{};
    XdmNameEntry serviceTemplateNames[PM_SERVICE_POLICIES]{};
    int addressCount = 0, ipsecCount = 0, serviceTemplateCount = 0, serviceCount = 0;
    int32_t serviceMap[PM_TEMPLATE_SLOTS];
    // The address template read last, for the tunnel addresses of a manual template.
    PmIdPolicy lastAddress{};
    static bool manualTunnelGiven;

private:
    int write(TransactionManager *s, uint32_t key, int index, void *value, uint32_t length);
    // A template written at the next index of its table, its name then entered: false on failure.
    bool storeNamed(TransactionManager *s, uint32_t key, void *value, uint32_t length, const char *name,
                    XdmNameEntry *table, int *count);
    void setRule(TransactionManager *s, PolicyRule *rule, bool predefined, int index);
    void setManualTunnelPeerAdr(TransactionManager *s, int32_t address, int32_t ipsec);
    bool validateTemplateType(uint32_t type, const char *name);
    bool validateAddressTemplateType(PmIdPolicy *p, const char *name);
    bool checkRange(const PmIpId &range);
};

class XdmKerberosMgr : public XdmMgr {
public:
    explicit XdmKerberosMgr(kerbTempStruct *records);
    void setKerberosConfig(TransactionManager *s, const tmSessionObject_t &object, kerbTempStruct *records);
    void setSNTPConfig(TransactionManager *s, const tmSessionObject_t &object, kerbTempStruct *records);
    void addKerberosExceptionDetails(const char *name, uint32_t code);
};

// The record defaults of a Kerberos configuration set through device management.
void krbGetXDMDefaultConfigInfo(KrbConfigInfo *info);

#endif
