/* The remaining protocol pages: AppleTalk ("apple_param.htm"), DLC/LLC ("dlc_param.htm") and
 * NetWare ("netware_param.htm"), their option lists and the values their page texts show. Web
 * server task only; texts live in static buffers overwritten by the next call. */
#ifndef WEBUI_PROTO_PAGES_H
#define WEBUI_PROTO_PAGES_H

#include <stdint.h>

#include "ewsContext.h"
#include "webuiForms.h"

#ifdef __cplusplus
extern "C" {
#endif

/* AppleTalk: the phase (always 2), the zone count (0 when unreadable), the enable bit of the
 * transport mask, whether a configuration is in progress, the result text while it is (NLS
 * 6303) or after it (NLS 6000), the zone buttons' label, and the zone list (the zone names, the
 * current zone selected). */
uint32_t *getAppleTalkPhase(void);
int isAppleTalkZoneCount(void);
int isAppleTalkBeingEnabled(void);
int isAppletalkConfigInProgress(void);
char *appletalkConfigResultMsg(EwsContext_s *context);
char *refreshSelectedAppleZone(EwsContext_s *context);
void *ewaFormSelect_atalkZoneList(EwsContext_s *context, VorawebOption *option, void *handle);

/* DLC/LLC: the connection state's text (null for a state without one) and the LLC server's
 * address while connected (twelve lower-case hexadecimal digits; "" when not connected or
 * zero; null when unreadable). */
char *getDlcStatus(EwsContext_s *context);
char *getLlcServerAddress(void);

/* NetWare: the frame type in use, the IPX address ("NETWORK.NODE" in hexadecimal), the
 * status page's queue-server connection table (sixteen passes numbered from 1; a pass shows its
 * row when the connection record of its number can be read) and a row's texts (1 the server
 * name, 2 the connection state, 3 the connection number). */
char *getNetwareIpxFrameType(EwsContext_s *context);
char *getNetwareIpxAddress(void);
void *webuiNetwareConnRows(EwsContext_s *context);
void *IsQueueServerTable(EwsContext_s *context);
char *getNetwareString(EwsContext_s *context, int what);

/* AirPrint: a decimal degree text (digits, one ".", a sign only first; the empty text too), the
 * status page's buttons (enable or disable by the AirPrint switch, edit), the status values (on
 * or off, the device location and the geographic location, NLS 1800 when none) and the Bonjour
 * name in use. */
int validateAirprintDecDegrees(const char *text);
char *EnableAirprintbutton(EwsContext_s *context);
char *EditSettingbutton(EwsContext_s *context);
char *getAirPrintStatus(EwsContext_s *context);
char *getAirPrintDeviceLocation(EwsContext_s *context);
char *getAirPrintGeoLocation(EwsContext_s *context);
char *getSupplyStatusPage(EwsContext_s *context);
char *getDeviceHomePage(EwsContext_s *context);
char *getAirPrintDeviceName(void);

/* The device announcement agent's page "announcement.htm" (AnnounceAgent) and the AirPrint
 * status and parameter pages, full and mobile. */
#define WEBUI_AIRPRINT_FORMS(X) X(airprintstatusform) X(airprintparamform)
#define WEBUI_AIRPRINT_MOBILE_FORMS(X) X(AirprintMobStatusForm) X(AirprintMobParamForm)
#define WEBUI_PROTO_FORMS(X) \
    X(AppleForm) X(DLCForm) X(NetwareForm) X(AnnounceAgent) WEBUI_AIRPRINT_FORMS(X) WEBUI_AIRPRINT_MOBILE_FORMS(X)
#define WEBUI_PROTO_FORM_HANDLERS(name)                             \
    void *ewaFormServe_##name(EwsContext_s *context, void *values); \
    void *ewaFormSubmit_##name(EwsContext_s *context, void *values);
WEBUI_PROTO_FORMS(WEBUI_PROTO_FORM_HANDLERS)
#undef WEBUI_PROTO_FORM_HANDLERS

#ifdef __cplusplus
}
#endif
#endif
