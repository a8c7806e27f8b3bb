// The device-management library: device tickets (get), intent tickets (set) and the registry
// of device-management services the tickets list. Answers are heap strings (freed with free).
#ifndef XDM_LIB_H
#define XDM_LIB_H

#include "tmLib.h"

extern "C" {

// One registered service: NUL-terminated texts of these sizes.
typedef struct _xdmLibService {
    char serviceId[65];
    char serviceUrn[129];
    char name[33];
    char version[33];
    char type[33];
    char locationUri[65];
    char descriptionUri[65];
    char supportUri[65];
    char state[33];
    char entryPointUri[65];
    char wsdlUri[65];
} xdmLibService;

int xdmLibInit(void);
int xdmLibActv(void);
// 0 and the device ticket of path (1-6), or -1 and the fatal message.
int xdmLibGet(eUserRole role, int path, char **answer);
// 0 with the response ticket (none while responseWanted is 0), or -1 and the fatal message.
int xdmLibSet(eUserRole role, int responseWanted, const char *ticket, char **answer);
// 0, or -1 for an id registered already / not registered.
int xdmLibRegisterService(const xdmLibService *service);
int xdmLibUnregisterService(const char *serviceId);
}

#endif
