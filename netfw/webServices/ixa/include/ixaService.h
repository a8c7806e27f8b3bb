// The device-management service: the task "mirlIXAService" behind the web server's endpoint
// "/qv/xdm/netvora/xdm.qvs" (the pipe bridge's member "ixa"). Its start entries are
// vantor_ixaInit and vantor_ixaActv (webServicesLib.h).
#ifndef IXA_SERVICE_H
#define IXA_SERVICE_H

struct soap;

// The namespace table of the service's requests (SOAP 1.1; 1.2 envelopes are read too).
const struct Namespace *ixaServerNamespaces(void);
// Serves one request whose envelope and header the runtime has read: SOAP_OK or the fault.
int ixaServerSoapServe(struct soap *soap);
// The device-ticket path of an accepted XPath (1-6), or -1 for a path outside the table.
int ixaXpathPath(const char *xpath);
// Whether a prefix and URL pair is one of the accepted prefix map.
bool ixaPrefixAccepted(const char *prefix, const char *url);

// Creates the member's three pipes: 0, or -1.
int ixaEwsFsCreate(void);

int ixaAppTask(int, int, int, int, int, int, int, int, int, int);
int ixaActv(void);

#endif
