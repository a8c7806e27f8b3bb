/*
 * The predicates the pages ask to show or hide sections, rows, options and tabs: the fixed
 * build settings of this card model (one value each, from one table) and the ones that read
 * the data store, another module, the wizard record or the request. Truth values are 0 or 1
 * unless a function says otherwise; the request predicates answer a pointer (non-null true).
 */
#ifndef WEBUI_PREDICATES_H
#define WEBUI_PREDICATES_H

#include <stdint.h>

#include "ewsContext.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The fixed predicates: name and value. */
#define WEBUI_FIXED_PREDICATES(X)                 \
    X(isDSECUTILS_HIGHER_RSAKEYSIZE_SUPPORTED, 1) \
    X(isKeySupported, 0)                          \
    X(isDDNSEnabled, 1)                           \
    X(IsUSB2BpAvailable, 0)                       \
    X(IsLAAFeatureAvailable, 1)                   \
    X(includeEAPCustomOption, 0)                  \
    X(isDot1xFailOverAvailable, 1)                \
    X(isWINSEnabled, 1)                           \
    X(IsSNMPv3Package, 1)                         \
    X(IsSSLPackage, 1)                            \
    X(IsSLPPackage, 1)                            \
    X(IsSYSLogPackage, 1)                         \
    X(IsESLPackage, 1)                            \
    X(IsACLPackage, 1)                            \
    X(isIPv6Enable, 1)                            \
    X(isHttpDldOptionEnable, 0)                   \
    X(isLLMNREnabled, 1)                          \
    X(isWINSPortEnabled, 1)                       \
    X(isTftpFilePullDownEnabled, 1)               \
    X(isWPADEnabled, 0)                           \
    X(isMdnsEnabled, 1)                           \
    X(isIPPEnabled, 1)                            \
    X(isDNSSuffixEnabled, 1)                      \
    X(IsTcpDefaultIPAvailable, 1)                 \
    X(isOkimbe, 0)                                \
    X(isObasse, 0)                                \
    X(isOcarne, 0)                                \
    X(isTELNET, 1)                                \
    X(isFTPPrintAvailable, 1)                     \
    X(isWSPrintAvailable, 1)                      \
    X(getWsPrintdefvalue, 1)                      \
    X(isFTPDldAvailable, 0)                       \
    X(isSaffen, 0)                                \
    X(isComboWireless, 0)                         \
    X(isDot1xEnabled, 1)                          \
    X(isSSLProxyEnabled, 1)                       \
    X(isGigabitSupported, 1)                      \
    X(isDebugImage, 0)                            \
    X(isIPsecEnabled, 1)                          \
    X(isFirewallEnabled, 0)                       \
    X(isCCCEnabled, 1)                            \
    X(isGsoapEnabled, 1)                          \
    X(isIXAEnabled, 1)                            \
    X(isWsDiscovery, 1)                           \
    X(isKerbPackageAvailable, 1)                  \
    X(sendPhoneHomeInfo, 0)                       \
    X(FaxPackageAvailable, 0)                     \
    X(FaxSupported, 0)                            \
    X(showPhoneHomeFirstPage, 0)                  \
    X(webSecurityIsWirelessSupported, 0)          \
    X(isCMSEnabled, 1)                            \
    X(is11nWirelessMode, 0)                       \
    X(isPindle, 0)                                \
    X(SecureWebState, 0)                          \
    X(isFlashConfidentialityAvailable, 1)         \
    X(CertLgnAndCOmmNameSet, 0)                   \
    X(isSupportedGreenFieldPreamble, 0)           \
    X(isSupportedFIPS, 1)

#define WEBUI_DECLARE_FIXED(name, value) int name(void);
WEBUI_FIXED_PREDICATES(WEBUI_DECLARE_FIXED)
#undef WEBUI_DECLARE_FIXED

/* The fixed table as data, for the pages' tests and the console. */
typedef struct WebuiFixedPredicate {
    const char *name;
    int (*fn)(void);
    int value;
} WebuiFixedPredicate;
extern const WebuiFixedPredicate webuiFixedPredicates[];
extern const unsigned webuiFixedPredicateCount;

/* Fixed too, with an argument or without a value. */
int isSupportedESCL(int any);
/* 1 when the security reset turns the protocol of this transport bit on (0x02 IPX, 0x04 LLC,
 * 0x10 AppleTalk: the factory transport word); 0 for another argument. */
int getRestoreDefaultsProtocolStatus(int bit);
int iseSCLenabled(int any);
char *getPrivacyPolicyUrl(void);
void webUIsecUtilsSysLog(void);
int isQuillerPeripheral(void);
/* The card's wireless capabilities: none in this firmware. */
int isWirelessAPCapable(void);
int isWirelessSTACapable(void);

/* ---- data-store predicates (an unreadable value counts as 0) */
int isSupportedFAXOUT(void);
int isFIPS140_Compliance(void);
int currentActiveInterfaceType(void); /* 4 or 2 */
int isWirelessDirectEthernetMode(void);
int isWirelessFpActive(void);
int DisableReinitializeButton(void);
int isXip2Enabled(void);
int bonjourHigPrioServiceEnable(void);
int isHttpsRequired(void);
int isProtocolEnabled(uint32_t key);
int isFunctionalityEnabled(uint32_t key);
uint32_t stateofAirPrint(void);
uint32_t stateofIPPIPPS(void);
int webUI_AllowPrivKeyExpWithoutTPM(void);
int isStackIPv6Up(void);
int getMDNSServNmeState(void);
int isSupportInfoAvailable(uint32_t key);
int isAnySupportInfoAvailable(void);

/* ---- other modules, the wizards, the request */
int isAirPrintAvailable(void);
int isAPmode(void);
int is80211mode(void);
int isRTCEnabled(void);
int webUI_PrivKeyWithTPM(void);
/* 1 while another configurator holds the read-write session; never leaves a session open. */
int configByOtherApplication(void);
int ifWizardFlowBroken(EwsContext_s *context);
/* The context when the query string (at most 79 characters) is text exactly, else null. */
void *verifyCGIQueryString(EwsContext_s *context, const char *text);
int isModernUserAgent(EwsContext_s *context);
int isStrNumeric(const char *text);

#ifdef __cplusplus
}
#endif
#endif
