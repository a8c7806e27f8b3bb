// Stand-in for the portability API's resource records (its header is qvApi.h) until the
// portability API lands: the record and the calls the job streams use.
#ifndef VANTOR_RESOURCE_STAND_IN_H
#define VANTOR_RESOURCE_STAND_IN_H

#include <stdint.h>

#define VANTOR_RESOURCE_START_MAGIC 0x18436572u
#define VANTOR_RESOURCE_END_MAGIC 0x78563412u
#define VANTOR_RESOURCE_MAX_FD 499
#define VANTOR_NG_BANK_SLOTS 100
#define VANTOR_RESOURCE_JOB 2

extern "C" {
typedef struct vantor_resource_t {
    uint32_t startMagic;
    void *owner;
    uint32_t kind;
    int32_t descriptor;
    void *alarm;
    uint32_t messageWord;
    uint32_t armedTicks;
    char pipeName[30];
    uint32_t endMagic;
} vantor_resource_t;

int vantorResourceMalloc(vantor_resource_t **out);
int vantorResourceValidate(vantor_resource_t *r, uint32_t kind);
int vantorResourceFree(vantor_resource_t *r);
vantor_resource_t *vantorNgResourceMalloc(int descriptor);
vantor_resource_t *vantorNgResourcePtr(int descriptor);
int vantorNgResourceValidate(int descriptor, uint32_t kind);
int vantorNgResourceFree(int descriptor);
}

#endif
