/*
 * The IPsec/firewall pages: the rule wizard's working copy (one for every browser; the wizard
 * record of webuiWizard.h admits one wizard at a time), its messages, the commit's wait for the
 * network to come back, the template look-ups, the rule-table cells, and the pages' handlers.
 * Every function runs in the web server's task.
 */
#ifndef WEBUI_IPSEC_H
#define WEBUI_IPSEC_H

#include <stdint.h>

#include "ewsContext.h"
#include "pmPolicy.h"
#include "pmService.h"
#include "webuiForms.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { WEBUI_IPSEC_USER_RULES = 10, WEBUI_IPSEC_FIRST_USER_SLOT = 2, WEBUI_IPSEC_NAME = 80 };
/* pmIsFull's answer for a full table; pmDelCachedTemplate's for a template in use. */
#define WEBUI_IPSEC_FULL 0x1000002
#define WEBUI_IPSEC_IN_USE 0x1000004
/* getIndexCofigured's answer for a name no entry has. */
#define WEBUI_IPSEC_NOT_STORED 500

/* The templates of one user rule: stored at the wizard's start, or built in this run.
 * address PM_INDEX_NONE: the slot is free. */
typedef struct IpsecRuleTemplates {
    int32_t address;
    int32_t service;
    int32_t ipsec;
} IpsecRuleTemplates;

typedef struct IpsecRuleStatus {
    uint32_t position;
    uint32_t disabled;
} IpsecRuleStatus;

typedef struct IpsecConfigInfo_t {
    uint32_t wizardMode; /* 0..5 new/selected address, service, IPsec template; 8, 9 views; 10 ended */
    PmServicePolicy serviceTemplate;
    uint32_t keyingChoice;
    PmIpsecPolicy policy;
    uint32_t selectedTemplate; /* 1-based position in the IPsec template list, 0 none */
    char selectedTemplateName[WEBUI_IPSEC_NAME];
    uint32_t dhGroupTarget;
    uint32_t ikeRetries, ikeRetryTimer, dpdTimer;
    uint32_t spiFormat, keyFormat;
    uint32_t defaultIkeTemplate;
    PmIdPolicy addressTemplate;
    PmRule viewedRule;
    uint32_t ruleAction[WEBUI_IPSEC_USER_RULES]; /* by rule slot 2..11 */
    uint32_t defaultActionChoice; /* 2 allow, 4 drop, 0 none */
    char addressTemplateName[WEBUI_IPSEC_NAME];
    char serviceTemplateName[WEBUI_IPSEC_NAME];
    uint32_t ruleCount; /* the slot of the rule being built (pmIsFull at the start) */
    uint32_t selectedAddressTemplate, selectedServiceTemplate; /* 1-based list positions */
    uint32_t certificateStep;
    uint32_t ipsecEnabled;
    uint32_t pfsSession;
    IpsecRuleTemplates ruleSnapshot[WEBUI_IPSEC_USER_RULES];
    uint32_t modifiedRule;
} IpsecConfigInfo_t;

extern IpsecConfigInfo_t ipsecConfigInfo;
#define WEBUI_IPSEC_RESULT 3071
extern char ipsec_result_buf[WEBUI_IPSEC_RESULT + 1];
extern uint32_t ipsec_result_flag;
extern IpsecRuleStatus ruleStatusWizard[WEBUI_IPSEC_USER_RULES];
extern uint32_t okPressed;
extern PmIdPolicy idPolicyGlbl[PM_ID_POLICIES];
extern uint32_t Ctr;
extern int32_t Counter;
extern uint32_t valctr;

/* ---- the wizard state */
int isInModifyMode(uint32_t mode);
/* The action entry of rule slot 2..11; null for any other slot. */
uint32_t *webuiIpsecActionOfSlot(uint32_t slot);
/* Blocks until the IPv4 stack went down and up again after the policy was re-applied (at most
 * about 14 s of the card's clock). */
void waitForIPSecReconfig(void);
/* After a stored template changed: sets the policy-changed flag when an enabled user rule uses
 * it (kind 33 address, 34 service, 35 IPsec template); 1 when set. */
int notifyModifyIPSec(int32_t index, uint32_t kind);
/* 0x1000004 when a rule of the wizard (stored or built in this run) names index in column
 * (0 address, 1 service, 2 IPsec), else 0. */
