// The WS-Discovery target service: the task "wsdiscovery", its configuration objects, the
// namespace table of its SOAP contexts, the SOAP operations and the web server's bridge member.
#ifndef WS_DISCOVERY_H
#define WS_DISCOVERY_H

#include <stdint.h>
#include <sys/select.h>

struct soap;
struct Namespace;
struct EwsContext_s;
struct EwsFileParams_s;
struct EwsFileSystem;
struct EwaNetHandle_s;
struct wsd__ProbeType;
struct wsd__ResolveType;
struct wsd__MatchType;
struct wsd__ByeType;
struct wsd__ProbeMatchesType;
struct wsd__ResolveMatchesType;

// The bridge's endpoint on the web server.
#define WSD_HTTP_PATH "/StableWSDiscoveryEndpoint/schemas-xmlsoap-org_ws_2005_04_discovery"

// SOAP-ENV, SOAP-ENC, xsi, xsd, pwg, wsa, dd, wsd, wsdp, wprt, wstransfer, qvd; the vendor rows
// are filled by wsdNamespacesInit.
extern struct Namespace my_ws_discovery_namespaces[];
void wsdNamespacesInit(void);

// The operations a request is served by; the other four accept and ignore their messages.
int __wsd__Probe(struct soap *soap, struct wsd__ProbeType *probe);
int __wsd__Resolve(struct soap *soap, struct wsd__ResolveType *resolve);
int __wsd__Hello(struct soap *soap, struct wsd__MatchType *hello);
int __wsd__Bye(struct soap *soap, struct wsd__ByeType *bye);
int __wsd__ProbeMatch(struct soap *soap, struct wsd__ProbeMatchesType *matches);
int __wsd__ResolveMatch(struct soap *soap, struct wsd__ResolveMatchesType *matches);

// Serves one bridged request on its context (the bridge's data pipe): 1 a reply was written,
// 0 none, -1 the body was no WS-Discovery message.
int wsdServeHttp(struct soap *request);

extern "C" {
int wsdMain(int, int, int, int, int, int, int, int, int, int);
int wsdDataInit(void);
int wsdDataGet(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int wsdDataSet(void *context, const void *value, uint32_t key, uint32_t length, uint32_t index);
int wsdDataValidate(uint32_t key, const void *value, uint32_t length);

// The web server's bridge as the task reaches it: its library (wsdbridge/) hands these in when
// it is loaded, so that what links the discovery alone needs no web server.
struct WsdBridgeOps {
    int (*create)(void);
    int (*init)(void);
    void (*shutdown)(void);
    int (*serve)(int ctrlOut);
};
void wsdSetBridge(const struct WsdBridgeOps *ops);

// The bridge (netfw_discovery_wsdbridge): its pipes, its registration (the control-out
// descriptor, or -1) and its entries.
int wsdEwsFsCreate(void);
int wsdEwsFsInit(void);
void wsdEwsFsShutdown(void);
const char *wsdEwsFsHook(EwsContext_s *context, const char *url);
void *wsdEwsFileGet(EwsContext_s *context, EwsFileParams_s *params, EwsFileSystem *fs);
void *wsdEwsFilePut(EwsContext_s *context, EwsFileParams_s *params, EwsFileSystem *fs);
int wsdEwsFileRead(EwsContext_s *context, void *handle, uint8_t *bytes, uint32_t size);
int wsdEwsFileWrite(EwsContext_s *context, void *handle, const uint8_t *bytes, uint32_t count);
int wsdEwsFileClose(void *handle, int status);
void wsdEwsSetFds(EwaNetHandle_s *connection, fd_set *reads, fd_set *writes);
void wsdEwsCheckFds(EwaNetHandle_s *connection, fd_set *reads, fd_set *writes);
// One control record of the bridge read from ctrlOut and served: 0, or -1.
int handleHTTPProbe(int ctrlOut);
}

#endif
