/* "/sfs": the card's log-structured flash file system over the board's flash sectors, with
 * three fixed flash images behind file names. */
#ifndef SFS_LIB_H
#define SFS_LIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    SFS_E_DRIVER = 0x3170001,
    SFS_E_DEVICE = 0x3170002,
    SFS_E_IMAGE_OPEN = 0x3170003,
    SFS_E_IMAGE_ADDRESS = 0x3170004,
    SFS_E_IMAGE_ALIGN = 0x3170005,
    SFS_E_NOT_IMAGE = 0x3170006,
    SFS_E_ROOT = 0x3170007,
    SFS_E_NO_HEADER = 0x3170008,
    SFS_E_READ_ONLY = 0xC0005,
    SFS_E_SECOND_SCRATCH = 0xC000B,
};

/* Control codes. */
enum {
    SFS_FIONREAD = 1,
    SFS_FIOSEEK = 7,
    SFS_FIOWHERE = 8,
    SFS_FIORENAME = 10,
    SFS_FIOGETNAME = 18,
    SFS_FIONFREE = 30,
    SFS_FIOMKDIR = 31,
    SFS_FIORMDIR = 32,
    SFS_FIOATTRIBSET = 35,
    SFS_FIOREADDIR = 37,
    SFS_FIOFSTATGET = 38,
    SFS_FIOTRUNC = 42,
};

/* A directory entry as FIOREADDIR fills it. */
typedef struct SfsDirent {
    char d_name[100];
} SfsDirent;

/* The status record of FIOFSTATGET. */
typedef struct IosStat {
    uint32_t st_dev;
    uint32_t st_ino;
    uint32_t st_mode;
    uint32_t st_nlink;
    uint32_t st_uid;
    uint32_t st_gid;
    uint32_t st_rdev;
    int32_t st_size;
    uint32_t accessTime;
    uint32_t modifyTime;
    uint32_t changeTime;
    uint32_t st_blksize;
    uint32_t st_blocks;
    uint32_t st_attrib;
    uint32_t reserved[6];
} IosStat;

/* Brings the file system up; called again it mounts afresh, as a restart of the card does. */
int sfsInit(void);
int sfsSectorIsUnformatted(void);
int formatFlash(void);
int fiofsforcehigh(void);
void sfsModTest(void);

/* CRC-16/ARC from a starting value (0 for the file records). */
uint16_t sfsCrc16(uint16_t crc, const void *data, int length);

/* Erases counted since initialisation. */
int sfsEraseCount(void);

#ifdef __cplusplus
}
#endif
#endif
