/*
 * The raw TCP print server: one listener on port 9100 + i for each printer port i and up to
 * two configured extra ports; each accepted connection is one job, copied into a job stream
 * to the printer. One task ("mirlp9100") serves every port from one select loop.
 */
#ifndef P9100_H
#define P9100_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Configuration keys of the server. */
#define P9100_KEY_CTRL 0x8801200Cu
#define P9100_KEY_BUSY 0x08012010u
#define P9100_KEY_IGNORE_RESET 0x88012085u
#define P9100_KEY_RESET 0x08012011u
#define P9100_KEY_EXIT 0x08014002u
#define P9100_KEY_RAW_PORT_INDEX 0x88011034u
#define P9100_KEY_RAW_PORT 0x88011031u
#define P9100_KEY_BP_PORT 0x88011032u
#define P9100_KEY_INTERLOCK 0x08011013u
#define P9100_KEY_PORT_DISABLE 0x0834B38Cu

/* Keys of other modules that the server reads. */
#define P9100_KEY_IPV4_STATE 0x08011024u
#define P9100_KEY_IPV6_STATE 0x08501002u
#define P9100_KEY_IDLE_TIMEOUT 0x8801102Bu
#define P9100_KEY_WINDOW 0x0801201Cu
#define P9100_KEY_NODELAY 0x88011012u
#define P9100_KEY_FLUSH 0x88011011u
#define P9100_KEY_BACKLOG 0x88011036u
#define P9100_KEY_TCP_REGISTER 0x48011042u
#define P9100_KEY_TCP_ACK 0x48011041u
#define P9100_KEY_IPV6_REGISTER 0x08501008u
#define P9100_KEY_IPV6_ACK 0x08501009u

/* Statistics and status. */
#define P9100_STAT_RESETS 0x084D0001u
#define P9100_STAT_REFUSED 0x084D0002u
#define P9100_STAT_ACCEPT_FAILED 0x084D0004u
#define P9100_STAT_LAST_PORT 0x084D0007u
#define P9100_STAT_RESET_TICK 0x084D0016u
#define P9100_STAT_CLIENT_BYTES 0x084D0018u
#define P9100_STAT_PRINTER_BYTES 0x084D0019u
#define P9100_STAT_CLIENT_TOTAL 0x084D0020u
#define P9100_STAT_PRINTER_TOTAL 0x084D0021u
#define P9100_STAT_JOBS 0x084D0023u
#define P9100_STAT_ACTIVE 0x084D0026u
#define P9100_STAT_OPTIONS_SET 0x084D0027u
#define P9100_STAT_IPV6_PEERS 0x084D002Bu
#define P9100_STAT_ABORT_REASON 0x184D0005u
#define P9100_STAT_CLIENT_TEXT 0x18012039u
#define P9100_STAT_REFUSED_ADDR 0x204D0003u
#define P9100_STAT_LAST_ADDR 0x204D0006u
#define P9100_STAT_CURRENT_ADDR 0x204D0013u
#define P9100_STAT_CURRENT_ADDR2 0x204D0017u

/* Flag bits of a listener record. */
#define P9100_CHAIN_HELD 0x0001u
#define P9100_EOJ_DUE 0x0002u
#define P9100_CHAIN_EMPTY 0x0004u
#define P9100_CONNECTED 0x0010u
#define P9100_BC_HELD 0x0020u
#define P9100_BC_EMPTY 0x0040u
#define P9100_STREAM_OPEN 0x0100u
#define P9100_LISTENING 0x0200u
#define P9100_AWAIT_END 0x0800u
#define P9100_TIMER_RUNNING 0x1000u
#define P9100_TIMEOUT_SUSPENDED 0x2000u
#define P9100_CLIENT_DONE 0x8000u

/* Server state word. */
#define P9100_STATE_RESTART 0x0400u
#define P9100_STATE_EXIT 0x4000u

int p9100VantorCreateKeys(void);
int p9100Init(void);
int p9100Actv(void);
int vantor_p9100init(void);
int vantor_p9100actv(void);
int p9100Main(void);
int p9100ModuleTest(void);
/* Validation of the server's keys (the data manager's refusal is -1). */
int p9100ValidateKeys(uint32_t key, const void *value);
/* The server state word. */
uint32_t p9100State(void);

#ifdef __cplusplus
}
#endif

#endif
