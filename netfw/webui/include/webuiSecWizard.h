/*
 * The security wizard's pending choices (one record for the card, filled at Start Wizard and
 * applied all at once by the review page's Finish) and the navigation every page of it shares.
 */
#ifndef WEBUI_SEC_WIZARD_H
#define WEBUI_SEC_WIZARD_H

#include <stdint.h>

#include "ewsContext.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The protocol choices, in the order of the protocols page. */
enum {
    WZD_IPXSPX,
    WZD_APPLETALK,
    WZD_DLCLLC,
    WZD_PORT9100,
    WZD_LPD,
    WZD_IPP,
    WZD_IPPS,
    WZD_CERTPULL,
    WZD_AIRPRINT,
    WZD_WINSPORT,
    WZD_WINSREG,
    WZD_FTPPRINT,
    WZD_FAXOUT,
    WZD_SLP,
    WZD_MDNS,
    WZD_MIPV4,
    WZD_WSDISCOVERY,
    WZD_WSPRINT,
    WZD_LLMNR,
    WZD_XMLSER,
    WZD_TFTP,
    WZD_CERTMS,
    WZD_CCCLOGGING,
    WZD_PROTOCOLS
};

typedef struct PolicyWizard_t {
    uint32_t level; /* 0 none, 1 basic, 2 enhanced, 3 custom */
    uint32_t warningShown;
    char adminPassword[17];
    char adminUserName[48];
    uint32_t webUiTimeout;
    uint32_t lockoutTime;
    uint32_t lockoutAttempts;
    uint32_t encryptionStrength;
    uint32_t requireHttps;
    uint32_t tlsProtocols;
    uint32_t fipsMode;
    uint32_t telnet;
    uint32_t ftpFirmwareDownload;
    uint32_t remoteConfig;
    uint32_t snmpV1V2Choice;
    uint32_t snmpV3Choice;
    uint32_t snmpV1V2CredsEntered;
    uint32_t disablePublic;
    uint32_t passwordAsSetCommunity;
    char setCommunity[256]; /* "**********": keep the configured one */
    char getCommunity[256];
    char snmpV3User[33];
    uint32_t snmpV3Passphrases;
    uint32_t authProtocol; /* 2 MD5, 3 SHA-1 */
    uint32_t privProtocol; /* 2 DES, 3 AES-128 */
    char authPassphrase[256];
    char privPassphrase[256];
    uint32_t snmpV1V2ReadOnly;
    uint32_t aclClientWarning;
    uint32_t protocols[WZD_PROTOCOLS];
    uint32_t certWizardActive;
    uint32_t lastFlag;
} PolicyWizard_t;
extern PolicyWizard_t policywizard;

/* The wizard's access-list rows (address, mask, row in use) and its "aclCheckOn". */
extern char wizip[10][20];
extern char wizsm[10][20];
extern uint32_t wizen[10];
extern uint32_t HttpAccess;

#define WZD_PLACEHOLDER "**********"

/* 1 when the wizard's FIPS choice (in wizard mode) or the card's FIPS mode is on. */
int VerifyWzdFipsMode(EwsContext_s *context);
/* Wipes the secrets the record and the wizard rows hold (password, communities, pass phrases). */
void webuiSecWizardWipe(void);
/* A wizard ended (finish, cancel, taken over): the record's secrets wiped, and the 802.1X page's
 * record when the security wizard's step left it there. */
void webuiSecWizardEnded(void);

/* A wizard page's Cancel: the wizard ends when hide is its id. */
void webuiSecWizardCancel(EwsContext_s *context, uint32_t hide);
/* A wizard page's Next or Back: 1 when hide is the running security wizard's id (its last
 * step and the connection's wizardId refreshed). */
int webuiSecWizardStep(EwsContext_s *context, uint32_t hide);
/* The connection's wizardRestore := value. */
void webuiSecWizardRestore(EwsContext_s *context, uint32_t value);
/* 1 when the custom level has its 802.1X step (between the protocols and the review). */
int webuiSecWizardDot1xStep(void);
/* 1 when the connection's pages are served from the wizard's record. */
int webuiSecWizardMode(EwsContext_s *context);

/* The stored access list's entry i as shown on the access-list page: its address (empty for
 * 0.0.0.0; en[i] 1 when not empty) and its mask (empty for 255.255.255.255 and 0.0.0.0). */
char *accessList_getIpAddr(uint32_t i);
char *accessList_getSubnetMask(uint32_t i);
extern uint32_t en[10];
/* The wizard's rows and HttpAccess from the stored list. */
void getAclListToWizVariables(void);
/* At most 15 characters of text, digits and '.' kept, every other byte '*' (size >= 16). */
void sanitizeAclIP(const char *text, char *out);

