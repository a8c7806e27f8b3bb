// The cloud connector's web service "/pellor" (task "wspellor"): WS-Transfer Get and Put of the
// two user switches (opt-in and the cloud's e-mail service) through the web server's pipe bridge.
#ifndef PELLOR_WS_H
#define PELLOR_WS_H

#include <stddef.h>
#include <stdint.h>

struct soap;

// Module states.
namespace WsePellorState {
constexpr uint32_t Enabled = 2, Disabled = 3, ShutDown = 4;
}

// What one request's text names: the resource and the switch values it holds ('e' enabled,
// 'd' disabled, 0 not named).
struct WsePellorScan {
    bool base;
    bool allowedServices;
    char optIn;
    char emailService;
};

// Scans a request's whole text (length bytes, need not end with a NUL).
void wsePellorScan(const char *text, size_t length, WsePellorScan *out);

// The bridge member "wse" at "/pellor" and "/Pellor".
int wseEwsFsCreate(void);
int wseEwsFsInit(void);
void wseEwsFsShutdown(void);

extern "C" {
int wseInit(void);
int wseActv(void);
int wsPellorMain(int, int, int, int, int, int, int, int, int, int);
// Reads one control record from the control-out descriptor and serves it; 0, or -1.
int handlePellorDataIn(int ctrlOut);
int __wxf__AllowedService(struct soap *soap);
int __wxf__BaseService(struct soap *soap);
}

// The module's state (2 enabled, 3 disabled, 4 shut down).
uint32_t wsePellorModuleState(void);
// True while the task waits for its next record or change.
bool wsePellorIdle(void);

#endif