int pmDelCachedTemplate(int32_t index, uint32_t column);
/* 0 when text is a decimal number the pages take (at most length digits, no sign, no leading
 * zero, "0" itself), else -1. */
int istrndigit(const char *text, int length, int isUnsigned);

/* ---- messages: NLS text id and "<br />" appended to ipsec_result_buf (cut at its end). */
void webuiIpsecMessage(EwsContext_s *context, int id);
/* ipsec_result_flag 1, the error-back page number, the reply "/error_back.htm". */
void *webuiIpsecErrorBack(EwsContext_s *context, uint32_t backPage);

/* ---- the main page's reorder: the taken rows' positions (count of them, n user rules,
 * submitted rows): 0 when they are a permutation of 1..n, else the message id (370, 6440,
 * 4824 for a repeated position). */
int webuiIpsecCheckOrder(const uint32_t *positions, uint32_t taken, uint32_t n, uint32_t submitted);

/* ---- template look-ups */
int getIndexCofigured(uint32_t key, const char *name);
uint32_t getTemplateTypeFromIndex(uint32_t position, int kind);
uint32_t getCurrentPdTempType(uint32_t n, int kind, int single);
int testIpv4(int mode);
int testIpv6(int mode);
char *getEnglishPolicyName(uint32_t key, uint32_t number, int kind);
/* The number of user rules: the first free rule slot minus 2 (10 when full), 0 on failure. */
uint32_t webuiIpsecUserRules(void);

/* ---- rule-table cells */
char *getIPsecRuleList(EwsContext_s *context, int column, uint32_t slot);
char *getIPsecSummaryList(EwsContext_s *context, int column, uint32_t position);
char *webui_Std_DPDRange(EwsContext_s *context);

/* The archive's values of the IPsec pages (cursors, cells, conditions) by value id. */
void *webuiIpsecValue(EwsContext_s *context, uint32_t id);

/* ---- the pages */
void *ewaFormServe_IPsecmain(EwsContext_s *context, void *values);
void *ewaFormSubmit_IPsecmain(EwsContext_s *context, void *values);
void *ewaFormServe_ipsecDelForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_ipsecDelForm(EwsContext_s *context, void *values);
void *ewaFormServe_IPsecConfirm(EwsContext_s *context, void *values);
void *ewaFormSubmit_IPsecConfirm(EwsContext_s *context, void *values);
void *ewaFormServe_AdvancedOpt(EwsContext_s *context, void *values);
void *ewaFormSubmit_AdvancedOpt(EwsContext_s *context, void *values);
void *ewaFormServe_IPsecAddrtmpl(EwsContext_s *context, void *values);
void *ewaFormSubmit_IPsecAddrtmpl(EwsContext_s *context, void *values);
void *ewaFormSelect_addrlist(EwsContext_s *context, VorawebOption *option, void *handle);
void *ewaFormServe_ipsecTmplDelForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_ipsecTmplDelForm(EwsContext_s *context, void *values);
void *ewaFormServe_IPsecSrvtmpl(EwsContext_s *context, void *values);
void *ewaFormSubmit_IPsecSrvtmpl(EwsContext_s *context, void *values);
void *ewaFormSelect_ServiceTemplates(EwsContext_s *context, VorawebOption *option, void *handle);
void *ewaFormServe_IPsecAction(EwsContext_s *context, void *values);
void *ewaFormSubmit_IPsecAction(EwsContext_s *context, void *values);
void *ewaFormServe_IPsecSummary(EwsContext_s *context, void *values);
void *ewaFormSubmit_IPsecSummary(EwsContext_s *context, void *values);

/* ---- the IPsec template steps */
/* The template the details page shows; the manual keys as typed (wiped once taken: only the
 * template keeps a key); the template list's position. */
extern PmIpsecPolicy ipsecPolicyview;
extern char espEncrKeyIn[65], espEncrKeyOut[65], authKeyIn[129], authKeyOut[129];
extern uint32_t customIPsecIndexCfgd;
void webuiIpsecForgetKeys(void);
/* An SPI text, hexadecimal (hex 1) or decimal, the whole text a number in the signed 32-bit
 * range: 0 with the value, else -1. */
int webuiIpsecParseSpi(const char *text, int hex, uint32_t *out);

/* The chosen address template's first local and remote addresses ("0" for a predefined one),
 * and those of the template being modified (47-byte static buffers). */
