/*
 * The 802.1X page's settings record: one copy (the page record) keeps the page's edits across
 * the certificate wizard, the reset confirmation and the security wizard's other steps; its
 * transfer to and from the store, its defaults and checks, and the summaries the pages print.
 */
#ifndef WEBUI_DOT1X_H
#define WEBUI_DOT1X_H

#include <stdint.h>

#include "ewsContext.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DOT1X_EWS_MARKER 0x636e6667u
#define DOT1X_EAP_TLS 0x2u
#define DOT1X_EAP_PEAP 0x8u
/* dot1xWriteConfigToTrans: the server identity was refused. */
#define DOT1X_SERVER_ID_REFUSED (-2222)

typedef struct Dot1xEwsConfig {
    uint32_t marker; /* DOT1X_EWS_MARKER: the record holds edits not yet saved */
    uint32_t enabled;
    uint32_t methods; /* DOT1X_EAP_TLS, DOT1X_EAP_PEAP */
    uint32_t wirelessMethod; /* the wireless supplicant's EAP type as a method bit; 0 when wired */
    char userName[130];
    char password[130]; /* as read: the store's mask when one is stored */
    char serverId[256];
    uint32_t serverIdExact;
    uint32_t identityCert; /* 2 when stored */
    uint32_t caCert; /* 2 when stored */
    uint32_t strength; /* 0 low, 1 medium, 2 high */
    uint32_t reauthenticate;
    uint32_t spare;
    uint32_t failureAction; /* non-zero: connect anyway; 0: block the port */
} Dot1xEwsConfig;

extern Dot1xEwsConfig gDot1xConfig;

void dot1xConfigSetDefault(Dot1xEwsConfig *record);
int dot1xConfigSetSecurityDefault(Dot1xEwsConfig *record);
int dot1xReadConfigFromTrans(Dot1xEwsConfig *record, void *session);
int dot1xReadConfigFromDm(Dot1xEwsConfig *record);
/* Records in the session each value that differs from the stored one (the failure action and a
 * re-authentication always): 0, DOT1X_SERVER_ID_REFUSED, or -1 (errno -1). */
int dot1xWriteConfigToTrans(const Dot1xEwsConfig *record, void *session);
int dot1xWriteConfigToDm(const Dot1xEwsConfig *record);

/* The page record: a copy in, a copy out (certificate presence refreshed), cleared (wiped). */
void dot1xEwsConfigToCookie(const Dot1xEwsConfig *record, void *handle, int ignored);
int dot1xEwsCookieToConfig(void *handle, int ignored, Dot1xEwsConfig *record);
void dot1xEwsClearCookie(void *handle, int ignored);
void dot1xewsCookieShow(void);

/* Single values checked by the store in a session that is aborted: 0 taken, below 0 refused. */
int Validatedot1xServerId(const Dot1xEwsConfig *record);
int Validatedot1xEAPPassword(const Dot1xEwsConfig *record);
int Validatedot1xEAPUserName(const Dot1xEwsConfig *record);
/* The whole set checked by the 802.1X manager (nothing stored): 0, or -1 with its code in
 * *error. */
int webUI_dot1xVerifyDependencyCheck(const Dot1xEwsConfig *record, int *error);
/* The message of an 802.1X manager's code appended to the connection's result text. */
void webuiDot1xExplain(EwsContext_s *context, int code);

int webDot1xIncludeEAPUserName(const Dot1xEwsConfig *record);
int webDot1xIncludeEAPPassword(const Dot1xEwsConfig *record);
int webDot1xIncludeServerID(const Dot1xEwsConfig *record);

/* Summaries; a null record reads the store. */
char *webdot1xGetAuthType(EwsContext_s *context, const Dot1xEwsConfig *record);
char *webSecurityDot1xEAPUsernameSet(EwsContext_s *context, const Dot1xEwsConfig *record);
char *webSecurityDot1xEAPPasswordSet(EwsContext_s *context, const Dot1xEwsConfig *record);
char *websecurityDot1xServerId(EwsContext_s *context, const Dot1xEwsConfig *record);
/* What the security status page shows: the stored settings, read by its refresh (never the
 * page record, which may hold a wizard's edits). */
extern Dot1xEwsConfig webuiDot1xStatus;

/* The security wizard's 802.1X step was taken: the page record holds its edits. */
int webuiDot1xWizardPending(void);
/* Who stored the page record last: the security wizard's step (1) or the page on its own (0). */
void webuiDot1xKeptBy(int wizard);
int webuiDot1xKeptByWizard(void);
/* A wizard ended: the page record is cleared when the security wizard's step stored it. */
void webuiDot1xWizardEnded(void);

void *ewaFormServe_dot1xCfgForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_dot1xCfgForm(EwsContext_s *context, void *values);
void *ewaFormServe_dot1xResetConfForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_dot1xResetConfForm(EwsContext_s *context, void *values);

#ifdef __cplusplus
}
#endif
#endif
