/* The web services tab: the cloud service's switch, registration and its progress, the
 * confirmation and result pages, the more-apps defaults, the cloud proxy and the cloud stack
 * pages. The pages write the cloud manager's command and control keys and read back its state
 * keys. Web server task only; texts live in static buffers overwritten by the next call. */
#ifndef WEBUI_CLOUD_H
#define WEBUI_CLOUD_H

#include <stdint.h>

#include "ewsContext.h"
#include "webuiForms.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 130 when the service is registered (cKeyPellorWebServiceStatus 1) and no registration,
 * unregistration or cancel is pending (command 0, 4, 5 or 6); else 140. */
int cloudwebUIState(void);
/* 20 while a command is pending; else by the manager's last error: 0 40, 5 100, 6 110, 7, 11
 * and 13 80, 8 90, any other 120. */
int cloudRegitrationState(void);
/* 1 when registered (cloudwebUIState 130) and the connection is inactive or failed. */
int PellorConnectionFaliure(void);
/* 65 when the opt-in control is on (or unreadable), else 60. */
int BKTCtrlState(void);
/* The printer's cloud e-mail address text (PML 1.1.25.21 after its two leading bytes); "" when
 * unreadable. */
char *getEmailAddress(void);
/* 1 when the address text is not empty and holds no "Registering". */
int checkRegistered(void);
/* 1 when the address text is not empty and is the stored address. */
int CurrentlyRegistered(void);
/* 1 when the printer offers the cloud service on another of its interfaces. */
int isInterfaceSupportPellor(void);
/* The cloud help document's path in the page language ("" for languages without help). */
char *getPellorEwsHelpLinkHtml(EwsContext_s *context);
/* The help and support buttons of the cloud pages. */
char *webDisplayPellorHelpBanner(EwsContext_s *context);
/* The progress page's text for cloudRegitrationState (with a reload while a command runs). */
char *webuiCloudStateText(EwsContext_s *context);
char *webui_EnableQvWebService_Button(EwsContext_s *context);
char *webui_Remove_Button(EwsContext_s *context);
char *webui_PrintWelcomePage_Button(EwsContext_s *context);

/* The more-apps defaults' WS-Transfer Put envelope (a fresh message id each time); its length,
 * or -1 when it does not fit or no id can be made. */
int moreAppsPutEnvelope(char *out, int size, int enabled, int allowCreate);

/* The cloud stack pages: the option list of the stacks, the row's texts (selector 1 to 9, else
 * null) and the stack a request's "Stack=" names (0 without one; a negative number or one past
 * the table gives the last, user-defined stack). */
void *ewaFormSelect_stackSelection(EwsContext_s *context, VorawebOption *option, void *handle);
char *getStackSelected(EwsContext_s *context, int stack, int selector);
int16_t ewaGetStackQueryString(EwsContext_s *context);

#define WEBUI_CLOUD_FORM_HANDLERS(name)                             \
    void *ewaFormServe_##name(EwsContext_s *context, void *values); \
    void *ewaFormSubmit_##name(EwsContext_s *context, void *values);
WEBUI_CLOUD_FORM_HANDLERS(cloudconfigForm)
WEBUI_CLOUD_FORM_HANDLERS(cloudcfgcnfmForm)
WEBUI_CLOUD_FORM_HANDLERS(cloudcfgresForm)
WEBUI_CLOUD_FORM_HANDLERS(PellorRegStateForm)
WEBUI_CLOUD_FORM_HANDLERS(MoreAppsForm)
WEBUI_CLOUD_FORM_HANDLERS(PellorProxyForm)
WEBUI_CLOUD_FORM_HANDLERS(PellorDebugForm)
WEBUI_CLOUD_FORM_HANDLERS(Pellordebugtmpl)
#undef WEBUI_CLOUD_FORM_HANDLERS

#ifdef __cplusplus
}
#endif
#endif
