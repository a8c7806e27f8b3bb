/* The configuration backup and restore service: a local client on 127.0.0.1:10110 takes the
 * card's configuration as one file (BACKUP, EXPORT) and gives such a file back (RESTORE,
 * IMPORT), merged with the present configuration at the next start. */
#ifndef BR_LIB_H
#define BR_LIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BR_PORT 10110
#define BR_FILE_SIZE 129984u
#define BR_IMAGE_OFFSET 64u
#define BR_IMAGE_SIZE 47984u
#define BR_CA_OFFSET 48064u
#define BR_ITEM_SIZE 16347u
#define BR_ITEMS_OFFSET 64448u
#define BR_CHUNK 1460

enum { BR_BACKUP = 0, BR_RESTORE = 2, BR_EXPORT = 4, BR_IMPORT = 6 };

/* Statuses of the RESTORE and IMPORT replies. */
#define BR_STATUS_DONE 0x00
#define BR_STATUS_STORE_FAILED 0x64
#define BR_STATUS_PROTOCOL 0x65
#define BR_STATUS_IMAGE_TYPE 0x66
#define BR_STATUS_NO_MEMORY 0x67
#define BR_STATUS_CRC 0x68
#define BR_STATUS_LENGTH 0x69
#define BR_STATUS_FILE_VERSION 0x70

/* Header of the backup file (numbers little-endian). */
typedef struct __attribute__((packed)) brFileHeader {
    uint8_t fileVersion; /* 2 */
    uint8_t mac[6];
    char fwRev[12];
    char partNum[8];
    uint32_t crc;
    uint8_t certInfo;
    uint8_t imageType; /* 1 wired */
} brFileHeader;
#ifdef __cplusplus
static_assert(sizeof(brFileHeader) == 33, "backup file header");
#endif

int br_startup(void);
int check_restore_mode(void);
int init_listen_sock(int *socketHolder, int noWait);
int tcp_transfer(void);

/* The data manager's persistence image (exportDm, importDm) is dmLib.h's. */

/* The security services. */
int secUtils_PrivateKeyWithTPM(void);
int secUtils_verifyItemExists(uint32_t key, uint32_t size);

#ifdef __cplusplus
}
#endif
#endif
