/* The web services and device management: what the rest of the card calls of them. */
#ifndef WEB_SERVICES_LIB_H
#define WEB_SERVICES_LIB_H

#ifdef __cplusplus
extern "C" {
#endif

/* The utilities task "wsCpUtils". */
int wsCpUtilsTaskInit(void);
/* Initialise entries of the module tables. */
int vantor_wsUtilInit(void);
int vantor_ixaInit(void);
int vantor_cmInit(void);
int wstransfer_init_vantor(void);
int wseventing_init_vantor(void);
int vantor_wsprintInit(void);
int vantor_dispatcherInit(void);
int vantorJobSubInit(void);
int xmlfInit(void);
int xdmLibInit(void);
int jobSubTestInit(void);
/* Activate entries of the module tables: each starts the module's tasks. */
int vantor_wsUtilActv(void);
int vantor_ixaActv(void);
int vantor_cmActv(void);
int wstransfer_activate_vantor(void);
int wseventing_activate_vantor(void);
int vantor_wsprintActv(void);
int vantor_dispatcherActv(void);
int vantorJobSubActv(void);

/* Asks the printer's certificate-management service to verify the chain in a PEM PKCS#7
 * bundle for the server whose URI text argument points at (null: none); the service's status
 * bits: 0 for a valid chain, 0x80000000 when the answer holds no result or the request does
 * not fit. */
int putPkcsCertRequest(const char *pkcs7Pem, void *argument);

#ifdef __cplusplus
}
#endif
#endif