/* The wizard pages' form handlers. */
void *ewaFormServe_welcomeForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_welcomeForm(EwsContext_s *context, void *values);
void *ewaFormServe_levelForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_levelForm(EwsContext_s *context, void *values);
void *ewaFormServe_wizarderrorForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_wizarderrorForm(EwsContext_s *context, void *values);
void *ewaFormServe_mgmtprotoForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_mgmtprotoForm(EwsContext_s *context, void *values);
void *ewaFormServe_snmpForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_snmpForm(EwsContext_s *context, void *values);
void *ewaFormServe_snmplegacyForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_snmplegacyForm(EwsContext_s *context, void *values);
void *ewaFormServe_snmpv1v2credsForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_snmpv1v2credsForm(EwsContext_s *context, void *values);
void *ewaFormServe_protocolsForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_protocolsForm(EwsContext_s *context, void *values);
void *ewaFormServe_reviewForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_reviewForm(EwsContext_s *context, void *values);
void *ewaFormServe_httpmgmtForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_httpmgmtForm(EwsContext_s *context, void *values);
void *ewaFormServe_passwordForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_passwordForm(EwsContext_s *context, void *values);
void *ewaFormServe_ZvLogoff(EwsContext_s *context, void *values);
void *ewaFormSubmit_ZvLogoff(EwsContext_s *context, void *values);
void *ewaFormServe_snmpv3credsForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_snmpv3credsForm(EwsContext_s *context, void *values);
void *ewaFormServe_aclForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_aclForm(EwsContext_s *context, void *values);
/* The access-list page's row cells: which 1 the row's colour, 2 its number (from 1). */
char *ACLQueueEntry(EwsContext_s *context, int which);

/* One-line summaries (NLS texts, or a TLS version list) of the wizard's pending choices and of the
 * stored configuration; null where nothing is shown. */
char *webWzdSnmpv3StatusString(EwsContext_s *context, const PolicyWizard_t *w);
char *webWzdSnmpv1v2StatusString(EwsContext_s *context, const PolicyWizard_t *w);
char *webWzdSnmpSetCommunityNameSet(EwsContext_s *context, const PolicyWizard_t *w);
char *webWzdSnmpGetCommunityNameSet(EwsContext_s *context, const PolicyWizard_t *w);
char *webWzdEncryptionStrengthString(EwsContext_s *context, const PolicyWizard_t *w);
char *webWzdRequireHTTPSString(EwsContext_s *context, const PolicyWizard_t *w);
char *webWzdAccessControlEnabledString(EwsContext_s *context, const PolicyWizard_t *w);
char *webWzdSSLProtocolString(EwsContext_s *context, const PolicyWizard_t *w);
char *webWizAdminPwdSetString(EwsContext_s *context, const PolicyWizard_t *w);
char *webSecurityEncryptionStrengthString(EwsContext_s *context);
char *webSecurityRequireHTTPSString(EwsContext_s *context);
char *webAccessControlEnabledString(EwsContext_s *context);
char *webSecuritySnmpv1v2StatusString(EwsContext_s *context);
char *webSecuritySnmpGetCommunityNameSet(EwsContext_s *context);
char *webSecuritySnmpSetCommunityNameSet(EwsContext_s *context);
char *webSecuritySnmpv3UsernameString(EwsContext_s *context);
char *webSecuritySSLProtocol(EwsContext_s *context);
char *webSSLProtocolDefaultString(EwsContext_s *context);

/* The web time-out and account lock-out values of the password, review, status and reset pages,
 * the advanced password note, the review's secure-state condition and the user slots' names and
 * passwords: none of them is kept on this card, so each answers no value (null; as a condition,
 * false). */
char *webui_Std_AdvancedPwdNote(EwsContext_s *context);
char *webui_Std_AccLockoutTimeNote(EwsContext_s *context);
char *webui_Std_webTimeOutNote(EwsContext_s *context);
char *webui_Std_AccLockAttemptNote(EwsContext_s *context);
char *webWizawebTimeout(EwsContext_s *context);
char *webWizAcclockout(EwsContext_s *context);
char *webWizlockoutAttempt(EwsContext_s *context);
char *webTimeoutState(EwsContext_s *context);
char *webAcclockoutState(EwsContext_s *context);
char *webAcclockoutAttemptState(EwsContext_s *context);
char *webTimeoutDefState(EwsContext_s *context);
char *webAcclockoutDefState(EwsContext_s *context);
char *webAcclockoutDefAttemptState(EwsContext_s *context);
char *getSecureState(EwsContext_s *context);
char *SecWebUI_getUsername(EwsContext_s *context, int slot);
char *SecWebUI_getPassword(EwsContext_s *context, int slot);

/* The cipher table's rows of "/websecurity/encr_strength_list.html" (3500-byte static text). */
char *getEncryList(EwsContext_s *context);

#ifdef __cplusplus
}
#endif
#endif