char *getAddrTmpllocalID(EwsContext_s *context);
char *getAddrTmplremoteID(EwsContext_s *context);
char *getAddrModifyTmpllocalID(EwsContext_s *context);
char *getAddrModifyTmplremoteID(EwsContext_s *context);
void *isAddressTemplateRangeSupported(EwsContext_s *context);
int chkifAddrRngSupported(uint32_t slot);
int ValSelAdrModify(int mode);
int ValSelAdrModifyv6(int mode);
int getSelectedIndexById(const PmIpId *side, int strict);
void *isServiceTemplatePortrangeSupported(EwsContext_s *context);

/* The details and preview texts (items of the template details page and of the IKE defaults
 * preview), the step titles, the manual keys' algorithm line, the IKE version conditions. */
char *getIPsecPolicyList(EwsContext_s *context, int item);
char *getIPsecIKEDefaultList(EwsContext_s *context, int item);
int checkifIKEv1Supported(uint32_t slot);
int checkifIKEv2Supported(uint32_t slot);
char *getIpsecSubTitle(EwsContext_s *context, int page);
char *getManConfigInfo(EwsContext_s *context);
/* The archive's values of the template pages by value id. */
void *webuiIpsecTemplateValue(EwsContext_s *context, uint32_t id);
char *advnIKESetting(EwsContext_s *context);
char *validatebutton(EwsContext_s *context);
char *advancedbutton(EwsContext_s *context);
char *addRulebutton(EwsContext_s *context);
char *createAnRulebutton(EwsContext_s *context);
char *delbutton(EwsContext_s *context);
char *delRulebutton(EwsContext_s *context);
char *editbutton(EwsContext_s *context);
char *modifyButton(EwsContext_s *context);
char *newbutton(EwsContext_s *context);
/* The number of non-empty predefined service templates in decimal. */
char *getCustomTemplateCount(EwsContext_s *context);
char *getProtocolType(uint32_t protocol);
char *getServiceType(EwsContext_s *context, const PmService *service);
char *getServicePortDetails(EwsContext_s *context, uint32_t first, uint32_t last, uint32_t kind);

/* The service lists of the service template pages (one static copy): the registered custom
 * services, the other registered ones, the pending new ones, the chosen ones. */
typedef struct IpsecSelectedService {
    uint32_t inUse;
    PmService service;
} IpsecSelectedService;
extern PmService allCustomServices[PM_REG_SERVICES], allPredefServices[PM_REG_SERVICES],
    newCustomServices[PM_REG_SERVICES];
extern IpsecSelectedService selectedServiceList[PM_REG_SERVICES];
extern uint32_t serv_list_counter, servicecounter, maxRegisteredSrvRows;
void *ewaFormServe_ServTemplCreate(EwsContext_s *context, void *values);
void *ewaFormSubmit_ServTemplCreate(EwsContext_s *context, void *values);
void *ewaFormServe_SelectCustServ(EwsContext_s *context, void *values);
void *ewaFormSubmit_SelectCustServ(EwsContext_s *context, void *values);
char *selectSrvbutton(EwsContext_s *context);
char *MngCusSrvbutton(EwsContext_s *context);
/* The archive's values of the service template pages' rows by value id. */
void *webuiIpsecServiceValue(EwsContext_s *context, uint32_t id);
/* The address template view: the separator of the row's identity (side 1 local, 2 remote; mode
 * 3), its page values by value id, its form. */
char *getIpsecIDList(EwsContext_s *context, int side, int mode);
void *webuiIpsecAddressViewValue(EwsContext_s *context, uint32_t id);
void *ewaFormServe_IPsecVIdetails(EwsContext_s *context, void *values);
void *ewaFormSubmit_IPsecVIdetails(EwsContext_s *context, void *values);
/* The IPsec template details page: its page values by value id (the details items, the
 * conditions), its form; 1 when a service of the stored rule's service template has a port
 * range. */
void *webuiIpsecPolicyViewValue(EwsContext_s *context, uint32_t id);
int chkifSrvPortRngSupported(uint32_t slot);
void *ewaFormServe_IPsecPoldetails(EwsContext_s *context, void *values);
void *ewaFormSubmit_IPsecPoldetails(EwsContext_s *context, void *values);
/* The service template view and the custom services page: the row cell of the current pass
 * (column 2 name, 3 protocol, 4 kind, 6 local ports, 7 remote ports; "&nbsp;" when empty), the
 * custom services' count, the page values, the forms. */
