/* "/nvs": the one-file store ("dm") for boards whose persistent storage is an EEPROM. */
#ifndef NVS_LIB_H
#define NVS_LIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { NVS_HEADER_OFFSET = 48, NVS_HEADER_SIZE = 4 };

int nvsInit(void);

int eeNvsInit(void);
int eeNvsGetSize(void);
int eeNvsGetDataLength(int *length);
int eeNvsSetDataLength(int length);
int eeNvsWrite(const void *buffer, int position, int n);
int eeNvsRead(void *buffer, int position, int n);

/* CRC-16/ARC from a starting value (1 for the header). */
uint16_t nvsCrc16(uint16_t crc, const void *data, int length);

#ifdef __cplusplus
}
#endif
#endif
