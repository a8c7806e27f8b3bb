/* Small shared services of the card: build information, the web-services status table, the
 * host access check, the memory report, the printer password and revision, and two text
 * helpers. */
#ifndef VSL_PERIPH_H
#define VSL_PERIPH_H

#include <stdint.h>

#include "netLib.h"
#include "sockLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- build information */
const char *get_build_view(void);
const char *get_build_date(void);
const char *get_build_time(void);
const char *get_build_options(void);
const char *get_build_comment(void);
int init_build_info(void);
int getBuildInfoString(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index);
int isHovenFw(void);
void print_build_info(void);
/* The firmware identifier of this build. */
extern const char g_firmwareIdentifier[12];

/* ---- status table */
#define WS_STATUS_GROUPS 4
#define WS_STATUS_ENTRIES 4
#define WS_STATUS_UNKNOWN 9
typedef struct ws_status_entry {
    uint32_t timestamp;
    uint32_t id;
    char *text;
    int32_t status[3];
} ws_status_entry;
extern ws_status_entry ws_status_list[WS_STATUS_GROUPS][WS_STATUS_ENTRIES];

int ws_status_init(void);
uint32_t ws_set_status(uint32_t id, int group, int slot, int32_t status, const char *text);
int32_t ws_get_status(uint32_t id, int group, char *buffer, int size);
void ws_clear_status(uint32_t id, int group);
ws_status_entry *ws_find(uint32_t id, int group);
ws_status_entry *ws_find_free(int group);
int32_t ws_largest(const ws_status_entry *entry);
void ws_clear_entry(ws_status_entry *entry);

/* ---- host access */
#define HOST_ACCESS_LIST_SIZE 10
typedef struct hostAccessElement {
    uint32_t address; /* network order */
    uint32_t mask; /* network order; 0 counts as 255.255.255.255 */
} hostAccessElement;

uint32_t tcpClientIpAddress(int descriptor);
int tcpValidateHost(uint32_t address);
int validateIpHost(struct rtos_sockaddr_storage address);

/* ---- memory report */
/* The network stack's buffer pools are netLib.h's. */

uint32_t memory_info_GetWordsAllocated(void);
uint32_t memory_info_GetWordsFree(void);
uint32_t memory_info_GetFreeMem(uint32_t *largest);
int memory_info(char *buffer);
void memory_info_debug(void);
int clusterPoolHtm(char *buffer, NET_POOL_ID pool);

/* ---- printer password and revision (the printer's management protocol) */
extern int bPMLPwdSupport;
extern int bXMLPwdSupport;
int PMLGetFirmwareversion(void);
int PMLSetPassword(const char *password);
int PMLGetPassword(char *buffer);
int pmlGetPeriphFirmwareRevision(char *buffer, int size);

/* ---- text helpers */
char *timetostr(uint32_t seconds, char *buffer, int size);
int strcmplen(const char *buffer, int size, int n, ...);

#ifdef __cplusplus
}
#endif
#endif
