// WS-Transfer: the task "tWSTransfer" answers a WS-Transfer Get on port 3910 with the device's
// metadata (ThisDevice, ThisModel and the hosted WS-Print service).
#ifndef WS_TRANSFER_H
#define WS_TRANSFER_H

#include <stddef.h>
#include <stdint.h>

#include "wsBridge.h"

struct soap;

// What the metadata document says of the device.
struct WstFacts {
    char hostName[33];
    char modelName[128];
    char firmwareVersion[64];
    char serialNumber[11];
    char modelNumber[7];
    uint32_t ipv4; // network order
    char serviceId[64];
    uint32_t vendorId;
    uint32_t productId;
    // a request through the web server's endpoint: the longer ThisDevice
    bool bridged;
    char deviceClass[16];
    int isColor;
    char deviceType[5];
    char manageabilityLevel[5];
    char contractLevel[5];
};

// The contract texts of a device id: the field that begins "MCT:" and the two after it, each
// the text after its last ':' cut to 4 characters; false (all empty) without "MCT:".
bool wstContractTexts(const char *deviceId, char *type, char *manageability, char *contract);
// The device class of the printer's kind and device id ("" when it has none).
const char *wstDeviceClass(uint32_t kind, const char *deviceId);

enum class WstFault {
    DestinationUnreachable = 1,
    InvalidHeader = 2,
    HeaderMissing = 3,
};

// The metadata document of the facts into out (size bytes): its length, or -1 when it does not
// fit. Texts are XML-escaped.
int wstFormatMetadata(const WstFacts *facts, char *out, size_t size);

int wsTransferFaultHandle(struct soap *context, WstFault kind);
// Checks the request's header and fills the reply's; *reply points at the metadata document.
// 0, or the fault code after a fault was prepared.
int __wst__Get(struct soap *context, const char **reply);
// Serves the body of a request (the Get) and writes the reply or leaves the fault.
int wst_serve_request(struct soap *context);
// Serves a request that came through the web server's endpoint (checked less strictly).
int wst_serve_bridged(struct soap *context);
int dispatcher_notify_wsttask(struct soap *context);
int wsTransferTask(int, int, int, int, int, int, int, int, int, int);

// The endpoint's member of the web server's pipe bridge.
extern WsBridgeRecord rWstIO;
const char *wstEwsFsHook(EwsContext_s *context, const char *url);
void *wstEwsFilePut(EwsContext_s *context, EwsFileParams_s *parameters, EwsFileSystem *fileSystem);
int wstEwsFileWrite(EwsContext_s *context, void *handle, const uint8_t *bytes, uint32_t count);
int wstEwsFileClose(void *handle, int status);
void *wstEwsFileGet(EwsContext_s *context, EwsFileParams_s *parameters, EwsFileSystem *fileSystem);
int wstEwsFileRead(EwsContext_s *context, void *handle, uint8_t *bytes, uint32_t size);
void wstEwsSetFds(EwaNetHandle_s *connection, fd_set *reads, fd_set *writes);
void wstEwsCheckFds(EwaNetHandle_s *connection, fd_set *reads, fd_set *writes);
void wstEwsFsSuspend(EwsContext_s *context);
void wstEwsFsResume(EwsContext_s *context);
// Creates the pipes: 0, or -1.
int wstEwsFsCreate(void);
// Registers the member: the control descriptor the task reads, or -1.
int wstEwsFsInit(void);
void wstEwsFsShutdown(void);
// Serves one control record of the control descriptor: 0, or -1 when none could be read.
int handleWstGet(int ctrlOut);

extern "C" {
int wstransfer_init(void);
int wstransfer_activate(void);
}

#endif
