/*
 * The more-apps settings of the printer's own web service: one POST to
 * "http://127.0.0.1:7628/moreappsprivateservice" with the administrator's Basic credentials.
 */
#ifndef WEBUI_MORE_APPS_H
#define WEBUI_MORE_APPS_H

#include <stddef.h>

#include "ewsContext.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the printer's more-apps service answers a read with 200. */
int MoreAppsTabSupported(void);

#ifdef __cplusplus
}
#endif
#endif
