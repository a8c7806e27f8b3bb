/* The IPP task: its start entry (ippLib.h), its body and the wait for the web server. */
#ifndef IPP_TASK_H
#define IPP_TASK_H

#include "ippLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The task body: waits for the web server, builds the application and serves IPP until it
 * exits; 0 when the application ends, -1 when it could not be built. */
int IppAppRun(void);
/* Blocks until the web server has started and, with mode 1, until the printer's web service
 * (port 7628) is relayed to the card. */
void wait_for_ews(int mode);

#ifdef __cplusplus
}
#endif
#endif
