// The SLP, WINS and LLMNR responders' entries beside their module entries (discoveryLib.h):
// the key creation, the init steps, the task bodies and the validators.
#ifndef DISCOVERY_RESPONDERS_H
#define DISCOVERY_RESPONDERS_H

#include <stdint.h>

extern "C" {

int create_llmnr_qvdata_keys(void);
int llmnr_init(void);
int llmnr_test(int argument);
int mirl_llmnr_main(int argument);

int slpInit(void);
int slpActv(void);
int slpMain(int argument);
int dmValSlpClientMode(uint32_t key, const void *value, uint32_t length);

int winsInit(void);
int winsMain(int argument);
int validate_wins_keys(uint32_t key, const void *value, uint32_t length);
}

#endif