char *getIPsecTmpList(EwsContext_s *context, int column);
uint32_t getViewCount(void);
void *webuiIpsecServiceViewValue(EwsContext_s *context, uint32_t id);
void *ewaFormServe_IPsecSrvTmpdetails(EwsContext_s *context, void *values);
void *ewaFormSubmit_IPsecSrvTmpdetails(EwsContext_s *context, void *values);
void *ewaFormServe_IPsecsrvdetails(EwsContext_s *context, void *values);
void *ewaFormSubmit_IPsecsrvdetails(EwsContext_s *context, void *values);
/* The wizard pages' flow check: true (the context) when the connection is not the one that runs
 * the wizard, or no wizard runs; the page then includes the main page in its place. */
void *webuiIpsecFlowBroken(EwsContext_s *context);
/* The wizard id a page outside the wizard's order (a view, the preview) carries in its "Hide":
 * the running wizard's on the connection that runs it, else 0 (another browser never learns it). */
uint32_t webuiIpsecShownWizardId(EwsContext_s *context);
void *ewaFormServe_CstServicecfg(EwsContext_s *context, void *values);
void *ewaFormSubmit_CstServicecfg(EwsContext_s *context, void *values);
void *ewaFormSelect_configdnewService(EwsContext_s *context, VorawebOption *option, void *handle);

void *ewaFormServe_IPsectmplcfg(EwsContext_s *context, void *values);
void *ewaFormSubmit_IPsectmplcfg(EwsContext_s *context, void *values);
void *ewaFormSelect_ipsecTemplates(EwsContext_s *context, VorawebOption *option, void *handle);
void *ewaFormServe_IPsecTmpCreate(EwsContext_s *context, void *values);
void *ewaFormSubmit_IPsecTmpCreate(EwsContext_s *context, void *values);
void *ewaFormSelect_ipsec_IKEdefLst(EwsContext_s *context, VorawebOption *option, void *handle);
void *ewaFormServe_IPsecIKEDefdetails(EwsContext_s *context, void *values);
void *ewaFormSubmit_IPsecIKEDefdetails(EwsContext_s *context, void *values);
void *ewaFormServe_IPsecProtocfg(EwsContext_s *context, void *values);
void *ewaFormSubmit_IPsecProtocfg(EwsContext_s *context, void *values);
void *ewaFormServe_ManualKeycfg(EwsContext_s *context, void *values);
void *ewaFormSubmit_ManualKeycfg(EwsContext_s *context, void *values);
/* The IKE steps: identity and authentication, phase 1, the Diffie-Hellman groups, the advanced
 * settings; the certificate identities and the two group lists. */
void *ewaFormServe_IPsecIdenAuth(EwsContext_s *context, void *values);
void *ewaFormSubmit_IPsecIdenAuth(EwsContext_s *context, void *values);
void *ewaFormSelect_LocalCertIdentityType(EwsContext_s *context, VorawebOption *option, void *handle);
void *ewaFormServe_IKEAuthcfg(EwsContext_s *context, void *values);
void *ewaFormSubmit_IKEAuthcfg(EwsContext_s *context, void *values);
void *ewaFormSelect_IPsec_diffgroup(EwsContext_s *context, VorawebOption *option, void *handle);
void *ewaFormSelect_IPsec_dhgrp(EwsContext_s *context, VorawebOption *option, void *handle);
void *ewaFormServe_DHGrpcfg(EwsContext_s *context, void *values);
void *ewaFormSubmit_DHGrpcfg(EwsContext_s *context, void *values);
void *ewaFormServe_IKEAdvanced(EwsContext_s *context, void *values);
void *ewaFormSubmit_IKEAdvanced(EwsContext_s *context, void *values);
void *ewaFormServe_AddrTemplCreate(EwsContext_s *context, void *values);
void *ewaFormSubmit_AddrTemplCreate(EwsContext_s *context, void *values);
void *ewaFormSelect_IPv4addr_list(EwsContext_s *context, VorawebOption *option, void *handle);
void *ewaFormSelect_addr_prelist(EwsContext_s *context, VorawebOption *option, void *handle);
void *ewaFormSelect_addr_prermtelist(EwsContext_s *context, VorawebOption *option, void *handle);

#ifdef __cplusplus
}
#endif
#endif
