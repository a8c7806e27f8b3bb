/*
 * The shared result pages: the page "OK" leads back to by result page number (a submit
 * handler's resultPage) and by the wizard record's error-back page number; the TCP/IP pages'
 * shared result text.
 */
#ifndef WEBUI_RESULTS_H
#define WEBUI_RESULTS_H

#include <stdint.h>

#include "ewsContext.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The page of a result page number (null: no reply); *redirect 1 for a redirect. */
const char *webuiResultPage(uint32_t number, int *redirect);
/* The page of an error-back page number ("welcome.html" for any other); *restore 1 or 0 for
 * the value wizardRestore takes, -1 when it is kept. */
const char *webuiErrorBackPage(uint32_t number, int *redirect, int *restore);

/* The result pages' form handlers. */
void *ewaFormServe_successresultForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_successresultForm(EwsContext_s *context, void *values);
void *ewaFormServe_airprintsuccessresultForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_airprintsuccessresultForm(EwsContext_s *context, void *values);
void *ewaFormServe_errorbackForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_errorbackForm(EwsContext_s *context, void *values);
void *ewaFormServe_resultsForm(EwsContext_s *context, void *values);
void *ewaFormSubmit_resultsForm(EwsContext_s *context, void *values);

/* The TCP/IP pages' result text (shown by "/error_result.htm" while the flag is 1). */
#define WEBUI_TCP_RESULT 512
extern char tcp_result_buf[WEBUI_TCP_RESULT];
extern uint32_t tcp_results_flag;

#ifdef __cplusplus
}
#endif
#endif
