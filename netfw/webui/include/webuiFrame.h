/*
 * The page frame: the left navigation menu and the web-services menu (each page passes the
 * index of its item), the menus of the result, error and certificate pages, the heading of the
 * certificate pages, the primary and secondary tabs, the top, mobile and help banners and the
 * user line. Words are NLS texts in the request's language; English pages also carry English
 * tooltips. Results live in static buffers, rebuilt on every call and cut at their size.
 */
#ifndef WEBUI_FRAME_H
#define WEBUI_FRAME_H

#include <stdint.h>

#include "ewsContext.h"

#ifdef __cplusplus
extern "C" {
#endif

char *webMenuTabSet(int menuIndex, EwsContext_s *context);
/* Null while the web-services menu key 0x08600050 holds 0. */
char *qvServicesWebMenuTabSet(int menuIndex, EwsContext_s *context);
char *webMenuErrorPage(EwsContext_s *context);
char *webMenuErrorservicePage(EwsContext_s *context);
char *webMenuErrorBackPage(EwsContext_s *context);
char *webMenuCertTabSet(EwsContext_s *context);
char *webMenuCertPage(EwsContext_s *context);
char *webCertHeadName(EwsContext_s *context);

/* One secondary-tab row; a table ends at the first row without a target. */
typedef struct WebuiTab {
    int label;
    const char *target;
    int (*shown)(void); /* null: always */
    int view;
    int diagnostics;
} WebuiTab;
typedef struct WebuiTabTable {
    const char *description;
    WebuiTab rows[10];
} WebuiTabTable;
extern const WebuiTabTable tcpTabs, protoConfigTab, protoStatusTab, OtherTabs, SecurityTabs, MgmtProtocolsTabs,
    WizardTabs;

char *webDisplayPrimaryTabSet(int selected, EwsContext_s *context);
char *getDynCatTabs(EwsContext_s *context, int selected);
char *webDisplaySecondaryTabSet(const WebuiTabTable *table, int selectedLabel, int languageSupportId);
char *webDisplayTopBanner(EwsContext_s *context);
char *webDisplayMobileTopBanner(EwsContext_s *context);
char *DisplaymastheadLinks(EwsContext_s *context);
char *getUserinfo(EwsContext_s *context);
char *webDisplayHelpBanner(EwsContext_s *context);

#ifdef __cplusplus
}
#endif
#endif
