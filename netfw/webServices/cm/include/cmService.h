// The certificate-management service: the task "mirlcmService" behind the web server's
// endpoint "/qv/xdm/netvora/cm.qvs" (the pipe bridge's member "cm"). Its start entries are
// vantor_cmInit and vantor_cmActv (webServicesLib.h).
#ifndef CM_SERVICE_H
#define CM_SERVICE_H

struct soap;

// The namespace table of the service's requests (SOAP 1.1; 1.2 envelopes are read too).
const struct Namespace *cmServerNamespaces(void);
// Serves one request whose envelope and header the runtime has read: SOAP_OK or the fault.
int cmServerSoapServe(struct soap *soap);

// Creates the member's three pipes: 0, or -1.
int cmEwsFsCreate(void);

int cmAppTask(int, int, int, int, int, int, int, int, int, int);
int cmActv(void);

#endif
