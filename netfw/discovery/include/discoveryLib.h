/* The service discovery: what the rest of the card calls of it. */
#ifndef DISCOVERY_LIB_H
#define DISCOVERY_LIB_H

#ifdef __cplusplus
extern "C" {
#endif

/* Initialise entries of SLP, WINS, Bonjour, WS-Discovery and LLMNR. */
int vantor_slpinit(void);
int vantor_winsinit(void);
int vantor_mdnsinit(void);
int wsdInit(void);
int vantor_llmnr_init(void);
/* Activate entries: each starts its task ("mirlSLP", "mirlWINS", "mirlmdns", "wsdiscovery",
 * "mirlLLMNR"). */
int vantor_slpactv(void);
int vantor_winsactv(void);
int vantor_mdnsactv(void);
int wsdActv(void);
int vantor_llmnr_actv(void);

/* The Bonjour service name as advertised, into a 64-byte buffer; 0. While both the Bonjour
 * enable key mirlKeyMDNSCtrl and the IPv4 multicast key mirlKeyTcpConfigIPv4MCast are
 * non-zero it is the running name mirlKeyMDNSServiceNameCurrent; otherwise the configured name
 * mirlKeyMDNSServiceNameConfigured when one is set, else the running name. */
int getMDNSServiceName_new(char *buffer);

#ifdef __cplusplus
}
#endif
#endif
